// The link protocol engine of one board: request builders, the receive ring, the
// frame parser and the snapshot double buffer. Pure code without I/O: the port is
// reached only through the injected send function, the waiting caller only through
// the notify function and the pending-request slot.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "zebb610usb.h"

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

// The chip's last word and where blocks end, as the public header states them.
inline constexpr uint32_t kLastWordAddress = ZEB_LAST_WORD_ADDRESS;
inline constexpr uint32_t kBlockLimit = ZEB_BLOCK_LIMIT;

// The library's one word-address rule: an even byte address, 0 to kLastWordAddress.
inline constexpr bool word_address_ok(uint32_t address) { return address % 2 == 0 && address <= kLastWordAddress; }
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

// One call's claim on the link. The receive thread claims it in the link's slot
// atomically, fills it and then sets `delivered`; the caller withdraws it the
// same way, so a response arriving after the call has returned finds no claim
// and cannot write into the caller's record or buffer.
struct PendingRequest {
    PendingRequest(uint8_t expected, void* destination_buffer, uint16_t capacity)
        : expected_command(expected), destination(destination_buffer), destination_capacity(capacity) {}

    ResponseRecord record;
    const uint8_t expected_command;      // only a response with this code answers the call
    void* const destination;             // nullptr when the call expects no data
    const uint16_t destination_capacity; // bytes the destination takes: a read's data must fill it exactly
    std::atomic<bool> delivered{false};
};

// The length of the whole answer to the request frame `request` when the board
// carries it out: 8 bytes for a word read, the count plus 6 for a block read, 6
// for the others. A refusal is shorter (6 bytes), so this is the most a caller
// should wait for before it looks at what came.
uint16_t full_answer_bytes(std::span<const uint8_t> request);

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

// Frames carry no request number, and a word read's answer does not even echo the
// address. So whenever a call has not had its own answer (none came in its wait, or
// the parser lost track of frame boundaries), whatever the board still sends for it
// would look exactly like the answer to the next request of the same command. The
// link then counts as out of step, and the next call first sends a resynchronising
// block read whose byte count no answer still owed can have (a block answer's length
// field gives the count). Everything that arrives before that answer is dropped; as
// the board answers in order and each request at most once, once it is in nothing
// older can follow, and only then is the call's own request sent. If it does not come within the wait the call fails
// and the link stays out of step. While calls get their answers nothing extra is sent.
//
// Counts are picked smallest first among 2..2048 bytes; each resync left unanswered
// stays owed until a later one is answered. Only after 1023 unanswered resyncs in a
// row (more than 20 s of a silent board) is the oldest count used again.
//
// A new handle cannot know what the board still owes to an earlier handle or program
// that gave up on a request and ended, and that request may have been of any shape,
// a block read at 000h (another program's resync) included. So a handle starts out of
// step (start_out_of_step()), and its first call sends two resyncs in turn whose counts
// are drawn at random from the opening pool: even counts of 258 to 1022 bytes that are
// not multiples of 16 (335 counts that programs rarely read, and that the smallest-first
// rule above does not reach in practice). The second count differs from the first, so
// an owed answer that happens to match the first count is dropped by the second resync
// with everything after it; only an owed sequence holding both random counts, in that
// order, could fool the opening.
inline constexpr uint16_t kResyncAddress = 0;
inline constexpr uint16_t kOpeningResyncs = 2;

// Whether `bytes` belongs to the opening pool.
inline constexpr uint16_t kOpeningResyncFewest = 258;
inline constexpr uint16_t kOpeningResyncMost = 1022;
constexpr bool is_opening_resync_count(uint32_t bytes) {
    return bytes >= kOpeningResyncFewest && bytes <= kOpeningResyncMost && bytes % 2 == 0 && bytes % 16 != 0;
}

// A seed no earlier program could have predicted, for start_out_of_step().
uint64_t unpredictable_seed();

// What the receive side saw, for a trace: a whole frame (the answer to a resync or
// any other), or bytes that were not part of a frame.
enum class TapKind : uint8_t { Frame, ResyncAnswer, Junk };

class FrameLink {
public:
    using SendFunction = std::function<void(std::span<const uint8_t> frame)>;
    using NotifyFunction = std::function<void(uint8_t command)>;
    using TapFunction = std::function<void(TapKind kind, std::span<const uint8_t> bytes)>;

    static constexpr uint16_t kTransmitCapacity = 4096;

