/*
 * Frames requests to the board and parses its answers. The sender builds each frame in transmit_
 * (start byte, command, big-endian payload length, payload, end byte) and hands it to send_; the
 * receive side passes incoming bytes to feed(), which appends them to a ReceiveRing that parse()
 * splits into frames for dispatch(). The two sides meet in one 64-bit slot: await() publishes the
 * answer wanted, dispatch() claims it by compare-exchange and fills the PendingRequest, and
 * stop_awaiting() either withdraws the wait or waits for delivery. After the link loses step, a
 * block read whose count no outstanding request owes tells its own answer apart. Snapshots
 * alternate between two buffers guarded by sequence counters.
 */
#include "frame_link.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <cstring>
#include <utility>

namespace zeb {

namespace {

// A block starts on an even address no higher than `highest_address`, holds 1 to kMaxBlockBytes
// bytes and ends at or below kBlockLimit; read_block and write_block pass different highest
// addresses.
bool block_ok(uint32_t address, uint32_t byte_count, uint32_t highest_address) {
    return address % 2 == 0 && address <= highest_address && byte_count != 0 && byte_count <= kMaxBlockBytes &&
           address + byte_count <= kBlockLimit;
}

// Big-endian, keeping only the low 16 bits: 0x1234 goes out as 0x12, 0x34.
void put_u16(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value >> 8);
    out[1] = static_cast<uint8_t>(value);
}

}  // namespace

// Predicts the size of the answer a request gets, for the link's pace: every answer has a status
// byte, a word read adds two data bytes, and a block read adds the count in frame bytes 6 and 7. A
// 64-byte block read gives kFrameOverhead + 1 + 64; a malformed request or an oversized count
// falls back to the status-only size.
uint16_t full_answer_bytes(std::span<const uint8_t> request) {
    constexpr uint16_t status_answer = kFrameOverhead + 1;
    if (request.size() < kFrameOverhead || request[0] != kStartByte) return status_answer;
    if (request[1] == kReadWord) return status_answer + 2;
    if (request[1] == kReadBlock && request.size() >= kFrameOverhead + 4) {
        const auto count = static_cast<uint16_t>(request[6] << 8 | request[7]);
        if (count <= kMaxBlockBytes) return static_cast<uint16_t>(status_answer + count);
    }
    return status_answer;
}

bool ReceiveRing::append(std::span<const uint8_t> chunk) {
    // A chunk that does not fit empties the whole ring, not just the chunk, because the bytes
    // already held have lost their continuation.
    if (chunk.size() > room()) {
        clear();
        return false;
    }
    // Copies in up to two pieces, to the end of storage and then from its start: with write_ two
    // bytes short of the end, a five-byte chunk puts two at the end and three at the front.
    const size_t first = std::min<size_t>(chunk.size(), kSize - write_);
    std::memcpy(storage_.data() + write_, chunk.data(), first);
    std::memcpy(storage_.data(), chunk.data() + first, chunk.size() - first);
    write_ = static_cast<uint16_t>((write_ + chunk.size()) & kMask);
    return true;
}

// `index` is masked here, so callers pass unwrapped positions such as frame_start + 5; a read that
// runs past the end continues at the front.
void ReceiveRing::copy_out(uint32_t index, std::span<uint8_t> out) const {
    const uint32_t start = index & kMask;
    const size_t first = std::min<size_t>(out.size(), kSize - start);
    std::memcpy(out.data(), storage_.data() + start, first);
    std::memcpy(out.data() + first, storage_.data(), out.size() - first);
}

FrameLink::FrameLink(SendFunction send, NotifyFunction notify)
    : send_(std::move(send)), notify_(std::move(notify)) {}

