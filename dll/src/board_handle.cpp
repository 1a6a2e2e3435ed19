/*
 * Connects a board's port I/O to its FrameLink and runs the receive thread. The link's send
 * callback paces each exchange: it clears the response flag, takes the answer wait from LinkPace
 * (at least kServerSetUpWait for a network connection's first exchange), hands the frame to the
 * backend's send_and_wait, and reports the round trip to the pace when an answer came. The notify
 * callback raises the response flag for every answer but snapshots. The receive thread holds a
 * shared reference, so stop_receiving either joins it or detaches it and leaves that reference to
 * keep the handle alive.
 */
#include "board_handle.h"

#include <algorithm>
#include <utility>

#include <zebcommon/board_url.h>

namespace zeb {

BoardHandle::BoardHandle(std::string port_path, std::chrono::milliseconds least_wait, bool network, bool follow)
    : link_(
          [this](std::span<const uint8_t> frame) {
              // Cleared before the frame leaves, so response_came() reflects only answers that
              // arrive during this exchange.
              response_flag_.store(false, std::memory_order_release);
              const bool resync = link_.sending_resync();
              if (trace::Sink* sink = trace::sink())
                  sink->frame(trace_origin(), zebtrace::Direction::ToBoard, resync ? zebtrace::kFlagResync : 0,
                              frame);
              const size_t answer_bytes = full_answer_bytes(frame);
              // A connection's first exchange also waits for the server to open the
              // board's port: it says nothing about the link, so it is not measured.
              const bool first = std::exchange(first_exchange_, false) && network_connection_;
              auto wait = pace_.wait_for(answer_bytes, resync);
              if (first) wait = std::max(wait, kServerSetUpWait);
              exchange_wait_ms_.store(wait.count(), std::memory_order_relaxed);
              const auto sent = std::chrono::steady_clock::now();
              opening_exchange_.store(first, std::memory_order_release);
              send_and_wait(frame);
              opening_exchange_.store(false, std::memory_order_release);
              // The server set-up exchange and unanswered exchanges are kept out of the pace's
              // measurements.
              if (!first && response_came()) pace_.answered(answer_bytes, std::chrono::steady_clock::now() - sent);
          },
          [this](uint8_t command) {
              // Snapshots come in during auto-transfer without being asked for, so they never end
              // a call's wait.
              if (command != kSnapshot) response_flag_.store(true, std::memory_order_release);
          }),
      port_name_(std::move(port_path)),
      pace_(least_wait, follow),
      network_connection_(network),
      exchange_wait_ms_(least_wait.count()) {
    link_.start_out_of_step(unpredictable_seed());
    if (trace::Sink* sink = trace::sink()) {
        link_.set_tap([this, sink](TapKind kind, std::span<const uint8_t> bytes) {
            const uint8_t flags = kind == TapKind::Junk           ? zebtrace::kFlagJunk
                                  : kind == TapKind::ResyncAnswer ? zebtrace::kFlagResync
                                                                  : 0;
            sink->frame(trace_origin(), zebtrace::Direction::ToHost, flags, bytes);
        });
    }
}

BoardHandle::~BoardHandle() {
    // Only reached once the receive thread has ended (it holds a reference while it runs).
    if (receiver_.joinable()) receiver_.join();
}

void BoardHandle::start_receiving() {
    // The thread's own reference keeps the handle alive while it runs; shared_from_this() needs
    // the handle already owned by a shared_ptr.
    receiver_ = std::thread([self = shared_from_this()] {
        self->receive_loop();
        {
            std::lock_guard lock(self->finished_mutex_);
            self->receiver_finished_ = true;
        }
        self->finished_changed_.notify_all();
    });
}

void BoardHandle::stop_receiving(std::chrono::milliseconds wait) {
    if (!receiver_.joinable()) return;
    raise_stop_signal();
    std::unique_lock lock(finished_mutex_);
    // A thread still running past `wait` is detached, and its reference frees the handle when it
    // ends.
    if (finished_changed_.wait_for(lock, wait, [this] { return receiver_finished_; })) {
        lock.unlock();
        receiver_.join();
    } else {
        lock.unlock();
        receiver_.detach();
    }
}

}  // namespace zeb