    FrameLink(SendFunction send, NotifyFunction notify);

    // Request builders: each checks its limits, builds its frame and hands it to the
    // send function. They return false, sending nothing, when a limit is broken.
    // While the link is out of step they first resynchronise; if that fails they
    // return true without sending the request, and the posted record keeps status 2.
    bool read_word(uint32_t address);
    bool write_word(uint32_t address, uint16_t value);
    bool read_block(uint32_t address, uint32_t byte_count);
    bool write_block(uint32_t address, std::span<const uint8_t> data);
    bool start_auto_trans(uint32_t period);
    bool stop_auto_trans();

    // Caller side, before the first request: nothing the board sends is trusted until
    // the opening resyncs, their counts drawn from `seed`, have been answered.
    void start_out_of_step(uint64_t seed);

    // Receive side: called by the receive thread only.
    void feed(std::span<const uint8_t> chunk);
    // Receive side: everything parsed or dropped is shown to `tap` (set before any feed).
    void set_tap(TapFunction tap) { tap_ = std::move(tap); }

    // Pending-request slot: the caller posts before it calls a builder and withdraws
    // after; the request is put in the slot just before its frame goes out. After
    // withdraw() returns nothing writes into `request` any more.
    void post(PendingRequest& request) { posted_ = &request; }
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
    // Caller side: whether the next request goes out without a resync first, and
    // whether the frame being sent right now is a resync.
    bool in_step() const { return in_step_ && !out_of_step_.load(std::memory_order_acquire); }
    bool sending_resync() const { return sending_resync_; }

private:
    bool send_frame(uint8_t command, std::span<const uint8_t> head, std::span<const uint8_t> data = {},
                    uint16_t read_bytes = 0);
    void parse();
    // Gives true when the frame was the answer to the resync awaited.
    bool dispatch(uint32_t frame_start, uint16_t length);
    // Shows ring bytes from `index` up to `end` to the tap.
    void tap_ring(TapKind kind, uint32_t index, uint32_t bytes);
    void store_snapshot(uint32_t payload_start);
    // The parser lost frame boundaries (the ring was emptied).
    void lose_step() { out_of_step_.store(true, std::memory_order_release); }
    // Sends a resynchronising read and waits for its answer; true once the link is in step.
    bool resynchronise();
    uint16_t pick_resync_bytes() const;
    uint16_t draw_opening_resync_bytes();
    // Caller side: puts `request` in the slot, awaiting an answer of `command` (or,
    // for a resync, a confirmed block answer of exactly `resync_bytes`).
    void await(PendingRequest& request, uint8_t command, uint16_t resync_bytes);
    // Caller side: takes the awaited request out of the slot; true when the receive
    // side had claimed it first (it has then been filled).
    bool stop_awaiting(PendingRequest& request);

    SendFunction send_;
    NotifyFunction notify_;
    TapFunction tap_;
    std::vector<uint8_t> tap_bytes_;  // receive side: a contiguous copy of ring bytes for the tap

    // Caller side only.
    PendingRequest* posted_ = nullptr;  // posted, its frame not yet sent
    bool in_step_ = true;               // every request sent so far has had its answer
    bool sending_resync_ = false;
    // Byte counts of block reads sent since the link was last in step whose answers
    // may still come (oldest first): a resync must not use any of them.
    std::vector<uint16_t> owed_block_bytes_;
    // Opening resyncs still to be answered, the count of the last one that was, and
    // the state of the generator that draws their counts (splitmix64).
    uint16_t opening_resyncs_left_ = 0;
    uint16_t last_opening_bytes_ = 0;
    uint64_t opening_draws_ = 0;

    // Set by the receive side when it drops bytes it could not frame, cleared when a
    // resync's answer arrives; while set, no call is confirmed.
    std::atomic<bool> out_of_step_{false};
    std::array<uint8_t, kTransmitCapacity> transmit_{};

    ReceiveRing ring_;
    ParserState state_ = ParserState::Hunting;
    uint32_t frame_start_ = 0;
    // The slot: one word the receive side can judge and claim without touching the
    // caller's object: a generation new for each request (so a later request at the
    // same address is never taken for an earlier one), an awaited flag, the command
    // and the resync byte count. The request object is reached only once claimed.
    std::atomic<uint64_t> slot_{0};
    std::atomic<PendingRequest*> slot_request_{nullptr};
    uint64_t published_slot_ = 0;  // caller side: the value it last stored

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
