#include "board_handle.h"

#include <zebcommon/board_url.h>

#include <algorithm>
#include <utility>
#include <array>
#include <optional>
#include <variant>
#include <vector>

#include "network_port_win32.h"
#include "serial_port_win32.h"
#include "telnet_link.h"
#include <zebcommon/unique_handle.h>

namespace zeb {

namespace {

// Reads of a port opened for overlapped I/O. `read` must stay valid until the
// operation has ended, which every path below waits for.
enum class ReadStart { Pending, Done, Failed };

constexpr DWORD kDrainWaitMs = 20;

ReadStart start_read(HANDLE port, std::span<uint8_t> into, OVERLAPPED& read, HANDLE event) {
    read = OVERLAPPED{};
    read.hEvent = without_completion_packet(event);  // ReadFile clears the event as the read starts
    if (ReadFile(port, into.data(), static_cast<DWORD>(into.size()), nullptr, &read)) return ReadStart::Done;
    return GetLastError() == ERROR_IO_PENDING ? ReadStart::Pending : ReadStart::Failed;
}

// Waits up to `wait_ms` for a read that went pending to end, and cancels it if it
// has not. A read that has ended already costs no wait: under Wine it often has by
// the time ReadFile returns, and every wait is a trip to its server.
void await_read(HANDLE port, OVERLAPPED& read, HANDLE event, DWORD wait_ms) {
    if (HasOverlappedIoCompleted(&read)) return;
    if (WaitForSingleObject(event, wait_ms) != WAIT_OBJECT_0) CancelIoEx(port, &read);
}

// The bytes a read got, once it has ended: nullopt when the port failed. A read
// that was cancelled keeps the bytes it had got before.
std::optional<DWORD> finish_read(HANDLE port, OVERLAPPED& read) {
    DWORD got = 0;
    if (GetOverlappedResult(port, &read, &got, TRUE)) return got;
    if (GetLastError() == ERROR_OPERATION_ABORTED) return got;
    return std::nullopt;
}

// What both Windows handles share: the stop signal, the port-return timer, and the
// receive loop that waits on them and, between calls, on the port's event. A call
// takes the port from the receive thread and keeps it until calls have left it
// alone for kPortReturn, so a run of calls does not pay for the hand-over each time.
class Win32PortHandle : public BoardHandle {
public:
    using BoardHandle::start_receiving;

protected:
    Win32PortHandle(std::string port_path, std::chrono::milliseconds least_wait, bool network, bool follow,
                    UniqueHandle stop_signal, UniqueHandle port_return)
        : BoardHandle(std::move(port_path), least_wait, network, follow),
          stop_signal_(std::move(stop_signal)),
          port_return_(std::move(port_return)) {}

    // The event the receive thread waits on for the port, or null while it leaves the
    // port alone. Called without the link lock.
    virtual HANDLE port_event() = 0;
    // With the link lock held, as the receive thread starts and once calls have left
    // the port alone: the thread takes the port back.
    virtual void take_port_back_locked() = 0;
    // With the link lock held: the port's event woke the receive thread.
    virtual void port_woke_locked() = 0;
    // With the link lock held, when the port-return timer cannot be set: the port
    // goes back to the receive thread at once.
    virtual void hand_back_now_locked() = 0;
    // With the link lock held, as the receive thread ends.
    virtual void close_port_locked() = 0;

    // With the link lock held, after a call: (re)sets the port-return timer so that
    // it expires kPortReturn after `now`, unless it already expires late enough.
    void defer_port_return_locked(std::chrono::steady_clock::time_point now);

    // Held by whoever reads the port and feeds the link: the receive thread for
    // each chunk between calls, a call for its whole exchange. Guards the port's
    // closing and the backends' port state.
    std::mutex link_mutex_;
    bool port_closed_ = false;
    // Whether calls hold the port. Written with the link lock held.
    std::atomic<bool> port_with_calls_{false};

private:
    void receive_loop() final;
    void raise_stop_signal() final { SetEvent(stop_signal_.get()); }

