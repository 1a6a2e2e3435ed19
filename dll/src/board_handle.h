// One open board: its port, its receive thread and its link engine.
#pragma once

#ifdef _WIN32
#include "win32/board_handle_win32.h"
#else

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "frame_link.h"
#include "unique_fd.h"

namespace zeb {

inline constexpr auto kAnswerWait = std::chrono::milliseconds(20);
inline constexpr auto kThreadStopWait = std::chrono::milliseconds(2000);
// How long the port stays with the calls after the last one before the receive
// thread takes it back (between a half and one of these).
inline constexpr auto kPortReturn = std::chrono::milliseconds(2);

class BoardHandle : public std::enable_shared_from_this<BoardHandle> {
    struct PrivateTag {};

public:
    // Opens the port at `port_path`, sets it up and starts the receive thread.
    // Returns nullptr when any of it fails (the caller reports "port failed").
    static std::shared_ptr<BoardHandle> open(const std::string& port_path);

    BoardHandle(PrivateTag, std::string port_path, UniqueFd port, UniqueFd stop_signal, UniqueFd port_return,
                UniqueFd wakers);
    ~BoardHandle();
    BoardHandle(const BoardHandle&) = delete;
    BoardHandle& operator=(const BoardHandle&) = delete;

    FrameLink& link() { return link_; }
    const FrameLink& link() const { return link_; }
    const std::string& port_name() const { return port_name_; }

    // True once the board hung up (unplugged): calls then fail at once.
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
    // With the link lock held: reads what waits on the port (at most one chunk) and
    // feeds it to the link. Gives the bytes read (0: none waiting), or -1 when the
    // port has hung up or failed.
    ssize_t read_port_locked(std::span<uint8_t> buffer);
    // With the link lock held: whether the receive thread is woken by the port.
    void watch_port_locked(bool watch);
    // With the link lock held, after a call: (re)sets the port-return timer so that
    // it expires kPortReturn after `now`, unless it already expires late enough.
    void defer_port_return_locked(std::chrono::steady_clock::time_point now);

    std::string port_name_;
    UniqueFd port_;
    UniqueFd stop_signal_;
    // Expires once calls have left the port alone for a while; the receive thread
    // then takes it back. Calls push it on, so a run of calls wakes nobody.
    UniqueFd port_return_;
    // The receive thread waits on this set: the stop signal, the port-return timer,
    // and the port while no call has it (a waiting call reads the port itself).
    UniqueFd wakers_;
    std::atomic<bool> response_flag_{false};
    std::atomic<bool> port_lost_{false};
    // Set before the stop signal is raised, so the thread can tell it from a spurious wake.
    std::atomic<bool> stop_requested_{false};
    // Held by whoever reads the port and feeds the link: the receive thread for
    // each chunk between calls, a call for its whole exchange. Also guards the
    // port's closing and the flags below.
    std::mutex link_mutex_;
    bool port_closed_ = false;
    // When the port-return timer expires (steady clock), while calls hold the port.
    std::chrono::steady_clock::time_point port_return_at_{};
    // Whether the port is in the receive thread's set.
    bool port_watched_ = true;
    FrameLink link_;

    std::thread receiver_;
    std::mutex finished_mutex_;
    std::condition_variable finished_changed_;
    bool receiver_finished_ = false;
};

}  // namespace zeb

#endif  // _WIN32
