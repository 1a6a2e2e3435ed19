// The connect step on POSIX (see tcp_connect.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <zebcommon/unique_fd.h>

#include "tcp_connect.h"

namespace zeb {

struct TcpConnection {
    UniqueFd fd;  // connected, non-blocking and close-on-exec; invalid after a failure
    ConnectFailure failure = ConnectFailure::None;
    std::string words;  // after a failure: what went wrong (connect_failure_words)
};

// Connects to `host`:`port`. `set_up`, when given, readies each connected socket
// (options, an opening) and gives an error text to drop it and try the next
// address; the last failure is the one reported.
TcpConnection connect_tcp(const std::string& host, uint16_t port,
                          const std::function<std::string(int fd)>& set_up = {});

}  // namespace zeb
