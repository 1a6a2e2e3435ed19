// Baselines for the board benchmarks:
// - RawPtyPair: the physical floor, a bare pseudo-terminal pair with a minimal
//   responder on the master side that answers fixed bytes;
// - RawTtyClient: what a user's own script would do instead of calling the library,
//   on the same emulated board and tty: a plain blocking write, then poll and read
//   until the whole answer frame is in.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zebbench {

inline bool write_all(int fd, const uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads exactly `size` bytes; false when nothing came for `timeout_ms` or the line hung up.
inline bool read_exactly(int fd, uint8_t* out, size_t size, int timeout_ms = 1000) {
    size_t got = 0;
    while (got < size) {
        pollfd wait{fd, POLLIN, 0};
        if (poll(&wait, 1, timeout_ms) <= 0) return false;
        const ssize_t n = read(fd, out + got, size - got);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

class RawPtyPair {
public:
    // `request_size` bytes in, `answer` out, for as long as the pair lives.
    RawPtyPair(size_t request_size, std::vector<uint8_t> answer) : answer_(std::move(answer)) {
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
        termios raw{};
        tcgetattr(slave_, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave_, TCSANOW, &raw);
        board_ = std::thread([this, request_size] {
            std::vector<uint8_t> in(request_size);
            while (!stop_) {
                // Waits as long as it takes: the pair may idle between rounds.
                if (!read_exactly(master_, in.data(), in.size(), -1)) return;
                write_all(master_, answer_.data(), answer_.size());
            }
        });
    }
    ~RawPtyPair() {
        stop_ = true;
        close(slave_);  // wakes the board thread with a hang-up
        board_.join();
        close(master_);
    }
    RawPtyPair(const RawPtyPair&) = delete;
    RawPtyPair& operator=(const RawPtyPair&) = delete;

    // One request and its whole answer, as a client of the slave side.
    void exchange(const std::vector<uint8_t>& request, std::vector<uint8_t>& answer) {
        write_all(slave_, request.data(), request.size());
        read_exactly(slave_, answer.data(), answer_.size());
    }
    int master() const { return master_; }
    int slave() const { return slave_; }

private:
    int master_ = -1;
    int slave_ = -1;
    std::vector<uint8_t> answer_;
    std::atomic<bool> stop_{false};
    std::thread board_;
};

class RawTtyClient {
public:
    explicit RawTtyClient(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        if (fd_ < 0) throw std::runtime_error("cannot open " + path);
        termios raw{};
        tcgetattr(fd_, &raw);
        cfmakeraw(&raw);
        raw.c_cflag |= CLOCAL | CREAD;
        cfsetispeed(&raw, B115200);
        cfsetospeed(&raw, B115200);
        tcsetattr(fd_, TCSANOW, &raw);
        tcflush(fd_, TCIFLUSH);
    }
    ~RawTtyClient() { close(fd_); }
    RawTtyClient(const RawTtyClient&) = delete;
    RawTtyClient& operator=(const RawTtyClient&) = delete;

    // Sends `request` and reads its answer frame (its length from its header) into
    // `answer`; a frame with another command code (a late answer to an earlier
    // request) is dropped. False when the answer was not in within `deadline`; the
    // late rest is then still read, so the next exchange starts on a clean line.
    bool exchange(const std::vector<uint8_t>& request, std::vector<uint8_t>& answer,
                  std::chrono::milliseconds deadline = std::chrono::milliseconds(20)) {
        write_all(fd_, request.data(), request.size());
        const auto give_up = std::chrono::steady_clock::now() + deadline;
        size_t got = 0;
        bool in_time = true;
        for (;;) {
            const size_t frame = got >= 4 ? 5u + static_cast<size_t>(answer[2] << 8 | answer[3]) : 0;
            if (frame > answer.size()) return false;
            if (frame != 0 && got >= frame) {
                if (answer[1] == request[1]) return in_time;
                // A late answer to an earlier request: drop it, keep what follows.
                std::copy(answer.begin() + static_cast<long>(frame), answer.begin() + static_cast<long>(got),
                          answer.begin());
                got -= frame;
                continue;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
            pollfd wait{fd_, POLLIN, 0};
            const int ready = poll(&wait, 1, in_time ? static_cast<int>(std::max<long>(left.count(), 0)) : 1000);
            if (ready == 0 && in_time) {
                in_time = false;  // too late: still collect the answer for a clean line
                continue;
            }
            if (ready <= 0) return false;
            const ssize_t n = read(fd_, answer.data() + got, answer.size() - got);
            if (n <= 0) return false;
            got += static_cast<size_t>(n);
        }
    }

private:
    int fd_ = -1;
};

}  // namespace zebbench
