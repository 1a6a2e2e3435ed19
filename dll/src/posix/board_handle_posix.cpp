#include "board_handle.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>
#include <variant>
#include <utility>
#include <vector>
#include <system_error>
#include <thread>

#include <zebcommon/board_url.h>
#include <zebcommon/unique_fd.h>

#include "network_port_posix.h"
#include "serial_port_posix.h"
#include "telnet_link.h"

namespace zeb {

namespace {

// The receive thread reads at most this much per pass.
constexpr size_t kReadChunk = 2048;
// A waiting call reads up to this much at once, so the longest answer (2054
// bytes) takes one read where it has arrived whole.
constexpr size_t kCallReadChunk = 4096;

timespec to_timespec(std::chrono::steady_clock::duration span) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(span).count();
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

// The board on a POSIX serial port, or across the network on a TCP connection to a
// serial-port server (raw, or telnet with RFC 2217). The receive thread sleeps in epoll on three
// descriptors: the stop signal (an eventfd), the port-return timer (a timerfd) and
// the port itself while no call has it.
class PosixBoardHandle final : public BoardHandle {
public:
    PosixBoardHandle(std::string port_path, UniqueFd port, UniqueFd stop_signal, UniqueFd port_return,
                     UniqueFd wakers, std::chrono::milliseconds least_wait, bool follow, std::optional<BoardUrl> url)
        : BoardHandle(std::move(port_path), least_wait, url.has_value(), follow),
          network_(url.has_value()),
          url_(std::move(url)),
          port_(std::move(port)),
          stop_signal_(std::move(stop_signal)),
          port_return_(std::move(port_return)),
          wakers_(std::move(wakers)),
          wire_(url_ && url_->protocol == BoardUrl::Protocol::Rfc2217) {}

    using BoardHandle::start_receiving;

private:
    void receive_loop() override;
    void raise_stop_signal() override;
    void send_and_wait(std::span<const uint8_t> frame) override;
    // With the link lock held: reads what waits on the port (at most one chunk) and
    // feeds it to the link. Gives the bytes read (0: none waiting), -1 when the port
    // has hung up or failed (the board is lost), or -2 when a network server closed
    // the connection before anything was answered on it (the first call connects again).
    ssize_t read_port_locked(std::span<uint8_t> buffer);
    // With the link lock held, in a connection's first exchange: the server closed it
    // before anything was answered on it (still busy with the previous client). Connects
    // again (every 10 ms until `deadline`) and sends `frame` anew; false when that fails.
    bool connect_again_locked(std::span<const uint8_t> frame, std::chrono::steady_clock::time_point deadline);
    // With the link lock held: whether the receive thread is woken by the port.
    void watch_port_locked(bool watch);
    // With the link lock held: the board is gone; its port is never watched again.
    void lose_port_locked();
    // With the link lock held, after a read that fed the link: acknowledges at once
    // on a network board while more of an answer is to come.
    void acknowledge_locked();
    // With the link lock held, after a call: (re)sets the port-return timer so that
    // it expires kPortReturn after `now`, unless it already expires late enough.
    void defer_port_return_locked(std::chrono::steady_clock::time_point now);
    // Sends bytes as they travel on this port: telnet-escaped for RFC 2217.
    bool write_port(std::span<const uint8_t> bytes, int deadline_ms);

