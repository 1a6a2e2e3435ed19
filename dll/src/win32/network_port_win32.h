// A network board's connection on Windows: a Winsock TCP connection to the
// serial-port server that carries it.
#pragma once

#include <winsock2.h>

#include <cstdint>
#include <span>
#include <string>

#include <zebcommon/board_url.h>
#include <zebcommon/unique_handle.h>

#include "tcp_connect_win32.h"

namespace zeb {

// A connected, non-blocking socket with a manual-reset event that Winsock raises
// when bytes arrive or the peer closes (WSAEventSelect: FD_READ | FD_CLOSE).
struct NetworkPort {
    UniqueSocket socket;
    UniqueHandle readable;  // a WSAEVENT is a kernel event handle
    bool valid() const { return socket.valid() && readable.valid(); }
};

// Resolves and connects to `url`'s server (connect_tcp) with no delay on small
// writes and keepalive on, and for RFC 2217 sends the opening (line
// settings). Gives an invalid port when any step fails, with `error` saying which.
NetworkPort open_network_port(const BoardUrl& url, std::string& error);

// Reads what waits on the socket, without waiting: the bytes read (0: none
// waiting), or -1 when the peer closed the connection or it failed. Clears the
// port's event first, so bytes that come after this read raise it again.
int read_network_port(const NetworkPort& port, std::span<uint8_t> buffer);

// Sends all of `bytes`, waiting for room at most until `deadline_ms` from now.
bool write_network_port(const NetworkPort& port, std::span<const uint8_t> bytes, int deadline_ms);

}  // namespace zeb
