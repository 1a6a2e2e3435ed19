// Drives the link engine with arbitrary board output cut into arbitrary chunks,
// while calls with small destinations are pending. Whatever arrives, nothing may
// be written outside a destination (AddressSanitizer watches), and a destination
// may only change through a response of the command its call expects.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "frame_link.h"

namespace {

constexpr uint8_t kCommands[] = {zeb::kReadWord, zeb::kWriteWord, zeb::kReadBlock, zeb::kWriteBlock,
                                 zeb::kStartAutoTrans, zeb::kStopAutoTrans};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bool notified = false;
    // A clock of its own that waiting only advances, so waiting for a quiet line costs nothing.
    auto now = zeb::FrameLink::Clock::time_point{};
    zeb::FrameLink link([](std::span<const uint8_t>) {}, [&](uint8_t) { notified = true; }, [&] { return now; },
                        [&](std::chrono::milliseconds pause) { now += pause; });

    size_t at = 0;
    while (at < size) {
        // Header of each round: which call is pending, its buffer size, the chunk size.
        if (size - at < 3) break;
        const uint8_t expected = kCommands[data[at] % std::size(kCommands)];
        const uint16_t capacity = static_cast<uint16_t>(data[at + 1] % 9);  // 0..8 bytes, heap-exact
        const size_t chunk = 1 + data[at + 2] % 97;
        at += 3;

        auto destination = std::make_unique<uint8_t[]>(capacity == 0 ? 1 : capacity);
        std::memset(destination.get(), 0xEE, capacity);
        zeb::PendingRequest request(expected, capacity ? destination.get() : nullptr, capacity);
        link.post(request);
        link.read_word(0);  // a call waits for an answer
        notified = false;
        const size_t end = std::min(size, at + chunk * 4);
        while (at < end) {
            const size_t n = std::min(chunk, end - at);
            link.feed(std::span<const uint8_t>(data + at, n));
            at += n;
        }
        link.withdraw(request);

        const bool touched = std::any_of(destination.get(), destination.get() + capacity,
                                         [](uint8_t b) { return b != 0xEE; });
        if (touched && !(request.record.command == expected && request.record.status == zeb::kStatusDone))
            __builtin_trap();  // data reached a call that was not answered with its own command

        std::array<uint8_t, zeb::kAreaBytes> area{};
        link.copy_snapshot_area(static_cast<size_t>(data[at - 1] % 3) * zeb::kAreaBytes, area);
        if (link.ring().used() > zeb::ReceiveRing::kMask) __builtin_trap();
    }
    return 0;
}