    UniqueHandle stop_signal_;  // raised by stop_receiving()
    UniqueHandle port_return_;  // waitable timer: calls have left the port alone
    // When the port-return timer expires (steady clock), as last set by a call.
    // Guarded by link_mutex_.
    std::chrono::steady_clock::time_point port_return_at_{};
};

void Win32PortHandle::defer_port_return_locked(std::chrono::steady_clock::time_point now) {
    // Setting the timer is a trip to the system (under Wine, to its server): skip it
    // while the expiry is still at least half the return time away. A waitable timer
    // never fires before its due time, so when it woke the thread while a call held
    // the port, the expiry has passed by the time that call ends, and it is set again.
    if (port_return_at_ - now >= kPortReturn / 2) return;
    // Relative due time in 100 ns units.
    const LARGE_INTEGER due{.QuadPart = -std::chrono::duration_cast<std::chrono::nanoseconds>(kPortReturn).count() / 100};
    if (SetWaitableTimer(port_return_.get(), &due, 0, nullptr, nullptr, FALSE)) {
        port_return_at_ = now + kPortReturn;
    } else {
        // No timer to hand the port back later: hand it back now.
        port_with_calls_.store(false, std::memory_order_release);
        hand_back_now_locked();
    }
}

void Win32PortHandle::receive_loop() {
    {
        std::lock_guard lock(link_mutex_);
        take_port_back_locked();
    }
    for (;;) {
        const HANDLE port = port_event();
        const std::array<HANDLE, 3> wakers{stop_signal_.get(), port_return_.get(), port};
        const DWORD woke = WaitForMultipleObjects(port != nullptr ? 3 : 2, wakers.data(), FALSE, INFINITE);
        if (woke == WAIT_OBJECT_0) break;
        if (woke == WAIT_OBJECT_0 + 1) {
            // Calls have left the port alone for a while. A call that holds it now
            // sets the timer again when it ends, so the thread never queues behind it.
            std::unique_lock lock(link_mutex_, std::try_to_lock);
            if (!lock.owns_lock()) continue;
            port_with_calls_.store(false, std::memory_order_release);
            take_port_back_locked();
            flush_trace();
            continue;
        }
        if (woke != WAIT_OBJECT_0 + 2) {
            // The wait itself failed: stop, and calls fail from now on.
            mark_lost();
            break;
        }
        std::lock_guard lock(link_mutex_);
        port_woke_locked();
        flush_trace();
    }
    std::lock_guard lock(link_mutex_);
    close_port_locked();
    port_closed_ = true;
}

// The board on a Windows COM port, opened for overlapped I/O. Between calls the
// receive thread keeps a one-byte read pending and waits on it.
class Win32BoardHandle final : public Win32PortHandle {
public:
    struct Events {
        UniqueHandle thread_read;  // the receive thread's pending read has completed
        UniqueHandle call_read;    // a call's read has completed
        UniqueHandle write_done;   // a call's write has completed
    };
    Win32BoardHandle(std::string port_path, UniqueHandle port, Events events, UniqueHandle stop_signal,
                     UniqueHandle port_return)
        : Win32PortHandle(std::move(port_path), kAnswerWait, false, false, std::move(stop_signal),
                          std::move(port_return)),
          port_(std::move(port)),
          events_(std::move(events)) {}

private:
    void send_and_wait(std::span<const uint8_t> frame) override;
    HANDLE port_event() override { return events_.thread_read.get(); }
    void take_port_back_locked() override { watch_port_locked(); }
    void port_woke_locked() override;
    void hand_back_now_locked() override { watch_port_locked(); }
    void close_port_locked() override;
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

    UniqueHandle port_;
    Events events_;

    // Guarded by link_mutex_.
    bool thread_read_pending_ = false;
    OVERLAPPED thread_read_{};
    std::array<uint8_t, 2048> thread_buffer_{};  // the receive thread reads at most this much per pass
    std::array<uint8_t, 4096> call_buffer_{};    // the longest answer (2054 bytes) in one read
};

// The board across the network: a TCP connection to a serial-port server (raw, or
// telnet with RFC 2217). Between calls the receive thread waits on the stop
// signal, the port-return timer and the socket's event; while calls hold the port
// it leaves the socket out, and a call reads its answer itself.
class Win32NetworkBoardHandle final : public Win32PortHandle {
public:
    Win32NetworkBoardHandle(std::string text, BoardUrl url, NetworkPort port, UniqueHandle stop_signal,
                            UniqueHandle port_return)
        : Win32PortHandle(std::move(text), url.answer_wait, true, !url.wait_given, std::move(stop_signal),
                          std::move(port_return)),
          url_(std::move(url)),
          port_(std::move(port)),
          wire_(url_.protocol == BoardUrl::Protocol::Rfc2217) {}

private:
    void send_and_wait(std::span<const uint8_t> frame) override;
    HANDLE port_event() override;
    void take_port_back_locked() override;
    void port_woke_locked() override;
    void hand_back_now_locked() override;
    void close_port_locked() override;
    // With the link lock held: reads what waits on the socket (at most one chunk)
    // and feeds it to the link. Gives the bytes read (0: none waiting), or -1 when
    // the connection is gone, which loses the board; -2 when the server closed it
    // before answering anything on it, before or in a first exchange (a server busy
    // with another client may still accept, say so and close): the call connects again.
    int read_port_locked();
    // With the link lock held: connects again (a few times, until `deadline`) and
    // sends `frame` anew; false when that fails too.
    bool connect_again_locked(std::span<const uint8_t> frame, std::chrono::steady_clock::time_point deadline);
    // Sends bytes as they travel on this connection: telnet-escaped for RFC 2217.
    bool write_port(std::span<const uint8_t> bytes, int deadline_ms);

