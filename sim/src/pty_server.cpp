/*
 * Serves emulated boards over pseudo-terminal masters from one background thread. add_port and
 * remove_port change the port list under the mutex and wake the thread through an eventfd; run
 * holds that mutex except while in ppoll. Each pass ticks every chip when the interval is due,
 * queues each board's snapshot output, writes what is due, and waits for the next deadline, input
 * or writability. Input is fed to the board and its timed answers queued. A read or write failure
 * hangs the port up, clears its queue and retries it after a backoff.
 */
#include "zebsim/pty_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

namespace zebsim {

namespace {

std::system_error sys_error(const char* what) {
    return std::system_error(errno, std::generic_category(), what);
}

// Negative durations clamp to zero, so a deadline already past makes ppoll return at once.
timespec to_timespec(Clock::duration d) {
    if (d < Clock::duration::zero())
        d = Clock::duration::zero();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    return ts;
}

}  // namespace

// The interval is held to at least 1 ms, so the tick deadline always moves forward.
PtyBoardServer::PtyBoardServer(std::chrono::milliseconds tick_interval)
    : tick_interval_(std::max(tick_interval, std::chrono::milliseconds{1})),
      wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!wake_fd_)
        throw sys_error("eventfd");
    thread_ = std::thread([this] { run(); });
}

PtyBoardServer::~PtyBoardServer() { stop(); }

// The flag is set before the wake, so run sees it once ppoll returns. joinable turns false after
// the join, so a second stop does not join again.
void PtyBoardServer::stop() {
    stopping_.store(true);
    wake();
    if (thread_.joinable())
        thread_.join();
}

void PtyBoardServer::wake() {
    const std::uint64_t one = 1;
    // The counter cannot overflow in practice; a failed write only delays a wake-up.
    [[maybe_unused]] const auto r = ::write(wake_fd_.get(), &one, sizeof one);
}

PtyBoardServer::PortId PtyBoardServer::add_port(int master_fd, BoardEmulator& board, WireTrace* trace) {
    // Non-blocking, so reads and writes in the loop return EAGAIN instead of stalling every other
    // port.
    const int fl = ::fcntl(master_fd, F_GETFL);
    if (fl < 0 || ::fcntl(master_fd, F_SETFL, fl | O_NONBLOCK) < 0)
        throw sys_error("fcntl(O_NONBLOCK) on pty master");
    const int fdfl = ::fcntl(master_fd, F_GETFD);
    if (fdfl < 0 || ::fcntl(master_fd, F_SETFD, fdfl | FD_CLOEXEC) < 0)
        throw sys_error("fcntl(FD_CLOEXEC) on pty master");
    auto port = std::make_unique<Port>();
    port->fd = master_fd;
    port->board = &board;
    port->trace = trace;
    PortId id = 0;
    {
        std::lock_guard lock(mutex_);
        // Ids only ever count up, so an id held from an earlier poll pass cannot match a newer
        // port.
        id = port->id = next_id_++;
        ports_.push_back(std::move(port));
    }
    // Wakes run so the new port is in its next poll set.
    wake();
    return id;
}

void PtyBoardServer::remove_port(PortId id) {
    {
        std::lock_guard lock(mutex_);
        // run looks ports up by id after ppoll, so it skips a port removed here.
        std::erase_if(ports_, [id](const auto& p) { return p->id == id; });
    }
    wake();
}

PtyBoardServer::Port* PtyBoardServer::find_locked(PortId id) {
    for (auto& p : ports_)
        if (p->id == id)
            return p.get();
    return nullptr;
}

void PtyBoardServer::enqueue(Port& port, std::vector<Output> pieces, Clock::time_point now) {
    // Delays chain: each piece is due its delay after the one before, starting from the last
    // queued due time or now. With an empty queue, pieces delayed 0 and 5 ms are due at now and
    // now + 5 ms.
    Clock::time_point due = port.out.empty() ? now : std::max(now, port.out.back().due);
    for (auto& piece : pieces) {
        due += std::chrono::duration_cast<Clock::duration>(piece.delay);
        port.queued_bytes += piece.bytes.size();
        port.out.push_back(Pending{std::move(piece.bytes), 0, due});
    }
}

void PtyBoardServer::flush(Port& port, Clock::time_point now) {
    while (!port.out.empty() && !port.hung_up) {
        Pending& p = port.out.front();
        if (p.due > now)
            return;
        while (p.offset < p.bytes.size()) {
            // A partial write advances offset, so the piece resumes where it stopped. Only bytes
            // actually written are traced and subtracted from queued_bytes.
            const ssize_t n = ::write(port.fd, p.bytes.data() + p.offset, p.bytes.size() - p.offset);
            if (n > 0) {
                if (port.trace)
                    port.trace->add(true, std::span(p.bytes).subspan(p.offset, static_cast<std::size_t>(n)));
                p.offset += static_cast<std::size_t>(n);
                port.queued_bytes -= static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // want_write makes run poll this port for POLLOUT.
                port.want_write = true;
                return;
            }
            hang_up(port, now);  // EIO: nobody holds the terminal
            return;
        }
        port.out.pop_front();
    }
}

