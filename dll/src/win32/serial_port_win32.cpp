#include "serial_port_win32.h"

namespace zeb {

namespace {

bool configure_line(HANDLE port) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = CBR_115200;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fTXContinueOnXoff = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.XonLim = 2;
    dcb.XoffLim = 4;
    dcb.XonChar = 0x13;
    dcb.XoffChar = 0x19;
    // A read that asked for more than comes (an answer shorter than the longest
    // one) ends soon after the last byte instead of waiting for the caller's deadline.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = kReadGapMs;
    // All three are called even when one fails, so the port ends up as set as it can be.
    const bool mask_set = SetCommMask(port, 0) != FALSE;
    const bool timeouts_set = SetCommTimeouts(port, &timeouts) != FALSE;
    const bool state_set = SetCommState(port, &dcb) != FALSE;
    return mask_set && timeouts_set && state_set;
}

}  // namespace

UniqueHandle open_serial_port(const std::string& path) {
    // No sharing: a port that another program (or another handle) holds stays with it.
    UniqueHandle port(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED, nullptr));
    if (!port.valid()) return {};
    if (!configure_line(port.get())) return {};
    if (!PurgeComm(port.get(), PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT)) return {};
    return port;
}

bool write_serial_port(HANDLE port, HANDLE done, std::span<const uint8_t> bytes, DWORD deadline_ms) {
    OVERLAPPED write{};
    write.hEvent = without_completion_packet(done);
    DWORD written = 0;
    if (!WriteFile(port, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &write)) {
        if (GetLastError() != ERROR_IO_PENDING) return false;
        if (WaitForSingleObject(done, deadline_ms) != WAIT_OBJECT_0) CancelIoEx(port, &write);
    }
    // Waits for the cancel to land as well: `write` must outlive the operation.
    if (!GetOverlappedResult(port, &write, &written, TRUE)) return false;
    return written == bytes.size();
}

}  // namespace zeb