// False means the frame could not be built at all; true does not mean it left, since a failed
// resynchronisation also returns true without sending.
bool FrameLink::send_frame(uint8_t command, std::span<const uint8_t> head, std::span<const uint8_t> data,
                           uint16_t read_bytes) {
    const size_t payload = head.size() + data.size();
    if (payload + kFrameOverhead > transmit_.size()) return false;
    if (!in_step() && !resynchronise()) return true;  // not sent: the call fails on its record

    uint8_t* out = transmit_.data();
    out[0] = kStartByte;
    out[1] = command;
    put_u16(out + 2, static_cast<uint32_t>(payload));
    if (!head.empty()) std::memcpy(out + 4, head.data(), head.size());
    if (!data.empty()) std::memcpy(out + 4 + head.size(), data.data(), data.size());
    out[4 + payload] = kEndByte;

    // Out of step until this request has its answer (withdraw() tells).
    in_step_ = false;
    // A block read's count stays owed until an answer settles it, so a later resynchronisation
    // picks a count that this request's late answer cannot match.
    if (read_bytes != 0) owed_block_bytes_.push_back(read_bytes);
    // In the slot before the frame leaves: the answer may be parsed before send_ returns.
    if (PendingRequest* request = std::exchange(posted_, nullptr)) await(*request, request->expected_command, 0);
    send_(std::span<const uint8_t>(out, payload + kFrameOverhead));
    return true;
}

// The smallest count, going up in twos from 2, that nothing owes: with 2, 4 and 8 owed it gives 6.
uint16_t FrameLink::pick_resync_bytes() const {
    for (uint32_t bytes = 2; bytes <= kMaxBlockBytes; bytes += 2) {
        if (std::find(owed_block_bytes_.begin(), owed_block_bytes_.end(), bytes) == owed_block_bytes_.end())
            return static_cast<uint16_t>(bytes);
    }
    return owed_block_bytes_.front();  // every count is owed: the oldest is given up
}

// Mixes two random_device draws with the steady clock, so a random_device that repeats its output
// still gives seeds that vary with the time.
uint64_t unpredictable_seed() {
    std::random_device source;
    const uint64_t high = source();
    const uint64_t low = source();
    const auto now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return (high << 32 ^ low) ^ now;
}

// Requires kOpeningResyncs answered resynchronisations before the next request: the first
// send_frame finds the link out of step and runs them.
void FrameLink::start_out_of_step(uint64_t seed) {
    in_step_ = false;
    opening_resyncs_left_ = kOpeningResyncs;
    last_opening_bytes_ = 0;
    opening_draws_ = seed;
}

