/*
 * Turns SIGINT, SIGTERM and SIGHUP into a stored signal number and a byte on a non-blocking
 * self-pipe, both held in namespace globals. The constructor opens the pipe, clears the flag and
 * installs on_signal, saving the previous handlers; the destructor puts them back before closing
 * the pipe. wait polls the pipe's read end, plus an optional extra descriptor, so a signal
 * arriving during the wait wakes it at once.
 */
#include "signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace zebcli {

namespace {

std::atomic<int> g_signal{0};
std::atomic<int> g_wake_fd{-1};
std::array<int, 2> g_pipe{-1, -1};
constexpr std::array kSignals{SIGINT, SIGTERM, SIGHUP};
std::array<struct sigaction, kSignals.size()> g_previous{};

void on_signal(int sig) {
    // errno is saved and restored so the interrupted code never sees the handler's write change
    // it.
    const int saved = errno;
    g_signal.store(sig);
    const int fd = g_wake_fd.load();
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

}  // namespace

SignalWatch::SignalWatch() {
    if (::pipe2(g_pipe.data(), O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe");
    g_signal.store(0);
    g_wake_fd.store(g_pipe[1]);
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &sa, &g_previous[i]);
}

SignalWatch::~SignalWatch() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &g_previous[i], nullptr);
    g_wake_fd.store(-1);
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe = {-1, -1};
}

bool SignalWatch::raised() const { return g_signal.load() != 0; }

int SignalWatch::exit_status() const { return 128 + g_signal.load(); }

bool SignalWatch::wait(std::chrono::microseconds timeout, int extra_fd) const {
    if (raised()) return true;
    std::array<pollfd, 2> fds{pollfd{g_pipe[0], POLLIN, 0}, pollfd{extra_fd, POLLIN, 0}};
    const auto us = std::max<std::chrono::microseconds::rep>(timeout.count(), 0);
    const timespec ts{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
    const int n = ::ppoll(fds.data(), extra_fd >= 0 ? 2 : 1, &ts, nullptr);
    if (n > 0 && (fds[0].revents & POLLIN) != 0) {
        char drain[16];
        // Empties the pipe so the next wait blocks again; the read end is non-blocking, so the
        // loop ends once nothing is left.
        while (::read(g_pipe[0], drain, sizeof drain) > 0) {}
    }
    return raised();
}

}  // namespace zebcli
