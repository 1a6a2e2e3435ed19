// The link protocol engine of one board: request builders, the receive ring, the
// frame parser and the snapshot double buffer. Pure code without I/O: the port is
// reached only through the injected send function, the waiting caller only through
// the notify function and the pending-request slot.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace zeb {

inline constexpr uint8_t kStartByte = 0x02;
inline constexpr uint8_t kEndByte = 0x03;
inline constexpr size_t kFrameOverhead = 5;  // start, command, 2 length bytes, end

enum Command : uint8_t {
    kReadWord = 0x01,
    kWriteWord = 0x11,
    kReadBlock = 0x21,
    kWriteBlock = 0x22,
    kSnapshot = 0xA0,
    kStartAutoTrans = 0xB0,
    kStopAutoTrans = 0xC0,
};

inline constexpr uint8_t kStatusDone = 1;
inline constexpr uint8_t kStatusNoAnswer = 2;  // preset: nothing came back

inline constexpr uint32_t kLastWordAddress = 0xF02;
inline constexpr uint32_t kBlockLimit = 0x800;
inline constexpr uint32_t kMaxBlockBytes = 2048;
inline constexpr uint16_t kMinPeriod = 8;
inline constexpr uint16_t kMaxPeriod = 800;

inline constexpr size_t kSnapshotBytes = 384;
inline constexpr size_t kAreaBytes = 128;

// What a response told the waiting call.
struct ResponseRecord {
    uint8_t command = 0;
    uint8_t status = kStatusNoAnswer;
    uint16_t data_length = 0;  // frame length field minus one, in 16 bits
};

// One call's claim on the link. The receive thread takes it out of the slot
// atomically, fills it and then sets `delivered`; the caller withdraws it the
// same way, so a response arriving after the call has returned finds no slot
// and cannot write into the caller's record or buffer.
struct PendingRequest {
    PendingRequest(uint8_t expected, void* destination_buffer, uint16_t capacity)
        : expected_command(expected), destination(destination_buffer), destination_capacity(capacity) {}

    ResponseRecord record;
    const uint8_t expected_command;      // data is stored only from a response with this code
    void* const destination;             // nullptr when the call expects no data
    const uint16_t destination_capacity; // bytes the destination can take
    std::atomic<bool> delivered{false};
};

// 8192-byte ring with 16-bit indices; one place always stays free.
class ReceiveRing {
public:
    static constexpr uint16_t kSize = 8192;
    static constexpr uint16_t kMask = kSize - 1;

    uint16_t used() const { return static_cast<uint16_t>((write_ - read_) & kMask); }
    uint16_t room() const { return static_cast<uint16_t>(kMask - used()); }
    uint16_t read_index() const { return read_; }
    uint16_t write_index() const { return write_; }
    bool empty() const { return read_ == write_; }

    // Appends a chunk; a chunk that does not fit empties the ring and is dropped.
    bool append(std::span<const uint8_t> chunk);
    void clear() { read_ = write_ = 0; }
    void set_read_index(uint32_t index) { read_ = static_cast<uint16_t>(index & kMask); }

    uint8_t at(uint32_t index) const { return storage_[index & kMask]; }
    // Bytes from `index` up to the write index.
    uint16_t distance_to_write(uint32_t index) const {
        return static_cast<uint16_t>((write_ - index) & kMask);
    }
    void copy_out(uint32_t index, std::span<uint8_t> out) const;

private:
    std::array<uint8_t, kSize> storage_{};
    uint16_t read_ = 0;
    uint16_t write_ = 0;
};

// Answers are matched to requests in the order they were sent: the serial link
// delivers in order, and the board answers each request once, with the request's
// command code. An answer counts for the oldest request of its command still
// waiting for one (older requests of other commands are then known to have gone
// unanswered). So an answer that arrives after its call gave up is recognised as
// stale and dropped, instead of being taken for the answer to a later call of the
// same kind.
//
// A request that was never answered at all would shift this count for good. So
// after a call that got no answer, the next request waits until the line has been
// quiet for kQuietGap since that call gave up (a late answer has then arrived, or
// none is coming), at most kResyncLimit, and then writes every earlier request off
// as unanswered.
inline constexpr std::chrono::milliseconds kQuietGap{20};
inline constexpr std::chrono::milliseconds kResyncLimit{200};