// Draws counts from kOpeningResyncFewest up to kOpeningResyncMost in steps of two: span is how
// many there are, and first + 2 * (z % span) picks one. A draw is retried when
// is_opening_resync_count rejects it, when it repeats the previous opening count (so a late answer
// to that resync cannot pass for this one), or when a request still owes it.
uint16_t FrameLink::draw_opening_resync_bytes() {
    constexpr uint32_t first = kOpeningResyncFewest;
    constexpr uint32_t span = (kOpeningResyncMost - first) / 2 + 1;
    for (;;) {
        // splitmix64: one step per draw.
        uint64_t z = (opening_draws_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        const auto bytes = static_cast<uint16_t>(first + 2 * (z % span));
        if (!is_opening_resync_count(bytes) || bytes == last_opening_bytes_) continue;
        if (std::find(owed_block_bytes_.begin(), owed_block_bytes_.end(), bytes) != owed_block_bytes_.end()) continue;
        return bytes;
    }
}

// Sends block reads at kResyncAddress until one is answered with exactly its own count; such an
// answer shows that each earlier answer has arrived or never will. Returns false as soon as one
// goes unanswered in its wait.
bool FrameLink::resynchronise() {
    for (;;) {
        const bool opening = opening_resyncs_left_ != 0;
        const uint16_t bytes = opening ? draw_opening_resync_bytes() : pick_resync_bytes();
        // The owed list stays within kMaxBlockBytes / 2 entries, as many as the even counts
        // pick_resync_bytes tries; the oldest is dropped first.
        if (owed_block_bytes_.size() >= kMaxBlockBytes / 2) owed_block_bytes_.erase(owed_block_bytes_.begin());
        owed_block_bytes_.push_back(bytes);

        uint8_t frame[kFrameOverhead + 4] = {kStartByte, kReadBlock, 0, 4};
        put_u16(frame + 4, kResyncAddress);
        put_u16(frame + 6, bytes);
        frame[8] = kEndByte;
        PendingRequest probe(kReadBlock, nullptr, 0);
        // Awaiting with a count makes dispatch() accept only a completed block read with exactly
        // `bytes` data bytes, dropping every other frame.
        await(probe, kReadBlock, bytes);
        // Lets the send callback mark this frame as a resync in the trace and in its pace wait.
        sending_resync_ = true;
        send_(frame);
        sending_resync_ = false;
        if (!stop_awaiting(probe)) return false;  // no answer in the wait: its count stays owed
        // Every request before the resync has had its answer or never will.
        owed_block_bytes_.clear();
        // During the opening sequence each answered resync counts down; with two left, the first
        // answer records its count and loops, the second puts the link in step.
        if (opening && --opening_resyncs_left_ != 0) {
            last_opening_bytes_ = bytes;
            continue;
        }
        in_step_ = true;
        return in_step();  // unless the parser lost track again right after
    }
}

// Each request checks its arguments and returns false without sending when they are out of range;
// otherwise the result is send_frame's.
bool FrameLink::read_word(uint32_t address) {
    if (!word_address_ok(address)) return false;
    uint8_t head[2];
    put_u16(head, address);
    return send_frame(kReadWord, head);
}

bool FrameLink::write_word(uint32_t address, uint16_t value) {
    if (!word_address_ok(address)) return false;
    uint8_t head[4];
    put_u16(head, address);
    put_u16(head + 2, value);
    return send_frame(kWriteWord, head);
}

bool FrameLink::read_block(uint32_t address, uint32_t byte_count) {
    if (!block_ok(address, byte_count, kLastWordAddress)) return false;
    uint8_t head[4];
    put_u16(head, address);
    put_u16(head + 2, byte_count);
    return send_frame(kReadBlock, head, {}, static_cast<uint16_t>(byte_count));
}

bool FrameLink::write_block(uint32_t address, std::span<const uint8_t> data) {
    // Clamping the size keeps a span larger than UINT32_MAX from wrapping to a small count that
    // block_ok would accept.
    if (!block_ok(address, static_cast<uint32_t>(std::min<size_t>(data.size(), UINT32_MAX)), 0x7FFF)) return false;
    uint8_t head[4];
    put_u16(head, address);
    put_u16(head + 2, static_cast<uint32_t>(data.size()));
    return send_frame(kWriteBlock, head, data);
}

bool FrameLink::start_auto_trans(uint32_t period) {
    if (period < kMinPeriod || period > kMaxPeriod) return false;
    uint8_t head[2];
    put_u16(head, period);
    return send_frame(kStartAutoTrans, head);
}

bool FrameLink::stop_auto_trans() { return send_frame(kStopAutoTrans, {}); }

namespace {

// Slot layout: generation in the top 32 bits, the awaited bit at bit 24, the command in bits 16 to
// 23 and the resync count in the low 16.
constexpr uint64_t kAwaitedBit = uint64_t{1} << 24;

uint64_t slot_value(uint32_t generation, uint8_t command, uint16_t resync_bytes) {
    return uint64_t{generation} << 32 | kAwaitedBit | uint64_t{command} << 16 | resync_bytes;
}
uint8_t slot_command(uint64_t slot) { return static_cast<uint8_t>(slot >> 16); }
uint16_t slot_resync_bytes(uint64_t slot) { return static_cast<uint16_t>(slot); }

}  // namespace

void FrameLink::await(PendingRequest& request, uint8_t command, uint16_t resync_bytes) {
    // Stored before the slot's release store, so dispatch(), after its acquire load of the slot,
    // reads this request's pointer.
    slot_request_.store(&request, std::memory_order_relaxed);
    // The generation rises on every await, so a compare-exchange holding an earlier request's slot
    // value fails even when command and count match.
    published_slot_ = slot_value(static_cast<uint32_t>(published_slot_ >> 32) + 1, command, resync_bytes);
    slot_.store(published_slot_, std::memory_order_release);
}

// Returns false when it clears the awaited bit itself, after which no answer can be delivered;
// true when dispatch() claimed the slot first, once delivered shows the record is written.
bool FrameLink::stop_awaiting(PendingRequest& request) {
    uint64_t expected = published_slot_;
    if (slot_.compare_exchange_strong(expected, published_slot_ & ~kAwaitedBit, std::memory_order_acq_rel))
        return false;
    // The receive side claimed it and may still be writing: it is a few stores or
    // one copy of at most 2048 bytes away from done.
    while (!request.delivered.load(std::memory_order_acquire)) {
    }
    return true;
}

// Ends a request's wait; an answer that arrived in time puts the link back in step and settles
// every owed count.
void FrameLink::withdraw(PendingRequest& request) {
    if (posted_ == &request) {  // its frame never went out
        posted_ = nullptr;
        return;
    }
    if (!stop_awaiting(request)) return;  // no answer of its own: the link stays out of step
    // The link was in step when the request went out, so this was its answer.
    owed_block_bytes_.clear();
    in_step_ = true;
}

void FrameLink::tap_ring(TapKind kind, uint32_t index, uint32_t bytes) {
    if (bytes == 0) return;
    tap_bytes_.resize(bytes);
    ring_.copy_out(index, tap_bytes_);
    tap_(kind, tap_bytes_);
}

// A chunk larger than the ring's room makes append() drop everything, so the tap first shows the
// unparsed bytes (from the read index while hunting, else from the partial frame's start) and then
// the chunk, as junk.
void FrameLink::feed(std::span<const uint8_t> chunk) {
    if (tap_ && chunk.size() > ring_.room()) {
        // Everything not yet shown is dropped with the chunk.
        const uint32_t from = state_ == ParserState::Hunting ? ring_.read_index() : frame_start_;
        tap_ring(TapKind::Junk, from, ring_.distance_to_write(from));
        tap_(TapKind::Junk, chunk);
    }
    if (!ring_.append(chunk)) {
        // The partial frame went with the ring, so parsing restarts by hunting and the link must
        // resynchronise.
        state_ = ParserState::Hunting;
        lose_step();
        return;
    }
    parse();
}

// Parser state lasts across feeds: a frame split over two chunks keeps frame_start_ and its state,
// and the next feed carries on from there.
void FrameLink::parse() {
    for (;;) {
        if (state_ == ParserState::Hunting) {
            const uint16_t waiting = ring_.distance_to_write(ring_.read_index());
            bool found = false;
            // Bytes before the first start byte are junk; when no start byte is found they stay in
            // the ring and are scanned again after the next chunk.
            for (uint32_t i = 0; i < waiting; ++i) {
                const uint32_t index = ring_.read_index() + i;
                if (ring_.at(index) == kStartByte) {
                    frame_start_ = index & ReceiveRing::kMask;
                    found = true;
                    break;
                }
            }
            if (!found) return;
            if (tap_) tap_ring(TapKind::Junk, ring_.read_index(), ring_.distance_to_write(ring_.read_index()) -
                                                                   ring_.distance_to_write(frame_start_));
            state_ = ParserState::StartFound;
        }
        const uint32_t available = ring_.distance_to_write(frame_start_);
        // Four bytes hold the start byte, the command and the two-byte length.
        if (state_ == ParserState::StartFound && available >= 4) state_ = ParserState::HeaderComplete;
        uint32_t length = 0;
        if (state_ == ParserState::HeaderComplete) {
            // Example: start, kReadWord, 0x00, 0x03, status, two data bytes, end gives length 3,
            // complete once 3 + kFrameOverhead bytes are in.
            length = static_cast<uint32_t>(ring_.at(frame_start_ + 2) << 8) | ring_.at(frame_start_ + 3);
            // Counted in 32 bits: a declared length near 0xFFFF must not wrap into
            // a short frame (it would read stale bytes and could stall the parser).
            if (available >= length + kFrameOverhead) {
                // No end byte at the declared length: the whole ring is dropped, bytes after the
                // frame included, and the link loses step.
                if (ring_.at(frame_start_ + 4 + length) != kEndByte) {
                    if (tap_) tap_ring(TapKind::Junk, frame_start_, ring_.distance_to_write(frame_start_));
                    ring_.clear();
                    state_ = ParserState::Hunting;
                    lose_step();
                    return;
                }
                state_ = ParserState::FrameComplete;
            }
        }
        if (state_ != ParserState::FrameComplete) return;

        const bool resync_answer = dispatch(frame_start_, static_cast<uint16_t>(length));
        if (tap_) tap_ring(resync_answer ? TapKind::ResyncAnswer : TapKind::Frame, frame_start_, length + kFrameOverhead);
        // Moving the read index past the frame also discards any junk before it.
        ring_.set_read_index(frame_start_ + length + kFrameOverhead);
        state_ = ParserState::Hunting;
        if (ring_.empty()) return;
    }
}

// Checks the frame's shape for its command, then delivers it to the awaited request if it is the
// answer wanted. Returns true only for a resync's answer, so the tap can label it.
bool FrameLink::dispatch(uint32_t frame_start, uint16_t length) {
    const uint8_t command = ring_.at(frame_start + 1);
    if (command == kSnapshot) {
        if (length == kSnapshotBytes) {
            store_snapshot(frame_start + 4);
            notify_(kSnapshot);
        }
        return false;
    }

    const uint8_t status = ring_.at(frame_start + 4);
    // The payload is the status byte followed by the data, so data_length leaves the status out.
    const auto data_length = static_cast<uint16_t>(length - 1);
    const bool done = status == kStatusDone;
    bool complete = false;
    bool carries_data = false;
    // complete means the answer has its command's shape: data only on success, two bytes for a
    // word read or 1 to kMaxBlockBytes for a block read.
    switch (command) {
        case kReadWord:
            complete = done ? data_length == 2 : data_length == 0;
            carries_data = done && complete;
            break;
        case kWriteWord:
        case kWriteBlock:
            complete = data_length == 0;
            break;
        case kReadBlock:
            complete = done ? (data_length >= 1 && data_length <= kMaxBlockBytes) : data_length == 0;
            carries_data = done && complete;
            break;
        case kStartAutoTrans:
        case kStopAutoTrans:
            complete = data_length == 0;
            if (complete) clear_snapshot_flags();
            break;
        case 0x02:
        case 0x12:
            break;  // known codes that never complete
        default:
            return false;  // unknown code: the frame is skipped whole
    }

    uint64_t slot = slot_.load(std::memory_order_acquire);
    if ((slot & kAwaitedBit) == 0) return false;  // nobody waits: a late answer, or one nobody asked for
    const uint16_t resync_bytes = slot_resync_bytes(slot);
    if (resync_bytes != 0) {
        // Everything before the resync's own answer is dropped.
        if (command != kReadBlock || status != kStatusDone || data_length != resync_bytes) return false;
    } else if (command != slot_command(slot) || out_of_step_.load(std::memory_order_relaxed)) {
        return false;
    }
    // Claiming clears the awaited bit; if stop_awaiting() cleared it first, the compare fails and
    // the answer is dropped.
    if (!slot_.compare_exchange_strong(slot, slot & ~kAwaitedBit, std::memory_order_acq_rel)) return false;  // withdrawn
    PendingRequest* request = slot_request_.load(std::memory_order_relaxed);
    // The record is written for an incomplete answer too; only complete ones reach notify_.
    request->record = ResponseRecord{command, status, data_length};
    if (resync_bytes != 0) out_of_step_.store(false, std::memory_order_release);
    // A read's data goes to its buffer only from an answer that confirms it: of the
    // length asked for, and never past the buffer.
    if (carries_data && request->destination != nullptr) {
        if (command == kReadWord) {
            if (request->destination_capacity >= 2) {
                // Big-endian on the wire, stored in host order.
                const auto value = static_cast<uint16_t>(ring_.at(frame_start + 5) << 8 | ring_.at(frame_start + 6));
                std::memcpy(request->destination, &value, sizeof value);
            }
        } else if (data_length == request->destination_capacity) {
            ring_.copy_out(frame_start + 5,
                           std::span<uint8_t>(static_cast<uint8_t*>(request->destination), data_length));
        }
    }
    // Set last, with release, so stop_awaiting() sees the record and data once it sees this flag.
    request->delivered.store(true, std::memory_order_release);
    if (complete) notify_(command);
    return resync_bytes != 0;
}

// Writes into the buffer readers are not pointed at. The sequence is odd while writing and even
// after, so copy_snapshot_area() can detect a torn read; the buffer becomes current only once its
// words are in.
void FrameLink::store_snapshot(uint32_t payload_start) {
    const uint8_t target = current_snapshot_.load(std::memory_order_relaxed) == 0 ? 1 : 0;
    SnapshotBuffer& buffer = snapshots_[target];
    const uint32_t sequence = buffer.sequence.load(std::memory_order_relaxed);
    buffer.sequence.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    // Copied as 8-byte words in host byte order, the unit copy_snapshot_area reads.
    for (size_t i = 0; i < buffer.words.size(); ++i) {
        uint8_t bytes[8];
        ring_.copy_out(static_cast<uint32_t>(payload_start + i * 8), bytes);
        uint64_t word;
        std::memcpy(&word, bytes, sizeof word);
        buffer.words[i].store(word, std::memory_order_relaxed);
    }
    buffer.sequence.store(sequence + 2, std::memory_order_release);
    snapshot_valid_[target].store(1, std::memory_order_release);
    current_snapshot_.store(target, std::memory_order_release);
}

// Called when auto-transfer starts or stops, so snapshots from the earlier period are not served
// until a new one arrives.
void FrameLink::clear_snapshot_flags() {
    snapshot_valid_[0].store(0, std::memory_order_release);
    snapshot_valid_[1].store(0, std::memory_order_release);
}

// Retries while the sequence is odd or changed during the copy. `offset` is taken in whole 8-byte
// words, so 12 reads from 8. False when no valid snapshot is current.
bool FrameLink::copy_snapshot_area(size_t offset, std::span<uint8_t, kAreaBytes> out) const {
    for (;;) {
        const uint8_t index = current_snapshot_.load(std::memory_order_acquire);
        if (index > 1 || snapshot_valid_[index].load(std::memory_order_acquire) != 1) return false;
        const SnapshotBuffer& buffer = snapshots_[index];
        const uint32_t before = buffer.sequence.load(std::memory_order_acquire);
        if (before % 2 != 0) continue;
        for (size_t i = 0; i < kAreaBytes / 8; ++i) {
            const uint64_t word = buffer.words[offset / 8 + i].load(std::memory_order_relaxed);
            std::memcpy(out.data() + i * 8, &word, sizeof word);
        }
        std::atomic_thread_fence(std::memory_order_acquire);
        if (buffer.sequence.load(std::memory_order_relaxed) == before) return true;
    }
}

}  // namespace zeb
