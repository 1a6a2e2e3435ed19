// The board's USB serial port (Win32 backend).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "unique_handle.h"

namespace zeb {

// Opens `path` (\\.\COMn) for exclusive use, for overlapped I/O, and sets it up as
// 115200 8N1 without flow control, DTR and RTS held inactive, all time-outs 0 (a
// read waits for every byte it asked for), no events; stale input and output are
// purged. Returns an invalid handle when any step fails.
UniqueHandle open_serial_port(const std::string& path);

// Writes the whole frame, waiting at most `deadline_ms` for it to leave; `done` is a
// manual-reset event of the caller's for the overlapped write. Returns false when
// the port refused it or did not take it in time (the write is then cancelled).
bool write_serial_port(HANDLE port, HANDLE done, std::span<const uint8_t> bytes, DWORD deadline_ms);

}  // namespace zeb