class FrameLink {
public:
    using Clock = std::chrono::steady_clock;
    using SendFunction = std::function<void(std::span<const uint8_t> frame)>;
    using NotifyFunction = std::function<void(uint8_t command)>;
    using NowFunction = std::function<Clock::time_point()>;
    using SleepFunction = std::function<void(std::chrono::milliseconds)>;

    static constexpr uint16_t kTransmitCapacity = 4096;

    FrameLink(SendFunction send, NotifyFunction notify, NowFunction now = Clock::now,
              SleepFunction sleep = default_sleep);

    // Request builders: each checks its limits, builds its frame and hands it to the
    // send function. They return false, sending nothing, when a limit is broken.
    bool read_word(uint32_t address);
    bool write_word(uint32_t address, uint16_t value);
    bool read_block(uint32_t address, uint32_t byte_count);
    bool write_block(uint32_t address, std::span<const uint8_t> data);
    bool start_auto_trans(uint32_t period);
    bool stop_auto_trans();

    // Receive side: called by the receive thread only.
    void feed(std::span<const uint8_t> chunk);

    // Pending-request slot: the caller posts before it sends and withdraws after
    // its wait; after withdraw() returns nothing writes into `request` any more.
    void post(PendingRequest& request) {
        sent_since_post_ = false;
        // The call waits for the answer to the request it is about to send, never
        // for one sent before: those belong to calls that have given up.
        awaited_request_.store(requests_sent_.load(std::memory_order_relaxed), std::memory_order_relaxed);
        pending_.store(&request, std::memory_order_release);
    }
    void withdraw(PendingRequest& request);

    // Snapshot double buffer. copy_snapshot_area() gives false when no complete
    // snapshot is held; the copy is always taken from one snapshot as a whole.
    bool copy_snapshot_area(size_t offset, std::span<uint8_t, kAreaBytes> out) const;
    void clear_snapshot_flags();

    // Inspection for tests.
    const ReceiveRing& ring() const { return ring_; }
    enum class ParserState { Hunting, StartFound, HeaderComplete, FrameComplete };
    ParserState parser_state() const { return state_; }
    uint8_t snapshot_index() const { return current_snapshot_.load(std::memory_order_acquire); }

private:
    bool send_frame(uint8_t command, std::span<const uint8_t> head, std::span<const uint8_t> data = {});
    void parse();
    void dispatch(uint32_t frame_start, uint16_t length);
    void store_snapshot(uint32_t payload_start);
    // Counts a response off against the requests in flight; true when it answers the
    // request of the call now waiting. Receive thread only.
    bool answers_awaited_request(uint8_t command);
    // After a call without an answer: wait for a quiet line, then forget old requests.
    void resynchronise();
    static void default_sleep(std::chrono::milliseconds duration);

    SendFunction send_;
    NotifyFunction notify_;
    NowFunction now_;
    SleepFunction sleep_;

    // Requests in flight: the caller numbers each request it sends; the receive
    // thread counts the answers off in the same order.
    static constexpr uint32_t kTrackedRequests = 64;
    std::array<std::atomic<uint8_t>, kTrackedRequests> sent_command_{};
    std::atomic<uint32_t> requests_sent_{0};
    std::atomic<uint32_t> awaited_request_{0};   // the number of the request the pending call sent
    std::atomic<uint32_t> written_off_below_{0}; // requests below this number are given up
    uint32_t requests_answered_ = 0;             // receive thread only
    bool last_call_unanswered_ = false;          // caller only
    Clock::time_point unanswered_since_{};       // caller only: when that call gave up
    bool sent_since_post_ = false;               // caller only
    std::atomic<int64_t> last_byte_at_{0};       // clock ticks of the latest chunk received
    std::array<uint8_t, kTransmitCapacity> transmit_{};

    ReceiveRing ring_;
    ParserState state_ = ParserState::Hunting;
    uint32_t frame_start_ = 0;
    std::atomic<PendingRequest*> pending_{nullptr};

    // Each buffer is guarded by a sequence counter (odd while it is being written)
    // and holds its bytes in relaxed atomics, so a reader racing a writer retries
    // instead of returning a mix of two snapshots.
    struct SnapshotBuffer {
        std::atomic<uint32_t> sequence{0};
        std::array<std::atomic<uint64_t>, kSnapshotBytes / 8> words{};
    };
    std::array<SnapshotBuffer, 2> snapshots_{};
    std::array<std::atomic<uint8_t>, 2> snapshot_valid_{};
    std::atomic<uint8_t> current_snapshot_{0};
};

}  // namespace zeb
