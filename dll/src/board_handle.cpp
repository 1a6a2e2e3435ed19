#include "board_handle.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <new>
#include <system_error>

#include "serial_port.h"


namespace zeb {

namespace {
constexpr size_t kReadChunk = 2048;
}

std::shared_ptr<BoardHandle> BoardHandle::open(const std::string& port_path) {
    UniqueFd stop_signal(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!stop_signal.valid()) return nullptr;
    UniqueFd port = open_serial_port(port_path);
    if (!port.valid()) return nullptr;
    auto handle = std::make_shared<BoardHandle>(PrivateTag{}, port_path, std::move(port), std::move(stop_signal));
    handle->start_receiving();
    return handle;
}

BoardHandle::BoardHandle(PrivateTag, std::string port_path, UniqueFd port, UniqueFd stop_signal)
    : port_name_(std::move(port_path)),
      port_(std::move(port)),
      stop_signal_(std::move(stop_signal)),
      link_([this](std::span<const uint8_t> frame) { send_and_wait(frame); },
            [this](uint8_t command) {
                if (command != kSnapshot) response_flag_.store(true, std::memory_order_release);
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
    stop_requested_.store(true, std::memory_order_release);
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t raised = ::write(stop_signal_.get(), &one, sizeof one);
    std::unique_lock lock(finished_mutex_);
    if (finished_changed_.wait_for(lock, wait, [this] { return receiver_finished_; })) {
        lock.unlock();
        receiver_.join();
    } else {
        lock.unlock();
        receiver_.detach();
    }
}

void BoardHandle::receive_loop() {
    std::array<uint8_t, kReadChunk> buffer;
    pollfd watched[2] = {{stop_signal_.get(), POLLIN, 0}, {port_.get(), POLLIN, 0}};
    bool watching_port = true;
    for (;;) {
        const int ready = ::poll(watched, watching_port ? 2 : 1, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            // The wait itself failed: stop like a raised signal, but leave the
            // port open for the handle to close; calls fail from now on.
            port_lost_.store(true, std::memory_order_release);
            return;
        }
        if (watched[0].revents != 0 && stop_requested_.load(std::memory_order_acquire)) break;
        if (!watching_port || watched[1].revents == 0) continue;

        bool lost = false;
        if (watched[1].revents & POLLIN) {
            const ssize_t got = ::read(port_.get(), buffer.data(), buffer.size());
            if (got > 0)
                link_.feed(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(got)));
            else if (got == 0 || (errno != EAGAIN && errno != EINTR))
                lost = true;  // hung up or I/O error: the board is gone
        } else {
            lost = true;  // POLLHUP, POLLERR or POLLNVAL without data
        }
        if (lost) {
            // Never watch a dead port again: it would report ready forever.
            watching_port = false;
            port_lost_.store(true, std::memory_order_release);
        }
    }
    port_.reset();
}

void BoardHandle::send_and_wait(std::span<const uint8_t> frame) {
    response_flag_.store(false, std::memory_order_release);
    if (port_lost()) return;
    const auto start = std::chrono::steady_clock::now();
    write_serial_port(port_.get(), frame, static_cast<int>(kAnswerWait.count()));
    // Busy wait: the answer usually comes within a fraction of a millisecond. The
    // yield never sleeps; it only lets the receive thread run here when every core
    // is taken, instead of making it wait for this thread's time slice to end.
    while (!response_flag_.load(std::memory_order_acquire)) {
        if (std::chrono::steady_clock::now() - start > kAnswerWait) return;
        std::this_thread::yield();
    }
}

}  // namespace zeb
