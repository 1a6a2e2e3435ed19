// Drives the link engine with calls whose destinations hold up to 2048 bytes, while
// the input decides what the board sends. Two ways, picked by the first input byte:
//
// - Raw: arbitrary board output, cut into arbitrary chunks, arrives during the calls'
//   waits (resyncs included) and between calls, and calls often go unanswered several
//   in a row. Nothing may be written outside a destination (AddressSanitizer watches),
//   and a destination may only change through an answer that confirms its call.
// - Board: a board that answers requests in order, each at most once, but the input
//   decides for each request whether its answer comes at once, some requests later,
//   never, or damaged, and what stray bytes come with it. Read data carries the number
//   of the request it answers. Then a confirmed call must have been confirmed by its
//   own answer (its data carries its number), and a call's request may go out only
//   when no answer to an earlier request is still on its way.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "frame_link.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(byte() << 8 | byte()); }
};

[[noreturn]] void fail() { __builtin_trap(); }

constexpr uint8_t kCommands[] = {zeb::kReadWord, zeb::kWriteWord, zeb::kReadBlock, zeb::kWriteBlock,
                                 zeb::kStartAutoTrans, zeb::kStopAutoTrans};
const uint8_t kBlockData[2048] = {};

// Sends the request of `command` as the library's functions do; `bytes` is the
// block's byte count.
void send_request(zeb::FrameLink& link, uint8_t command, uint16_t bytes) {
    switch (command) {
        case zeb::kReadWord: link.read_word(0x100); break;
        case zeb::kWriteWord: link.write_word(0x100, 0x1234); break;
        case zeb::kReadBlock: link.read_block(0, bytes); break;
        case zeb::kWriteBlock: link.write_block(0, std::span<const uint8_t>(kBlockData, bytes)); break;
        case zeb::kStartAutoTrans: link.start_auto_trans(100); break;
        default: link.stop_auto_trans(); break;
    }
}

// A call's destination: heap-exact, so AddressSanitizer sees every byte past it.
struct Destination {
    explicit Destination(uint16_t bytes) : size(bytes), data(std::make_unique<uint8_t[]>(bytes == 0 ? 1 : bytes)) {
        std::memset(data.get(), 0xEE, size);
    }
    bool touched() const {
        return std::any_of(data.get(), data.get() + size, [](uint8_t b) { return b != 0xEE; });
    }
    uint16_t size;
    std::unique_ptr<uint8_t[]> data;
};

// The answer that confirms a call of `command` with a destination of `capacity` bytes.
bool confirms(const zeb::ResponseRecord& record, uint8_t command, uint16_t capacity) {
    const uint16_t length = command == zeb::kReadWord ? 2 : command == zeb::kReadBlock ? capacity : 0;
    return record.command == command && record.status == zeb::kStatusDone && record.data_length == length;
}

void feed_in_chunks(zeb::FrameLink& link, std::span<const uint8_t> bytes, size_t chunk) {
    for (size_t at = 0; at < bytes.size(); at += chunk)
        link.feed(bytes.subspan(at, std::min(chunk, bytes.size() - at)));
}

// ---- Raw board output ---------------------------------------------------------

void run_raw(Input& in) {
    size_t chunk = 1;
    std::span<const uint8_t> during_wait;  // what arrives during the next wait
    zeb::FrameLink* self = nullptr;
    zeb::FrameLink link(
        [&](std::span<const uint8_t>) {
            feed_in_chunks(*self, during_wait, chunk);
            during_wait = {};
        },
        [](uint8_t) {});
    self = &link;
    while (in.size - in.at >= 6) {
        // Each round: the call, its destination size, the chunk size, how many bytes
        // arrive during its wait and how many after it.
        const uint8_t command = kCommands[in.byte() % std::size(kCommands)];
        const auto capacity = static_cast<uint16_t>(in.u16() % 2049);
        chunk = 1 + in.byte() % 128 * 16;
        const size_t during_wanted = in.byte() * 16u;
        const size_t after_wanted = in.byte() * 4u;
        const size_t during = std::min(during_wanted, in.size - in.at);
        const size_t after = std::min(after_wanted, in.size - in.at - during);
        const auto bytes = static_cast<uint16_t>(std::clamp<uint16_t>(capacity & ~1u, 2, 2048));

        Destination destination(capacity);
        zeb::PendingRequest request(command, capacity ? destination.data.get() : nullptr, capacity);
        during_wait = std::span<const uint8_t>(in.data + in.at, during);
        in.at += during;
        link.post(request);
        send_request(link, command, bytes);
        link.withdraw(request);
        if (destination.touched() && !confirms(request.record, command, capacity)) fail();
        feed_in_chunks(link, std::span<const uint8_t>(in.data + in.at, after), chunk);
        in.at += after;

        std::array<uint8_t, zeb::kAreaBytes> area{};
        link.copy_snapshot_area(static_cast<size_t>(capacity % 3) * zeb::kAreaBytes, area);
        if (link.ring().used() > zeb::ReceiveRing::kMask) fail();
    }
}

// ---- A board that answers in order ------------------------------------------------

// Data bytes with the top bit set: a frame start (02h) never appears inside them, so
// the board's output can always be framed where it is whole.
uint8_t tag_byte(uint32_t number, uint32_t i) { return static_cast<uint8_t>(0x80 | ((number + i) & 0x7F)); }

Bytes response(uint8_t command, uint8_t status, const Bytes& data) {
    const auto length = static_cast<uint16_t>(1 + data.size());
    Bytes out{zeb::kStartByte, command, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), status};
    out.insert(out.end(), data.begin(), data.end());
    out.push_back(zeb::kEndByte);
    return out;
}

