// Ctrl-C and friends as a flag and a pipe, so that long-running commands can end
// cleanly (stop the automatic transfer, restore the terminal) instead of dying.
#pragma once

#include <chrono>

namespace zebcli {

// While one exists, SIGINT, SIGTERM and SIGHUP set a flag and wake a pipe instead of
// ending the process. The previous handlers come back when it goes.
class SignalWatch {
public:
    SignalWatch();
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    bool raised() const;
    // Waits up to `timeout` for a signal, or for `extra_fd` (if not -1) to become
    // readable. Returns true when a signal has been raised.
    bool wait(std::chrono::microseconds timeout, int extra_fd = -1) const;
    // Exit status for an ended run: 128 + the signal's number.
    int exit_status() const;
};

}  // namespace zebcli