    const bool network_;
    const std::optional<BoardUrl> url_;  // a network board's, for connecting again
    // Guarded by link_mutex_: a call was answered on this connection; a call has sent
    // on it; the server closed it before either (the first call connects again).
    bool answered_ = false;
    bool exchange_started_ = false;
    bool closed_early_ = false;
    bool in_call_ = false;  // a call is reading the port (guarded by link_mutex_)
    UniqueFd port_;
    UniqueFd stop_signal_;
    // Expires once calls have left the port alone for a while; the receive thread
    // then takes it back. Calls push it on, so a run of calls wakes nobody.
    UniqueFd port_return_;
    // The receive thread waits on this set: the stop signal, the port-return timer,
    // and the port while no call has it (a waiting call reads the port itself).
    UniqueFd wakers_;
    // Set before the stop signal is raised, so the thread can tell it from a spurious wake.
    std::atomic<bool> stop_requested_{false};
    // Held by whoever reads the port and feeds the link: the receive thread for
    // each chunk between calls, a call for its whole exchange. Also guards the
    // port's closing and the members below.
    std::mutex link_mutex_;
    bool port_closed_ = false;
    // When the port-return timer expires (steady clock), while calls hold the port.
    std::chrono::steady_clock::time_point port_return_at_{};
    // Whether the port is in the receive thread's set.
    bool port_watched_ = true;
    // The bytes as they travel (telnet for RFC 2217); guarded by link_mutex_.
    TelnetLink wire_;
};

}  // namespace

std::shared_ptr<BoardHandle> BoardHandle::open(const std::string& port_path) {
    UniqueFd stop_signal(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // CLOCK_MONOTONIC is the steady clock the calls take their times from.
    UniqueFd port_return(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    UniqueFd wakers(::epoll_create1(EPOLL_CLOEXEC));
    if (!stop_signal.valid() || !port_return.valid() || !wakers.valid()) return nullptr;
    UniqueFd port;
    auto answer_wait = kAnswerWait;
    bool follow = false;
    std::optional<BoardUrl> network;
    if (is_board_url(port_path)) {
        // A board URL is never taken for a local path, even a malformed one.
        auto parsed = parse_board_url(port_path);
        auto* url = std::get_if<BoardUrl>(&parsed);
        if (url == nullptr) return nullptr;
        std::string error;
        port = open_network_port(*url, error);
        answer_wait = url->answer_wait;
        follow = !url->wait_given;
        network = std::move(*url);
    } else {
        port = open_serial_port(port_path);
    }
    if (!port.valid()) return nullptr;
    for (const int fd : {stop_signal.get(), port_return.get(), port.get()}) {
        epoll_event event{EPOLLIN, {.fd = fd}};
        if (::epoll_ctl(wakers.get(), EPOLL_CTL_ADD, fd, &event) != 0) return nullptr;
    }
    auto handle = std::make_shared<PosixBoardHandle>(port_path, std::move(port), std::move(stop_signal),
                                                     std::move(port_return), std::move(wakers), answer_wait,
                                                     follow, std::move(network));
    handle->start_receiving();
    return handle;
}

bool PosixBoardHandle::write_port(std::span<const uint8_t> bytes, int deadline_ms) {
    if (!network_) return write_serial_port(port_.get(), bytes, deadline_ms);
    return write_network_port(port_.get(), wire_.outgoing(bytes), deadline_ms);
}

void PosixBoardHandle::raise_stop_signal() {
    stop_requested_.store(true, std::memory_order_release);
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t raised = ::write(stop_signal_.get(), &one, sizeof one);
}

void PosixBoardHandle::watch_port_locked(bool watch) {
    if (watch == port_watched_ || port_closed_ || port_lost() || closed_early_) return;
    // Changing the set takes effect in a wait already under way; re-adding the
    // port wakes the thread at once when bytes arrived in between.
    epoll_event event{watch ? static_cast<uint32_t>(EPOLLIN) : 0u, {.fd = port_.get()}};
    if (::epoll_ctl(wakers_.get(), EPOLL_CTL_MOD, port_.get(), &event) == 0)
        port_watched_ = watch;
}

ssize_t PosixBoardHandle::read_port_locked(std::span<uint8_t> buffer) {
    const ssize_t got = ::read(port_.get(), buffer.data(), buffer.size());
    if (got > 0) {
        const auto [data, replies] = wire_.incoming(buffer.first(static_cast<size_t>(got)));
        if (!data.empty()) link_.feed(data);
        if (!replies.empty()) write_network_port(port_.get(), replies, static_cast<int>(answer_wait().count()));
        acknowledge_locked();
        return got;
    }
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    // Closed before the board answered anything on it, before or in a first exchange
    // (a server busy with another client may still accept, say so and close): the
    // caller may connect again.
    if (network_ && !answered_ && (opening_exchange() || !exchange_started_)) return -2;
    // Hung up (unplugged) or an I/O error: the board is gone.
    lose_port_locked();
    return -1;
}

void PosixBoardHandle::acknowledge_locked() {
    // A server that holds a block's later segments until the first is acknowledged
    // (ser2net without tcp(nodelay)) would otherwise wait for our delayed ACK each
    // time. Not once a call's answer is whole: the next request carries the ACK then,
    // and a word read saves a packet. Linux drops the quick mode again by itself, so
    // it is set after each read.
    if (network_ && !(in_call_ && response_came())) acknowledge_at_once(port_.get());
}

void PosixBoardHandle::lose_port_locked() {
    // A dead port would report ready forever, so the thread never watches it again.
    mark_lost();
    ::epoll_ctl(wakers_.get(), EPOLL_CTL_DEL, port_.get(), nullptr);
    port_watched_ = false;
}

bool PosixBoardHandle::connect_again_locked(std::span<const uint8_t> frame,
                                            std::chrono::steady_clock::time_point deadline) {
    // The server still held the previous client (across a network its close takes a
    // while to arrive): give it a moment, then knock again.
    constexpr auto kPause = std::chrono::milliseconds(10);
    ::epoll_ctl(wakers_.get(), EPOLL_CTL_DEL, port_.get(), nullptr);
    port_.reset();
    while (std::chrono::steady_clock::now() + kPause < deadline) {
        std::this_thread::sleep_for(kPause);
        std::string error;
        UniqueFd again = open_network_port(*url_, error);
        if (!again.valid()) continue;
        epoll_event event{0u, {.fd = again.get()}};  // the call holds the port: not watched
        if (::epoll_ctl(wakers_.get(), EPOLL_CTL_ADD, again.get(), &event) != 0) return false;
        port_ = std::move(again);
        port_watched_ = false;
        wire_.restart();
        write_port(frame, static_cast<int>(answer_wait().count()));
        return true;
    }
    // Still a port to close and to stop watching: a descriptor nothing reads.
    port_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    return false;
}

void PosixBoardHandle::defer_port_return_locked(std::chrono::steady_clock::time_point now) {
    if (port_closed_ || port_lost()) return;
    // Setting the timer is a system call: skip it while the expiry is still at
    // least half the return time away, so a fast run of calls sets it about once
    // per millisecond and the receive thread sleeps through the whole run.
    if (port_return_at_ - now >= kPortReturn / 2) return;
    const auto at = now + kPortReturn;
    const itimerspec expiry{{0, 0}, to_timespec(at.time_since_epoch())};
    if (::timerfd_settime(port_return_.get(), TFD_TIMER_ABSTIME, &expiry, nullptr) == 0)
        port_return_at_ = at;
    else
        watch_port_locked(true);  // no timer to hand it back later: hand it back now
}

void PosixBoardHandle::receive_loop() {
    std::array<uint8_t, kReadChunk> buffer;
    std::array<epoll_event, 3> ready;
    for (;;) {
        const int count = ::epoll_wait(wakers_.get(), ready.data(), static_cast<int>(ready.size()), -1);
        if (count < 0) {
            if (errno == EINTR) continue;
            // The wait itself failed: stop like a raised signal, but leave the
            // port open for the handle to close; calls fail from now on.
            mark_lost();
            return;
        }
        bool port_ready = false;
        bool port_return_due = false;
        bool stop = false;
        for (int i = 0; i < count; ++i) {
            const int fd = ready[static_cast<size_t>(i)].data.fd;
            if (fd == stop_signal_.get()) {
                stop = stop_requested_.load(std::memory_order_acquire);
            } else if (fd == port_return_.get()) {
                // Nothing to read: a call set the timer again after it expired.
                uint64_t expirations = 0;
                port_return_due = ::read(port_return_.get(), &expirations, sizeof expirations) > 0;
            } else {
                port_ready = true;
            }
        }
        if (stop) break;
        if (port_return_due) {
            // A call holding the port sets the timer again when it ends, so the
            // thread never queues up behind it.
            std::unique_lock lock(link_mutex_, std::try_to_lock);
            if (!lock.owns_lock()) continue;
            watch_port_locked(true);
            port_ready = true;  // and read what came since the last call
        }
        if (!port_ready) continue;
        // A call may have taken the port meanwhile and read these bytes itself:
        // the read then finds nothing.
        std::lock_guard lock(link_mutex_);
        if (!port_lost() && !closed_early_ && read_port_locked(buffer) == -2) {
            // Left to the first call, which connects again: not watched meanwhile.
            ::epoll_ctl(wakers_.get(), EPOLL_CTL_DEL, port_.get(), nullptr);
            port_watched_ = false;
            closed_early_ = true;
        }
        flush_trace();
    }
    std::lock_guard lock(link_mutex_);
    port_.reset();
    port_closed_ = true;
}

void PosixBoardHandle::send_and_wait(std::span<const uint8_t> frame) {
    if (port_lost()) return;
    std::lock_guard lock(link_mutex_);
    if (port_closed_) return;
    // The call reads its answer itself: one thread hop fewer than a hand-off from
    // the receive thread. The thread is kept off the port, and gets it back only
    // once calls have stopped for a while, so that a run of calls does not pay for
    // taking the port and giving it back each time.
    watch_port_locked(false);
    const auto wait = answer_wait();
    if (std::exchange(closed_early_, false)) {
        if (!connect_again_locked(frame, std::chrono::steady_clock::now() + wait)) {
            lose_port_locked();
            return;
        }
    } else {
        write_port(frame, static_cast<int>(wait.count()));
    }
    exchange_started_ = true;
    in_call_ = true;
    // The board's 20 ms start once the request is out: a caller that lost its core
    // before or during the write would otherwise leave the board less, down to nothing.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::array<uint8_t, kCallReadChunk> buffer;
    // Sleeps in poll until bytes arrive or the deadline passes: a waiting call takes
    // no CPU from the board or from other work on a busy machine. Past the deadline
    // it still reads what is already waiting (a caller that got no CPU for a while
    // looks late at an answer that came in time), but no more than the ring holds.
    size_t read_late = 0;
    while (!response_came()) {
        const auto left = deadline - std::chrono::steady_clock::now();
        const bool late = left <= std::chrono::steady_clock::duration::zero();
        pollfd port{port_.get(), POLLIN, 0};
        const timespec timeout = to_timespec(late ? std::chrono::steady_clock::duration::zero() : left);
        const int ready = ::ppoll(&port, 1, &timeout, nullptr);
        if (ready < 0 && errno != EINTR) break;
        if (ready == 0 && late) break;
        if (ready <= 0) continue;
        const ssize_t got = read_port_locked(buffer);
        if (got == -2 && connect_again_locked(frame, deadline)) continue;
        if (got < 0) {
            if (got == -2) lose_port_locked();
            in_call_ = false;
            return;
        }
        if (late && (read_late += buffer.size()) >= ReceiveRing::kSize) break;
    }
    in_call_ = false;
    if (response_came()) answered_ = true;
    defer_port_return_locked(std::chrono::steady_clock::now());
}

}  // namespace zeb
