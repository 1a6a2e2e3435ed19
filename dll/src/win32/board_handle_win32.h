// One open board on Windows: its COM port, its receive thread and its link engine.
// The same face as the POSIX BoardHandle, so the exported functions serve both.
#pragma once

#include <array>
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
// How long the port stays with the calls after the last one before the receive
// thread takes it back (between a half and one of these; Windows timers may add up
// to a tick).
inline constexpr auto kPortReturn = std::chrono::milliseconds(2);

class BoardHandle : public std::enable_shared_from_this<BoardHandle> {
    struct PrivateTag {};

public:
    // Opens the port at `port_path` (\\.\COMn), sets it up and starts the receive
    // thread. Returns nullptr when any of it fails (the caller reports "port failed").
    static std::shared_ptr<BoardHandle> open(const std::string& port_path);

    struct Events {
        UniqueHandle stop_signal;   // raised by stop_receiving()
        UniqueHandle thread_read;   // the receive thread's pending read has completed
        UniqueHandle call_read;     // a call's read has completed
        UniqueHandle write_done;    // a call's write has completed
        UniqueHandle port_return;   // waitable timer: calls have left the port alone
    };
    BoardHandle(PrivateTag, std::string port_path, UniqueHandle port, Events events);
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
    void send_and_wait(std::span<const uint8_t> frame);
    // With the link lock held: the receive thread keeps a one-byte read pending,
    // which completes when the board sends something.
    void watch_port_locked();
    // With the link lock held: takes the receive thread's pending read back (a call
    // takes the port) or collects its result; a byte it got is fed to the link.
    void collect_thread_read_locked(bool cancel);
    // With the link lock held: reads the bytes already waiting, behind `have`
    // bytes already in `buffer`, and feeds them all to the link. False when the
    // port failed.
    bool drain_locked(std::span<uint8_t> buffer, size_t have, HANDLE event);
    // With the link lock held, for a call: reads at most `want` bytes, waiting for
    // them until `deadline` (or the read's gap time-out), and feeds what came.
    // 1: bytes came; 0: none came; -1: the port failed.
    int read_answer_locked(std::chrono::steady_clock::time_point deadline, size_t want);
    // With the link lock held, after a call: (re)sets the port-return timer so that
    // it expires kPortReturn after `now`, unless it already expires late enough.
    void defer_port_return_locked(std::chrono::steady_clock::time_point now);
    void mark_lost() { port_lost_.store(true, std::memory_order_release); }

    std::string port_name_;
    UniqueHandle port_;
    Events events_;
    std::atomic<bool> response_flag_{false};
    std::atomic<bool> port_lost_{false};

    // Held by whoever reads the port and feeds the link: the receive thread for
    // each chunk between calls, a call for its whole exchange. Guards the members
    // below and the port's closing.
    std::mutex link_mutex_;
    bool port_closed_ = false;
    bool thread_read_pending_ = false;
    bool port_with_calls_ = false;
    // When the port-return timer expires (steady clock), as last set by a call.
    std::chrono::steady_clock::time_point port_return_at_{};
    OVERLAPPED thread_read_{};
    std::array<uint8_t, 2048> thread_buffer_{};  // the receive thread reads at most this much per pass
    std::array<uint8_t, 4096> call_buffer_{};    // the longest answer (2054 bytes) in one read
    FrameLink link_;

    std::thread receiver_;
    std::mutex finished_mutex_;
    std::condition_variable finished_changed_;
    bool receiver_finished_ = false;
};

}  // namespace zeb
