// The process's board list, as the library reads it from the environment.
#pragma once

#include <string>

namespace zebcli {

// Makes `url` the process's only board (ZEB_LOCAL_BOARDS=0, ZEB_BOARDS=url), so the
// library's board 0 is that board and no board plugged in meanwhile can shift it.
void use_only_board_url(const std::string& url);

}  // namespace zebcli
