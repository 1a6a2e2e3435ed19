#include <algorithm>
#include <array>

#include "board_handle.h"
#include "serial_port_win32.h"

namespace zeb {

namespace {

// The receive thread reads at most this much per pass.
constexpr size_t kReadChunk = 2048;

}  // namespace

std::shared_ptr<BoardHandle> BoardHandle::open(const std::string& port_path) {
    UniqueHandle stop_signal = make_event();
    UniqueHandle answered = make_event();
    UniqueHandle read_done = make_event();
    UniqueHandle write_done = make_event();
    if (!stop_signal.valid() || !answered.valid() || !read_done.valid() || !write_done.valid()) return nullptr;
    UniqueHandle port = open_serial_port(port_path);
    if (!port.valid()) return nullptr;
    auto handle = std::make_shared<BoardHandle>(PrivateTag{}, port_path, std::move(port), std::move(stop_signal),
                                                std::move(answered), std::move(read_done), std::move(write_done));
    handle->start_receiving();
    return handle;
}

BoardHandle::BoardHandle(PrivateTag, std::string port_path, UniqueHandle port, UniqueHandle stop_signal,
                         UniqueHandle answered, UniqueHandle read_done, UniqueHandle write_done)
    : port_name_(std::move(port_path)),
      port_(std::move(port)),
      stop_signal_(std::move(stop_signal)),
      answered_(std::move(answered)),
      read_done_(std::move(read_done)),
      write_done_(std::move(write_done)),
      link_([this](std::span<const uint8_t> frame) { send_and_wait(frame); },
            [this](uint8_t command) {
                if (command == kSnapshot) return;
                response_flag_.store(true, std::memory_order_release);
                SetEvent(answered_.get());
            }) {}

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
    SetEvent(stop_signal_.get());
    std::unique_lock lock(finished_mutex_);
    if (finished_changed_.wait_for(lock, wait, [this] { return receiver_finished_; })) {
        lock.unlock();
        receiver_.join();
    } else {
        lock.unlock();
        receiver_.detach();
    }
}

bool BoardHandle::drain_port(std::span<uint8_t> buffer, OVERLAPPED& read) {
    // The first byte came with the pending read; take what arrived behind it, but
    // only bytes already received, so this read cannot block.
    size_t have = 1;
    DWORD errors = 0;
    COMSTAT status{};
    if (ClearCommError(port_.get(), &errors, &status) && status.cbInQue > 0) {
        const auto want = static_cast<DWORD>(std::min<size_t>(status.cbInQue, buffer.size() - have));
        read = OVERLAPPED{};
        read.hEvent = read_done_.get();
        ResetEvent(read_done_.get());
        DWORD got = 0;
        if (!ReadFile(port_.get(), buffer.data() + have, want, nullptr, &read) && GetLastError() != ERROR_IO_PENDING)
            return false;
        if (!GetOverlappedResult(port_.get(), &read, &got, TRUE)) return false;
        have += got;
    }
    link_.feed(buffer.first(have));
    return true;
}

void BoardHandle::receive_loop() {
    std::array<uint8_t, kReadChunk> buffer;
    const std::array<HANDLE, 2> wakers{stop_signal_.get(), read_done_.get()};
    for (;;) {
        // A one-byte read stays pending until the board sends something: with all
        // time-outs 0 it completes only when its byte has arrived.
        OVERLAPPED read{};
        read.hEvent = read_done_.get();
        ResetEvent(read_done_.get());
        if (!ReadFile(port_.get(), buffer.data(), 1, nullptr, &read) && GetLastError() != ERROR_IO_PENDING) {
            port_lost_.store(true, std::memory_order_release);
            break;
        }
        const DWORD woke = WaitForMultipleObjects(static_cast<DWORD>(wakers.size()), wakers.data(), FALSE, INFINITE);
        DWORD got = 0;
        if (woke != WAIT_OBJECT_0 + 1) {
            // Stopped, or the wait itself failed: then calls fail from now on.
            if (woke != WAIT_OBJECT_0) port_lost_.store(true, std::memory_order_release);
            CancelIoEx(port_.get(), &read);
            GetOverlappedResult(port_.get(), &read, &got, TRUE);  // `read` must outlive the operation
            break;
        }
        if (!GetOverlappedResult(port_.get(), &read, &got, FALSE)) {
            // The port failed (unplugged): the board is gone.
            port_lost_.store(true, std::memory_order_release);
            break;
        }
        if (got == 0) continue;
        if (!drain_port(buffer, read)) {
            port_lost_.store(true, std::memory_order_release);
            break;
        }
    }
    std::lock_guard lock(port_mutex_);
    port_.reset();
    port_closed_ = true;
}

void BoardHandle::send_and_wait(std::span<const uint8_t> frame) {
    response_flag_.store(false, std::memory_order_release);
    ResetEvent(answered_.get());
    if (port_lost()) return;
    const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
    {
        std::lock_guard lock(port_mutex_);
        if (port_closed_) return;
        write_serial_port(port_.get(), write_done_.get(), frame, static_cast<DWORD>(kAnswerWait.count()));
    }
    // Sleeps on the event the receive thread sets with the flag, so a waiting call
    // takes no CPU from the receive thread; the steady clock bounds the whole wait.
    while (!response_flag_.load(std::memory_order_acquire)) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) break;
        const auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        if (WaitForSingleObject(answered_.get(), static_cast<DWORD>(wait_ms)) == WAIT_FAILED) break;
    }
}

}  // namespace zeb
