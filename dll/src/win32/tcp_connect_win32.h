// The connect step on Windows (see tcp_connect.h), and the process's Winsock.
#pragma once

#include <winsock2.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "tcp_connect.h"

namespace zeb {

// Owns one socket.
class UniqueSocket {
public:
    UniqueSocket() = default;
    explicit UniqueSocket(SOCKET socket) : socket_(socket) {}
    UniqueSocket(UniqueSocket&& other) noexcept : socket_(std::exchange(other.socket_, INVALID_SOCKET)) {}
    UniqueSocket& operator=(UniqueSocket&& other) noexcept {
        if (this != &other) reset(std::exchange(other.socket_, INVALID_SOCKET));
        return *this;
    }
    UniqueSocket(const UniqueSocket&) = delete;
    UniqueSocket& operator=(const UniqueSocket&) = delete;
    ~UniqueSocket() { reset(); }

    SOCKET get() const { return socket_; }
    bool valid() const { return socket_ != INVALID_SOCKET; }
    void reset(SOCKET socket = INVALID_SOCKET) {
        if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
        socket_ = socket;
    }

private:
    SOCKET socket_ = INVALID_SOCKET;
};

// Starts Winsock for the process, once, and leaves it started. False when it cannot
// be started. connect_tcp() calls it.
bool start_winsock();

struct TcpConnection {
    UniqueSocket socket;  // connected, non-blocking and not inherited; invalid after a failure
    ConnectFailure failure = ConnectFailure::None;
    std::string words;  // after a failure: what went wrong (connect_failure_words)
};

// Connects to `host`:`port`. `set_up`, when given, readies each connected socket
// (options, events, an opening) and gives an error text to drop it and try the
// next address; the last failure is the one reported.
TcpConnection connect_tcp(const std::string& host, uint16_t port,
                          const std::function<std::string(SOCKET socket)>& set_up = {});

// Waits up to `wait_ms` until `socket` has room to write or, when `connecting`,
// until its connect has ended. Gives the failure (0: ready), WSAETIMEDOUT when the
// wait ran out.
int wait_socket(SOCKET socket, int wait_ms, bool connecting);

}  // namespace zeb