class Board {
public:
    explicit Board(Input& in) : in_(in) {}

    // A request frame arrives (inside the caller's wait).
    void receive(std::span<const uint8_t> frame, bool resync) {
        ++time_;
        if (!resync && !queue_.empty()) fail();  // sent while an older answer is on its way
        const uint32_t number = requests_++;
        last_request_ = number;
        intact_.push_back(false);
        const uint8_t command = frame[1];
        Bytes data;
        if (command == zeb::kReadWord) data = {tag_byte(number, 0), tag_byte(number, 1)};
        if (command == zeb::kReadBlock) {
            data.resize(static_cast<size_t>(frame[6] << 8 | frame[7]));
            for (size_t i = 0; i < data.size(); ++i) data[i] = tag_byte(number, static_cast<uint32_t>(i));
        }
        Bytes answer = response(command, zeb::kStatusDone, data);
        const uint8_t fate = in_.byte();
        const uint32_t delay = fate >> 5;  // 0: at once; otherwise after that many more requests
        bool intact = true;
        switch (fate & 0x1F) {
            case 0: return;  // never answered
            case 1: answer = response(command, 0x07, {}); intact = false; break;
            case 2:  // one data byte too many
                data.push_back(0x81);
                answer = response(command, zeb::kStatusDone, data);
                intact = false;
                break;
            case 3: answer.back() = 0xEE; intact = false; break;
            case 4: answer.insert(answer.begin(), {0x41, 0x42, 0x43}); break;
            case 5: answer.insert(answer.begin(), {0x02, 0x55, 0x00, 0x01, 0x01, 0x03}); break;
            case 6: {
                Bytes snapshot(zeb::kSnapshotBytes);
                for (size_t i = 0; i < snapshot.size(); ++i) snapshot[i] = tag_byte(number, static_cast<uint32_t>(i));
                Bytes frame_bytes{zeb::kStartByte, zeb::kSnapshot, 0x01, 0x80};
                frame_bytes.insert(frame_bytes.end(), snapshot.begin(), snapshot.end());
                frame_bytes.push_back(zeb::kEndByte);
                answer.insert(answer.begin(), frame_bytes.begin(), frame_bytes.end());
                break;
            }
            default: break;
        }
        queue_.push_back({std::move(answer), time_ + delay, number, intact});
    }

    // Sends what is due by `time_` (and `extra` later), in order, in chunks.
    void send_due(zeb::FrameLink& link, uint32_t extra = 0) {
        const size_t chunk = 1 + in_.byte() % 64 * 32;
        Bytes out;
        while (!queue_.empty() && queue_.front().due <= time_ + extra) {
            out.insert(out.end(), queue_.front().bytes.begin(), queue_.front().bytes.end());
            intact_[queue_.front().number] = queue_.front().intact;
            queue_.pop_front();
        }
        time_ += extra;
        feed_in_chunks(link, out, chunk);
    }

    uint32_t last_request() const { return last_request_; }
    // Whether the answer to request `number` has gone out undamaged.
    bool answered_intact(uint32_t number) const { return intact_[number]; }

private:
    struct Pending {
        Bytes bytes;
        uint32_t due;
        uint32_t number;
        bool intact;
    };
    Input& in_;
    std::deque<Pending> queue_;
    std::vector<bool> intact_;
    uint32_t time_ = 0;  // counts requests received
    uint32_t requests_ = 0;
    uint32_t last_request_ = 0;
};

void run_board(Input& in) {
    Board board(in);
    zeb::FrameLink* self = nullptr;
    bool own_sent = false;  // the current call's own request went out (not only a resync)
    zeb::FrameLink link(
        [&](std::span<const uint8_t> frame) {
            const bool resync = self->sending_resync();
            board.receive(frame, resync);
            own_sent = own_sent || !resync;
            board.send_due(*self);
        },
        [](uint8_t) {});
    self = &link;
    while (in.more()) {
        const uint8_t command = kCommands[in.byte() % std::size(kCommands)];
        const auto bytes = static_cast<uint16_t>(2 + in.u16() % 1024 * 2);
        const uint16_t capacity = command == zeb::kReadWord ? 2 : command == zeb::kReadBlock ? bytes : 0;
        Destination destination(capacity);
        zeb::PendingRequest request(command, capacity ? destination.data.get() : nullptr, capacity);
        own_sent = false;
        link.post(request);
        send_request(link, command, bytes);
        link.withdraw(request);
        if (!own_sent && request.record.status != zeb::kStatusNoAnswer) fail();
        if (confirms(request.record, command, capacity)) {
            // Its own request went out last; its answer came whole and carries its number.
            const uint32_t own = board.last_request();
            if (!own_sent || !board.answered_intact(own)) fail();
            Bytes expected(capacity);
            if (command == zeb::kReadWord) {
                const auto word = static_cast<uint16_t>(tag_byte(own, 0) << 8 | tag_byte(own, 1));
                std::memcpy(expected.data(), &word, sizeof word);
            }
            for (uint16_t i = 0; command == zeb::kReadBlock && i < capacity; ++i) expected[i] = tag_byte(own, i);
            if (!std::equal(expected.begin(), expected.end(), destination.data.get())) fail();
        } else if (destination.touched()) {
            fail();
        }
        board.send_due(link, in.byte() % 4);  // time passes between calls: late answers arrive
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    if (in.byte() % 2 == 0)
        run_raw(in);
    else
        run_board(in);
    return 0;
}
