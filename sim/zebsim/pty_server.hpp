// Serves emulated boards on the master side of pseudo-terminals.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "zebsim/board_emulator.hpp"
#include <zebcommon/unique_fd.h>
#include "zebsim/wire_trace.hpp"

namespace zebsim {

using zeb::UniqueFd;

// One background thread that answers for any number of boards, each on the master fd of
// a pseudo-terminal, with poll(); an eventfd wakes it for changes and for stopping.
//
// - The thread runs at the lowest real-time priority when the system allows it, so on
//   a busy machine the emulated board still answers at once, as a real one would.
//
// - A request is answered as soon as its last byte has been read; the normal path has no
//   sleeps. Timed faults (late, split answers) and snapshot frames are scheduled, never
//   slept for, so one board's delays do not hold up another.
// - Output to one port leaves in order; partial writes and EAGAIN are resumed on POLLOUT.
// - While no client has the terminal open the master reports POLLHUP/EIO: the port is
//   then left out of poll for kHangupBackoff, queued output is dropped and a partly
//   received request forgotten. Stale bytes a client finds after opening are its own to
//   flush.
// - Snapshot frames are dropped while a port is hung up or has more than kMaxQueuedBytes
//   waiting (a client that does not read); answers are always queued.
// - Every chip of a served board gets tick() every `tick_interval`.
class PtyBoardServer {
public:
    using PortId = std::uint64_t;
    static constexpr std::chrono::milliseconds kHangupBackoff{5};
    static constexpr std::size_t kMaxQueuedBytes = 64 * 1024;

    explicit PtyBoardServer(std::chrono::milliseconds tick_interval = std::chrono::milliseconds{10});
    ~PtyBoardServer();
    PtyBoardServer(const PtyBoardServer&) = delete;
    PtyBoardServer& operator=(const PtyBoardServer&) = delete;

    // Starts serving `board` on `master_fd`, which stays owned by the caller and must stay
    // open until remove_port() or the server's end. Sets O_NONBLOCK and FD_CLOEXEC on it.
    // With a trace, every chunk read from and written to the port is added to it; the
    // trace must outlive the port.
    PortId add_port(int master_fd, BoardEmulator& board, WireTrace* trace = nullptr);
    // When it returns the server no longer touches the port's fd or board.
    void remove_port(PortId id);
    // Ends the thread (also done by the destructor). Idempotent.
    void stop();

    // Snapshot frames dropped so far (hung-up port or client not reading).
    std::uint64_t dropped_snapshots() const noexcept { return dropped_snapshots_.load(); }

private:
    struct Pending {
        std::vector<std::uint8_t> bytes;
        std::size_t offset = 0;
        Clock::time_point due;
    };
    struct Port {
        PortId id = 0;
        int fd = -1;
        BoardEmulator* board = nullptr;
        WireTrace* trace = nullptr;
        std::deque<Pending> out;
        std::size_t queued_bytes = 0;
        bool want_write = false;
        bool hung_up = false;
        Clock::time_point retry_at{};
    };

    void run();
    void wake();
    Port* find_locked(PortId id);
    void enqueue(Port& port, std::vector<Output> pieces, Clock::time_point now);
    void flush(Port& port, Clock::time_point now);
    void read_requests(Port& port);
    void hang_up(Port& port, Clock::time_point now);

    const std::chrono::milliseconds tick_interval_;
    UniqueFd wake_fd_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Port>> ports_;
    PortId next_id_ = 1;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> dropped_snapshots_{0};
    std::thread thread_;
};

}  // namespace zebsim
