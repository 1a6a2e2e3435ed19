// The board's USB serial port (Win32 backend).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <zebcommon/unique_handle.h>

namespace zeb {

// A read ends when it has every byte it asked for, or once this long has passed
// after the last byte came without another (never before the first byte).
inline constexpr DWORD kReadGapMs = 2;

// Opens `path` (\\.\COMn) for exclusive use, for overlapped I/O, and sets it up as
// 115200 8N1 without flow control, DTR and RTS held inactive, the read gap time-out
// kReadGapMs and no other time-outs, no events; stale input and output are purged.
// Returns an invalid handle when any step fails.
UniqueHandle open_serial_port(const std::string& path);

// Writes the whole frame, waiting at most `deadline_ms` for it to leave; `done` is a
// manual-reset event of the caller's for the overlapped write. Returns false when
// the port refused it or did not take it in time (the write is then cancelled).
bool write_serial_port(HANDLE port, HANDLE done, std::span<const uint8_t> bytes, DWORD deadline_ms);

}  // namespace zeb
