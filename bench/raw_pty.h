// Baselines over a bare pseudo-terminal pair: the same request and answer bytes as
// the library exchanges, with a minimal echoing board on the master side.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zebbench {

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
                if (!read_exactly(master_, in.data(), in.size())) return;
                write_all(master_, answer_.data(), answer_.size());
            }
        });
    }
    ~RawPtyPair() {
        stop_ = true;
        close(slave_);  // wakes the board thread with EIO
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

    static bool read_exactly(int fd, uint8_t* out, size_t size) {
        size_t got = 0;
        while (got < size) {
            pollfd wait{fd, POLLIN, 0};
            if (poll(&wait, 1, 1000) <= 0) return false;
            const ssize_t n = read(fd, out + got, size - got);
            if (n <= 0) return false;
            got += static_cast<size_t>(n);
        }
        return true;
    }
    static void write_all(int fd, const uint8_t* data, size_t size) {
        size_t done = 0;
        while (done < size) {
            const ssize_t n = write(fd, data + done, size - done);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::vector<uint8_t> answer_;
    std::atomic<bool> stop_{false};
    std::thread board_;
};

}  // namespace zebbench
