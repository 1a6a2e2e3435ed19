// Client side of a pseudo-terminal for the server tests: raw mode, reads with time-outs.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <zebcommon/unique_fd.h>

namespace zebsim_test {

// Generous: the machines are shared and slow at times; only a missing answer hits it.
inline constexpr int kAnswerTimeoutMs = 5000;

inline void make_raw(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0)
        throw std::runtime_error("tcgetattr");
    ::cfmakeraw(&t);
    ::cfsetispeed(&t, B115200);
    ::cfsetospeed(&t, B115200);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &t) != 0)
        throw std::runtime_error("tcsetattr");
}

inline void write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, kAnswerTimeoutMs) <= 0)
            throw std::runtime_error("write to terminal stuck");
    }
}

// Reads exactly `count` bytes (fd non-blocking or not); returns fewer on time-out or hang-up.
// `chunks`, when given, counts the reads that delivered data.
inline std::vector<std::uint8_t> read_exactly(int fd, std::size_t count, int timeout_ms = kAnswerTimeoutMs,
                                              int* chunks = nullptr) {
    std::vector<std::uint8_t> out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (out.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        std::uint8_t buf[4096];
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, count - out.size()));
        if (n > 0) {
            out.insert(out.end(), buf, buf + n);
            if (chunks)
                ++*chunks;
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            break;
        }
    }
    return out;
}

// True when nothing arrives within `ms`.
inline bool silent_for(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 0;
}

}  // namespace zebsim_test