    const BoardUrl url_;
    NetworkPort port_;  // replaced when a call connects again; guarded by link_mutex_
    // Guarded by link_mutex_: a call was answered on this connection; a call has sent on it.
    bool answered_ = false;
    bool exchange_started_ = false;
    // The server closed the connection before either: not watched until the first
    // call connects again. Written with the link lock held.
    std::atomic<bool> closed_early_{false};
    // The bytes as they travel (telnet for RFC 2217); guarded by link_mutex_.
    TelnetLink wire_;
    std::array<uint8_t, 4096> buffer_{};  // the longest answer (2054 bytes) in one read
};

std::shared_ptr<BoardHandle> open_network_board(const std::string& text) {
    // A board URL is never taken for a local path, even a malformed one.
    const auto parsed = parse_board_url(text);
    const auto* url = std::get_if<BoardUrl>(&parsed);
    if (url == nullptr) return nullptr;
    UniqueHandle stop_signal = make_event();
    UniqueHandle port_return(CreateWaitableTimerW(nullptr, FALSE, nullptr));
    if (!stop_signal.valid() || !port_return.valid()) return nullptr;
    std::string error;
    NetworkPort port = open_network_port(*url, error);
    if (!port.valid()) return nullptr;
    auto handle = std::make_shared<Win32NetworkBoardHandle>(text, *url, std::move(port), std::move(stop_signal),
                                                            std::move(port_return));
    handle->start_receiving();
    return handle;
}

bool Win32NetworkBoardHandle::write_port(std::span<const uint8_t> bytes, int deadline_ms) {
    return write_network_port(port_, wire_.outgoing(bytes), deadline_ms);
}

int Win32NetworkBoardHandle::read_port_locked() {
    if (port_closed_ || port_lost()) return -1;
    const int got = read_network_port(port_, buffer_);
    if (got < 0) {
        if (!answered_ && (opening_exchange() || !exchange_started_)) return -2;
        // Closed by the server or failed: the board is gone until opened again.
        mark_lost();
        return -1;
    }
    if (got == 0) return 0;
    const auto [data, replies] = wire_.incoming(std::span(buffer_).first(static_cast<size_t>(got)));
    if (!data.empty()) link_.feed(data);
    if (!replies.empty()) write_network_port(port_, replies, static_cast<int>(answer_wait().count()));
    return got;
}

void Win32NetworkBoardHandle::hand_back_now_locked() {
    // Wakes the thread, so that it waits on the socket again.
    WSASetEvent(port_.readable.get());
}

bool Win32NetworkBoardHandle::connect_again_locked(std::span<const uint8_t> frame,
                                                   std::chrono::steady_clock::time_point deadline) {
    // The server still held the previous client (across a network its close takes a
    // while to arrive): give it a moment, then knock again.
    constexpr auto kPause = std::chrono::milliseconds(10);
    while (std::chrono::steady_clock::now() + kPause < deadline) {
        Sleep(static_cast<DWORD>(kPause.count()));
        std::string error;
        NetworkPort again = open_network_port(url_, error);
        if (!again.valid()) continue;
        // The receive thread waits on the port's event only while calls leave the
        // port alone; this call holds it.
        port_ = std::move(again);
        wire_.restart();
        write_port(frame, static_cast<int>(answer_wait().count()));
        closed_early_.store(false, std::memory_order_release);
        return true;
    }
    return false;
}

HANDLE Win32NetworkBoardHandle::port_event() {
    // A lost connection stays signalled: it is watched no more.
    if (port_with_calls_.load(std::memory_order_acquire) || port_lost() ||
        closed_early_.load(std::memory_order_acquire))
        return nullptr;
    // The port's event, as of now: a call that connected again replaced it, and
    // took the port while it did.
    std::lock_guard lock(link_mutex_);
    return port_.readable.get();
}

void Win32NetworkBoardHandle::take_port_back_locked() {
    // What came since the last call.
    if (!closed_early_.load(std::memory_order_relaxed) && read_port_locked() == -2)
        closed_early_.store(true, std::memory_order_release);
}

void Win32NetworkBoardHandle::port_woke_locked() {
    // A call may have taken the port meanwhile and read these bytes itself.
    if (port_with_calls_.load(std::memory_order_relaxed) || closed_early_.load(std::memory_order_relaxed)) return;
    if (read_port_locked() == -2) closed_early_.store(true, std::memory_order_release);  // left to the first call
}

void Win32NetworkBoardHandle::close_port_locked() {
    port_.socket.reset();
    port_.readable.reset();
}

void Win32NetworkBoardHandle::send_and_wait(std::span<const uint8_t> frame) {
    if (port_lost()) return;
    std::lock_guard lock(link_mutex_);
    if (port_closed_) return;
    // The call reads its answer itself, as on a COM port; the thread gets the
    // socket back once calls have stopped for a while.
    port_with_calls_.store(true, std::memory_order_release);
    const auto wait = answer_wait();
    if (closed_early_.load(std::memory_order_relaxed)) {
        if (!connect_again_locked(frame, std::chrono::steady_clock::now() + wait)) {
            mark_lost();
            return;
        }
    } else {
        write_port(frame, static_cast<int>(wait.count()));
    }
    exchange_started_ = true;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Each read clears the socket's event before it looks, so a wait after a read
    // that found nothing ends as soon as more comes. Past the deadline the call
    // still takes what is already waiting (a caller that got no CPU for a while
    // looks late at an answer that came in time), but no more than the ring holds.
    size_t read_late = 0;
    while (!response_came()) {
        const int got = read_port_locked();
        if (got == -2 && connect_again_locked(frame, deadline)) continue;
        if (got < 0) {
            if (got == -2) mark_lost();
            return;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            if (got == 0 || (read_late += static_cast<size_t>(got)) >= ReceiveRing::kSize) break;
            continue;
        }
        if (got == 0) WaitForSingleObject(port_.readable.get(), static_cast<DWORD>(left.count()));
    }
    if (response_came()) answered_ = true;
    defer_port_return_locked(std::chrono::steady_clock::now());
}

}  // namespace

std::shared_ptr<BoardHandle> BoardHandle::open(const std::string& port_path) {
    // A board URL from ZEB_BOARDS is reached over the network, never tried as a file name.
    if (is_board_url(port_path)) return open_network_board(port_path);
    Win32BoardHandle::Events events{make_event(), make_event(), make_event()};
    UniqueHandle stop_signal = make_event();
    UniqueHandle port_return(CreateWaitableTimerW(nullptr, FALSE, nullptr));
    if (!stop_signal.valid() || !events.thread_read.valid() || !events.call_read.valid() ||
        !events.write_done.valid() || !port_return.valid())
        return nullptr;
    UniqueHandle port = open_serial_port(port_path);
    if (!port.valid()) return nullptr;
    auto handle = std::make_shared<Win32BoardHandle>(port_path, std::move(port), std::move(events),
                                                     std::move(stop_signal), std::move(port_return));
    handle->start_receiving();
    return handle;
}

bool Win32BoardHandle::drain_locked(std::span<uint8_t> buffer, size_t have, HANDLE event) {
    // Only bytes already received are asked for, so this read does not wait for
    // the board. Querying the queue also clears the port's error state.
    DWORD errors = 0;
    COMSTAT status{};
    if (ClearCommError(port_.get(), &errors, &status) && status.cbInQue > 0 && have < buffer.size()) {
        const size_t want = std::min<size_t>(status.cbInQue, buffer.size() - have);
        OVERLAPPED read{};
        const ReadStart started = start_read(port_.get(), buffer.subspan(have, want), read, event);
        if (started == ReadStart::Failed) return false;
        // The bytes are there, so the read ends at once; should they have gone
        // elsewhere after all (a second open of the port where the system allows
        // one), it must not wait for them for ever.
        if (started == ReadStart::Pending) await_read(port_.get(), read, event, kDrainWaitMs);
        const auto got = finish_read(port_.get(), read);
        if (!got) return false;
        have += *got;
    }
    if (have > 0) link_.feed(buffer.first(have));
    return true;
}

void Win32BoardHandle::watch_port_locked() {
    if (thread_read_pending_ || port_with_calls_ || port_closed_ || port_lost()) return;
    // Bytes that came while the calls had the port (snapshots) are fed first.
    for (;;) {
        if (!drain_locked(thread_buffer_, 0, events_.thread_read.get())) return mark_lost();
        switch (start_read(port_.get(), std::span(thread_buffer_).first(1), thread_read_, events_.thread_read.get())) {
            case ReadStart::Pending:
                thread_read_pending_ = true;
                return;
            case ReadStart::Failed:
                return mark_lost();
            case ReadStart::Done:
                if (!drain_locked(thread_buffer_, 1, events_.thread_read.get())) return mark_lost();
                break;  // and keep a new read pending
        }
    }
}

void Win32BoardHandle::collect_thread_read_locked(bool cancel) {
    if (!thread_read_pending_) return;
    if (!cancel && !HasOverlappedIoCompleted(&thread_read_)) return;  // woken early
    if (cancel) CancelIoEx(port_.get(), &thread_read_);
    const auto got = finish_read(port_.get(), thread_read_);
    thread_read_pending_ = false;
    if (!got) return mark_lost();
    // A byte that came just before the cancel goes to the link ahead of what follows it.
    if (*got > 0 && !drain_locked(thread_buffer_, *got, events_.thread_read.get())) mark_lost();
}

void Win32BoardHandle::port_woke_locked() {
    if (!thread_read_pending_) {
        ResetEvent(events_.thread_read.get());  // a call took the read over and collected it
        return;
    }
    collect_thread_read_locked(false);
    watch_port_locked();
}

void Win32BoardHandle::close_port_locked() {
    collect_thread_read_locked(true);
    port_.reset();
}

int Win32BoardHandle::read_answer_locked(std::chrono::steady_clock::time_point deadline, size_t want) {
    OVERLAPPED read{};
    const HANDLE event = events_.call_read.get();
    const ReadStart started =
        start_read(port_.get(), std::span(call_buffer_).first(std::min(want, call_buffer_.size())), read, event);
    if (started == ReadStart::Failed) return -1;
    if (started == ReadStart::Pending) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        await_read(port_.get(), read, event, static_cast<DWORD>(std::max<int64_t>(left.count(), 0)));
    }
    const auto got = finish_read(port_.get(), read);
    if (!got) return -1;
    if (*got == 0) return 0;
    link_.feed(std::span(call_buffer_).first(*got));
    return 1;
}

