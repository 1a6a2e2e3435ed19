/*
 * Keeps, per class of answer length, the expected microseconds an exchange takes: answered() folds
 * each measured exchange into its class, expected() reads or estimates it, and wait_for() turns it
 * into the call's wait, bounded below by least and above by kLongestFollowedWait.
 */
#include "link_pace.h"

#include <algorithm>

namespace zeb {

LinkPace::LinkPace(std::chrono::milliseconds least, bool follow) : least_(least), follow_(follow) {}

size_t LinkPace::class_of(size_t answer_bytes) {
    for (size_t c = 0; c < kClassTop.size(); ++c)
        if (answer_bytes <= kClassTop[c]) return c;
    // Answers longer than the last top (2054) count in the last class.
    return kClassTop.size() - 1;
}

std::chrono::microseconds LinkPace::expected(size_t answer_bytes) const {
    const size_t wanted = class_of(answer_bytes);
    if (const int64_t seen = expected_us_[wanted].load(std::memory_order_relaxed); seen > 0)
        return std::chrono::microseconds(seen);
    // Unseen: the slowest class seen, scaled up by the bytes when this one is longer.
    int64_t guess = 0;
    for (size_t c = 0; c < kClassTop.size(); ++c) {
        const int64_t seen = expected_us_[c].load(std::memory_order_relaxed);
        if (seen <= 0) continue;
        // Only a shorter class is scaled up, e.g. 2000 µs seen in class 0 gives 2000·520/64 =
        // 16250 µs for class 1.
        const int64_t scaled =
            c < wanted ? seen * static_cast<int64_t>(kClassTop[wanted]) / static_cast<int64_t>(kClassTop[c]) : seen;
        guess = std::max(guess, scaled);
    }
    return std::chrono::microseconds(guess);
}

std::chrono::milliseconds LinkPace::wait_for(size_t answer_bytes, bool resync) const {
    if (!follow_) return least_;
    // Twice the expected time: room for the jitter of a shared network and machine.
    const auto expected_ms = std::chrono::ceil<std::chrono::milliseconds>(expected(answer_bytes) * 2);
    const auto wait = std::max(least_, expected_ms) * (resync ? 2 : 1);
    // The cap never cuts below least, even when least exceeds 2 s.
    return std::min(wait, std::max(least_, kLongestFollowedWait));
}

void LinkPace::answered(size_t answer_bytes, std::chrono::steady_clock::duration took) {
    if (!follow_) return;
    auto& slot = expected_us_[class_of(answer_bytes)];
    // At least 1 µs, so a seen class never reads as unseen (0).
    const int64_t sample = std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::microseconds>(took).count());
    const int64_t before = slot.load(std::memory_order_relaxed);
    // E.g. before 800, sample 400: 800 − 50 = 750.
    const int64_t after = before <= 0 || sample >= before ? sample : before - (before - sample) / 8;
    slot.store(after, std::memory_order_relaxed);
}

}  // namespace zeb
