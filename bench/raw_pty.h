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

    // Sends `request` and reads its answer frame into `answer`.
    bool exchange(const std::vector<uint8_t>& request, std::vector<uint8_t>& answer,
                  std::chrono::milliseconds deadline = std::chrono::milliseconds(20)) {
        write_all(fd_, request.data(), request.size());
        return receive(request[1], answer, deadline);
    }

    // Reads until a whole frame with `command` is in (its length from its header)
    // and copies it to the front of `frame`; frames with other codes (late answers
    // to earlier requests) are dropped, bytes behind the frame kept for the next
    // call. False when the frame was not in within `deadline`; it is then still
    // read, so the next exchange starts on a clean line.
    bool receive(uint8_t command, std::vector<uint8_t>& frame,
                 std::chrono::milliseconds deadline = std::chrono::milliseconds(20)) {
        const auto give_up = std::chrono::steady_clock::now() + deadline;
        bool in_time = true;
        for (;;) {
            const size_t size = held_ >= 4 ? 5u + static_cast<size_t>(in_[2] << 8 | in_[3]) : 0;
            if (size > in_.size() || size > frame.size()) return false;
            if (size != 0 && held_ >= size) {
                const bool wanted = in_[1] == command;
                if (wanted) std::copy(in_.begin(), in_.begin() + static_cast<long>(size), frame.begin());
                std::copy(in_.begin() + static_cast<long>(size), in_.begin() + static_cast<long>(held_), in_.begin());
                held_ -= size;
                if (wanted) return in_time;
                continue;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
            pollfd wait{fd_, POLLIN, 0};
            const int ready = poll(&wait, 1, in_time ? static_cast<int>(std::max<long>(left.count(), 0)) : 1000);
            if (ready == 0 && in_time) {
                in_time = false;  // too late: still collect the frame for a clean line
                continue;
            }
            if (ready <= 0) return false;
            const ssize_t n = read(fd_, in_.data() + held_, in_.size() - held_);
            if (n <= 0) return false;
            held_ += static_cast<size_t>(n);
        }
    }

private:
    int fd_ = -1;
    std::vector<uint8_t> in_ = std::vector<uint8_t>(8192);
    size_t held_ = 0;
};

}  // namespace zebbench