void Win32BoardHandle::send_and_wait(std::span<const uint8_t> frame) {
    if (port_lost()) return;
    std::lock_guard lock(link_mutex_);
    if (port_closed_) return;
    // The call reads its answer itself: one thread hop fewer than a hand-off from
    // the receive thread, which matters most on a busy machine. The port stays
    // with the calls until they have stopped for a while, so a run of calls does
    // not pay for taking it from the receive thread each time.
    collect_thread_read_locked(true);
    port_with_calls_ = true;
    write_serial_port(port_.get(), events_.write_done.get(), frame, static_cast<DWORD>(kAnswerWait.count()));
    // The board's 20 ms start once the request is out: a caller that lost its core
    // before or during the write would otherwise leave the board less, down to nothing.
    const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
    // The first read asks for the whole answer, so that an answer arriving at once
    // takes one read (every read is several trips to Wine's server). What may come
    // before it (snapshots, late answers) only ends that read sooner, and a shorter
    // answer (a refusal) ends it by the gap time-out. Then the call reads the next
    // byte and what waits behind it, until its answer is complete.
    size_t want = full_answer_bytes(frame);
    while (!response_came() && !port_lost()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // A caller that got no CPU for a while looks late at an answer that came
            // in time: take what is already waiting, once.
            if (!drain_locked(call_buffer_, 0, events_.call_read.get())) mark_lost();
            break;
        }
        const int got = read_answer_locked(deadline, want);
        if (got < 0 || (got > 0 && !response_came() &&
                        !drain_locked(call_buffer_, 0, events_.call_read.get())))
            mark_lost();
        want = 1;
    }
    defer_port_return_locked(std::chrono::steady_clock::now());
}

}  // namespace zeb
