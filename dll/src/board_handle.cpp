#include "board_handle.h"

namespace zeb {

BoardHandle::BoardHandle(std::string port_path, std::chrono::milliseconds answer_wait)
    : link_(
          [this](std::span<const uint8_t> frame) {
              response_flag_.store(false, std::memory_order_release);
              if (trace::Sink* sink = trace::sink())
                  sink->frame(trace_origin(), zebtrace::Direction::ToBoard,
                              link_.sending_resync() ? zebtrace::kFlagResync : 0, frame);
              send_and_wait(frame);
          },
          [this](uint8_t command) {
              if (command != kSnapshot) response_flag_.store(true, std::memory_order_release);
          }),
      port_name_(std::move(port_path)),
      answer_wait_(answer_wait) {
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
    if (finished_changed_.wait_for(lock, wait, [this] { return receiver_finished_; })) {
        lock.unlock();
        receiver_.join();
    } else {
        lock.unlock();
        receiver_.detach();
    }
}

}  // namespace zeb
