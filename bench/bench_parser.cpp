// Parser throughput: a long stream of mixed frames fed in chunks of up to 2048
// bytes, against memcpy of the same bytes in the same chunks.
#include <cstring>
#include <random>
#include <vector>

#include "bench_util.h"
#include "frame_link.h"

namespace {

std::vector<uint8_t> frame(uint8_t command, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> out{0x02, command, static_cast<uint8_t>(payload.size() >> 8),
                             static_cast<uint8_t>(payload.size())};
    out.insert(out.end(), payload.begin(), payload.end());
    out.push_back(0x03);
    return out;
}

}  // namespace

int main() {
    // The fixed seed 7 makes every run build the same stream and the same chunk sizes, so the
    // parser and memcpy see identical input.
    std::mt19937 random(7);
    std::vector<uint8_t> stream;
    std::vector<uint8_t> block{0x01};
    for (int i = 0; i < 2048; ++i) block.push_back(static_cast<uint8_t>(random()));
    std::vector<uint8_t> snapshot(384);
    for (auto& b : snapshot) b = static_cast<uint8_t>(random());
    const std::vector<std::vector<uint8_t>> kinds = {
        frame(0x01, {0x01, 0x12, 0x34}), frame(0x11, {0x01}), frame(0x21, block),
        frame(0xA0, snapshot),           frame(0x22, {0x01}), frame(0x55, {0x02, 0x03}),
    };
    // The stream grows by whole frames until it holds at least 16 MiB (16u << 20 = 16777216
    // bytes). It therefore ends on a frame boundary and may overshoot by up to one frame.
    while (stream.size() < (16u << 20)) {
        const auto& k = kinds[random() % kinds.size()];
        stream.insert(stream.end(), k.begin(), k.end());
    }
    std::vector<size_t> chunks;
    for (size_t at = 0; at < stream.size();) {
        // Each chunk is 1 to 2048 bytes, and the last one is clipped to the bytes left, so the
        // chunks add up to exactly stream.size().
        const size_t n = std::min<size_t>(1 + random() % 2048, stream.size() - at);
        chunks.push_back(n);
        at += n;
    }

    uint64_t notified = 0;
    // The first callback discards frames. The second only counts its calls, and the count keeps
    // growing over every pass that best_rate makes.
    zeb::FrameLink link([](std::span<const uint8_t>) {}, [&](uint8_t) { ++notified; });
    std::vector<uint8_t> sink(2048);
    const auto feed_all = [&] {
        size_t at = 0;
        for (size_t n : chunks) {
            link.feed(std::span<const uint8_t>(stream.data() + at, n));
            at += n;
        }
    };
    const auto copy_all = [&] {
        size_t at = 0;
        for (size_t n : chunks) {
            std::memcpy(sink.data(), stream.data() + at, n);
            at += n;
            // The empty asm with a memory clobber stops the compiler from dropping the copy, since
            // sink is never read.
            asm volatile("" : : "r"(sink.data()) : "memory");
        }
    };
    const double bytes = static_cast<double>(stream.size());
    // Each feed_all call consumes stream.size() bytes, so the result is in bytes per second. The
    // 3000 ms are split over five rounds and the best round is kept.
    const double parser = zebbench::best_rate(feed_all, bytes, std::chrono::milliseconds(3000));
    const double memcpy_rate = zebbench::best_rate(copy_all, bytes, std::chrono::milliseconds(1000));
    std::printf("parser: %.1f MB/s (%llu snapshots stored in all passes)\n", parser / 1e6,
                static_cast<unsigned long long>(notified));
    std::printf("memcpy: %.1f MB/s\n", memcpy_rate / 1e6);
    zebbench::print_ratio("parser throughput / memcpy", parser / memcpy_rate, "reported");
    return 0;
}
