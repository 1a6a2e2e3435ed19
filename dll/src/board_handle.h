// One open board: its port, its receive thread and its link engine.
//
// This face and the receive thread's life are shared; each platform's backend
// (posix/, win32/) derives from it with the port's I/O: how a call sends its
// request and reads its answer, and how the receive thread waits for the board
// between calls.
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
#include "link_pace.h"
#include "trace.h"

namespace zeb {

inline constexpr auto kAnswerWait = std::chrono::milliseconds(20);
inline constexpr auto kThreadStopWait = std::chrono::milliseconds(2000);
// How long the port stays with the calls after the last one before the receive
// thread takes it back (between a half and one of these; Windows timers may add up
// to a tick).
inline constexpr auto kPortReturn = std::chrono::milliseconds(2);

class BoardHandle : public std::enable_shared_from_this<BoardHandle> {
public:
    // Opens the port at `port_path` (a device node, or \\.\COMn on Windows), sets it
    // up and starts the receive thread. Returns nullptr when any of it fails (the
    // caller reports "port failed"). Each backend defines it.
    static std::shared_ptr<BoardHandle> open(const std::string& port_path);

    virtual ~BoardHandle();
    BoardHandle(const BoardHandle&) = delete;
    BoardHandle& operator=(const BoardHandle&) = delete;

    FrameLink& link() { return link_; }
    const FrameLink& link() const { return link_; }
    const std::string& port_name() const { return port_name_; }

    // How long the exchange under way (or the last one) waits for its answer:
    // kAnswerWait on a local port; on a network board what the link's pace gives
    // (at least the URL's wait), and at least kServerSetUpWait for a connection's
    // first exchange, which includes the server opening the board's port.
    std::chrono::milliseconds answer_wait() const {
        return std::chrono::milliseconds(exchange_wait_ms_.load(std::memory_order_relaxed));
    }
    const LinkPace& pace() const { return pace_; }

    // True once the board hung up (unplugged) or the port failed: calls then fail at once.
    bool port_lost() const { return port_lost_.load(std::memory_order_acquire); }

    // Automatic-transfer period, 0 while none runs.
    std::atomic<uint16_t> period{0};

    // The index the board was opened by, for the trace (kNoBoard until known).
    std::atomic<uint16_t> board_index{zebtrace::kNoBoard};
    // This board in trace records; the handle value is the object's address, as the
    // handle table gives it out.
    zebtrace::Origin trace_origin() const {
        return {board_index.load(std::memory_order_relaxed), reinterpret_cast<uintptr_t>(this), port_name_};
    }

    // Raises the stop signal and waits up to `wait` for the receive thread to end.
    // If it has not ended the thread is left to finish on its own and keeps this
    // object alive until then.
    void stop_receiving(std::chrono::milliseconds wait = kThreadStopWait);

protected:
    // The link starts out of step: an earlier handle or program may have left
    // answers on their way.
    // `least_wait`: the shortest wait for an answer; `network`: a connection to a
    // server, whose first exchange waits for its set-up; `follow`: the wait follows
    // the link's answered exchanges.
    explicit BoardHandle(std::string port_path, std::chrono::milliseconds least_wait = kAnswerWait,
                         bool network = false, bool follow = false);

    // Starts the receive thread; called once the backend is fully built.
    void start_receiving();

    // The receive thread's body: takes what the board sends between calls until the
    // stop signal, then closes the port.
    virtual void receive_loop() = 0;
    // Wakes receive_loop() so that it ends.
    virtual void raise_stop_signal() = 0;
    // A call's exchange: sends `frame` and reads until its answer has come (the
    // link raises response_came()) or answer_wait() has passed since the request left.
    virtual void send_and_wait(std::span<const uint8_t> frame) = 0;

    // Writes out what the receive thread traced: called after each of its reads.
    static void flush_trace() {
        if (trace::Sink* sink = trace::sink()) sink->flush();
    }

    bool response_came() const { return response_flag_.load(std::memory_order_acquire); }
    // True during a network connection's first exchange: a server that closes the
    // connection then (still busy with the client before) is connected to again.
    bool opening_exchange() const { return opening_exchange_.load(std::memory_order_acquire); }
    void mark_lost() { port_lost_.store(true, std::memory_order_release); }

    FrameLink link_;

private:
    std::string port_name_;
    LinkPace pace_;
    const bool network_connection_;
    // Only the calling thread (the link's sender) writes these; the receive thread
    // also reads opening_exchange_.
    bool first_exchange_ = true;
    std::atomic<bool> opening_exchange_{false};
    std::atomic<int64_t> exchange_wait_ms_;
    std::atomic<bool> response_flag_{false};
    std::atomic<bool> port_lost_{false};

    std::thread receiver_;
    std::mutex finished_mutex_;
    std::condition_variable finished_changed_;
    bool receiver_finished_ = false;
};

}  // namespace zeb