void PtyBoardServer::hang_up(Port& port, Clock::time_point now) {
    port.hung_up = true;
    port.want_write = false;
    // Pending output is discarded and the board link reset. run clears hung_up once retry_at has
    // passed.
    port.retry_at = now + kHangupBackoff;
    port.out.clear();
    port.queued_bytes = 0;
    port.board->reset_link();
}

void PtyBoardServer::read_requests(Port& port) {
    std::uint8_t buf[4096];
    // Reads until EAGAIN, so a whole burst of input is handled in one wake-up.
    for (;;) {
        const ssize_t n = ::read(port.fd, buf, sizeof buf);
        if (n > 0) {
            if (port.trace)
                port.trace->add(false, std::span(buf, static_cast<std::size_t>(n)));
            const auto now = Clock::now();
            enqueue(port, port.board->feed_timed(std::span(buf, static_cast<std::size_t>(n)), now), now);
            flush(port, now);  // answer at once
            if (port.hung_up)
                return;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        hang_up(port, Clock::now());  // 0 or EIO: the client closed the terminal
        return;
    }
}

void PtyBoardServer::run() {
    // A real board answers from its own processor, whatever the host is doing. The
    // emulator shares the host's cores, so it takes the lowest real-time priority
    // where the system allows it: then a busy machine delays the client under test,
    // not the test equipment. Without the privilege it runs as an ordinary thread.
    sched_param realtime{};
    realtime.sched_priority = sched_get_priority_min(SCHED_FIFO);
    [[maybe_unused]] const int refused = pthread_setschedparam(pthread_self(), SCHED_FIFO, &realtime);

    std::vector<pollfd> fds;
    std::vector<PortId> ids;
    Clock::time_point next_tick = Clock::now() + tick_interval_;

    std::unique_lock lock(mutex_);
    while (!stopping_.load()) {
        auto now = Clock::now();
        if (now >= next_tick) {
            for (auto& p : ports_)
                p->board->chip().tick();
            next_tick += tick_interval_;
            // If ticks fell behind, the schedule restarts from now instead of firing catch-up
            // ticks.
            if (next_tick <= now)
                next_tick = now + tick_interval_;
        }

        Clock::time_point wake_at = next_tick;
        fds.assign(1, pollfd{wake_fd_.get(), POLLIN, 0});
        ids.assign(1, 0);
        for (auto& up : ports_) {
            Port& p = *up;
            if (p.hung_up && now >= p.retry_at)
                p.hung_up = false;
            auto snaps = p.board->poll_snapshots(now);
            if (!snaps.empty()) {
                // Snapshots are dropped and counted, not queued, while the port is hung up or more
                // than kMaxQueuedBytes wait.
                if (p.hung_up || p.queued_bytes > kMaxQueuedBytes)
                    dropped_snapshots_.fetch_add(snaps.size());
                else
                    enqueue(p, std::move(snaps), now);
            }
            flush(p, now);
            if (const auto due = p.board->next_snapshot_due())
                wake_at = std::min(wake_at, *due);
            // A hung-up port stays out of the poll set; it only moves the wake time to its retry.
            if (p.hung_up) {
                wake_at = std::min(wake_at, p.retry_at);
                continue;
            }
            // A port waiting for POLLOUT does not shorten the timeout; its poll event drives it
            // instead.
            if (!p.out.empty() && !p.want_write)
                wake_at = std::min(wake_at, p.out.front().due);
            fds.push_back(pollfd{p.fd, static_cast<short>(POLLIN | (p.want_write ? POLLOUT : 0)), 0});
            ids.push_back(p.id);
        }

        const timespec timeout = to_timespec(wake_at - now);
        // The mutex is free only during ppoll, which is when add_port and remove_port can proceed.
        lock.unlock();
        const int rc = ::ppoll(fds.data(), fds.size(), &timeout, nullptr);
        lock.lock();
        if (rc <= 0)
            continue;  // time-out, or EINTR

        if (fds[0].revents & POLLIN) {
            // Reading the eventfd resets its counter, so later polls block again.
            std::uint64_t count = 0;
            [[maybe_unused]] const auto r = ::read(wake_fd_.get(), &count, sizeof count);
        }
        now = Clock::now();
        for (std::size_t i = 1; i < fds.size(); ++i) {
            const short rev = fds[i].revents;
            if (rev == 0)
                continue;
            // Ports are found again by id because the list may have changed while the lock was
            // released.
            Port* p = find_locked(ids[i]);
            if (p == nullptr)
                continue;  // removed while we polled
            if (rev & POLLOUT) {
                p->want_write = false;
                flush(*p, now);
            }
            // read_requests also hangs the port up on end of input or a read error.
            if (rev & POLLIN)
                read_requests(*p);
            else if (rev & (POLLHUP | POLLERR | POLLNVAL))
                hang_up(*p, now);
        }
    }
}

}  // namespace zebsim
