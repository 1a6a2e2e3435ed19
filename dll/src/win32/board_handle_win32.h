// One open board on Windows: its COM port, its receive thread and its link engine.
// The same face as the POSIX BoardHandle, so the exported functions serve both.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "frame_link.h"
#include "unique_handle.h"

namespace zeb {

inline constexpr auto kAnswerWait = std::chrono::milliseconds(20);
inline constexpr auto kThreadStopWait = std::chrono::milliseconds(2000);

class BoardHandle : public std::enable_shared_from_this<BoardHandle> {
    struct PrivateTag {};

public:
    // Opens the port at `port_path` (\\.\COMn), sets it up and starts the receive
    // thread. Returns nullptr when any of it fails (the caller reports "port failed").
    static std::shared_ptr<BoardHandle> open(const std::string& port_path);

    BoardHandle(PrivateTag, std::string port_path, UniqueHandle port, UniqueHandle stop_signal,
                UniqueHandle answered, UniqueHandle read_done, UniqueHandle write_done);
    ~BoardHandle();
    BoardHandle(const BoardHandle&) = delete;
    BoardHandle& operator=(const BoardHandle&) = delete;

    FrameLink& link() { return link_; }
    const FrameLink& link() const { return link_; }
    const std::string& port_name() const { return port_name_; }

    // True once the port failed (the board was unplugged): calls then fail at once.
    bool port_lost() const { return port_lost_.load(std::memory_order_acquire); }

    // Automatic-transfer period, 0 while none runs.
    std::atomic<uint16_t> period{0};

    // Raises the stop signal and waits up to `wait` for the receive thread to end.
    // If it has not ended the thread is left to finish on its own and keeps this
    // object alive until then.
    void stop_receiving(std::chrono::milliseconds wait = kThreadStopWait);

private:
    void start_receiving();
    void receive_loop();
    // Reads what is waiting behind the first byte (at most one chunk in all) and
    // feeds it to the link. False when the port failed.
    bool drain_port(std::span<uint8_t> buffer, OVERLAPPED& read);
    void send_and_wait(std::span<const uint8_t> frame);

    std::string port_name_;
    UniqueHandle port_;
    UniqueHandle stop_signal_;
    // Set by the receive thread with the response flag, so a waiting call sleeps
    // until its answer instead of spinning.
    UniqueHandle answered_;
    UniqueHandle read_done_;
    UniqueHandle write_done_;
    std::atomic<bool> response_flag_{false};
    std::atomic<bool> port_lost_{false};
    // Held by a call while it writes and by the receive thread when it closes the
    // port, so a call on another thread never writes to a closed (or reused) handle.
    std::mutex port_mutex_;
    bool port_closed_ = false;
    FrameLink link_;

    std::thread receiver_;
    std::mutex finished_mutex_;
    std::condition_variable finished_changed_;
    bool receiver_finished_ = false;
};

}  // namespace zeb
