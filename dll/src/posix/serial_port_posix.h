// The board's USB serial port (termios backend).
#pragma once

#include <span>
#include <string>

#include <zebcommon/unique_fd.h>

namespace zeb {

// Opens `path` for exclusive use and sets it up as a raw 115200 8N1 line without
// flow control, DTR and RTS dropped, stale input flushed. The descriptor is
// non-blocking: a read gives EAGAIN when nothing waits and 0 when hung up.
// Returns an invalid descriptor when any step fails.
UniqueFd open_serial_port(const std::string& path);

// Writes the whole frame, waiting for room at most until `deadline_ms` from now.
// Returns false when the port refused or stayed full.
bool write_serial_port(int fd, std::span<const uint8_t> bytes, int deadline_ms);

}  // namespace zeb
