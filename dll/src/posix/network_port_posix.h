// A network board's connection: TCP to the serial-port server that carries it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <zebcommon/board_url.h>
#include <zebcommon/unique_fd.h>

namespace zeb {

// Resolves and connects to `url`'s server with no delay on small writes and
// keepalive on, and for RFC 2217 sends the opening (line settings). The descriptor
// is non-blocking. Gives an invalid descriptor when any step fails, with `error`
// saying which.
UniqueFd open_network_port(const BoardUrl& url, std::string& error);

// Acknowledges what came at once rather than after the delayed-ACK time.
void acknowledge_at_once(int fd);

// Sends all of `bytes`, waiting for room at most until `deadline_ms` from now.
// A closed peer gives false, never SIGPIPE.
bool write_network_port(int fd, std::span<const uint8_t> bytes, int deadline_ms);

}  // namespace zeb
