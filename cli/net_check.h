// Why a network board's connection failed: the library only says that the port
// failed to open (error 2).
#pragma once

#include <string>

#include <zebcommon/board_url.h>

namespace zebcli {

// Resolves the URL's host and connects to its server for a moment, and says what
// went wrong ("cannot resolve host ...", "... refused the connection"), or that the
// server took the connection (and then closed it, or serves another client).
std::string network_open_failure(const zeb::BoardUrl& url);

// Makes `url` the process's only board (ZEB_LOCAL_BOARDS=0, ZEB_BOARDS=url), so the
// library's board 0 is that board and no board plugged in meanwhile can shift it.
void use_only_board_url(const std::string& url);

}  // namespace zebcli
