// Ctrl-C, Ctrl-Break and the console closing, through the console's control handler.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <system_error>

#include "signals.h"

namespace zebcli {

namespace {

std::atomic<int> g_signal{0};
std::atomic<HANDLE> g_wake{nullptr};

BOOL WINAPI on_control(DWORD event) {
    // Reported as the POSIX signal that would have come, for the exit status.
    const int sig = event == CTRL_C_EVENT ? SIGINT : SIGTERM;
    g_signal.store(sig);
    if (HANDLE wake = g_wake.load()) SetEvent(wake);
    return TRUE;  // handled: the run ends on its own, cleanly
}

}  // namespace

SignalWatch::SignalWatch() {
    HANDLE wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (wake == nullptr) throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "event");
    g_signal.store(0);
    g_wake.store(wake);
    SetConsoleCtrlHandler(on_control, TRUE);
}

SignalWatch::~SignalWatch() {
    SetConsoleCtrlHandler(on_control, FALSE);
    CloseHandle(g_wake.exchange(nullptr));
}

bool SignalWatch::raised() const { return g_signal.load() != 0; }

int SignalWatch::exit_status() const { return 128 + g_signal.load(); }

// A key press does not wake this wait (there is no descriptor for it on Windows):
// callers look for keys after each wait.
bool SignalWatch::wait(std::chrono::microseconds timeout, int) const {
    if (raised()) return true;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(timeout, std::chrono::microseconds::zero()));
    WaitForSingleObject(g_wake.load(), static_cast<DWORD>(ms.count()));
    return raised();
}

}  // namespace zebcli
