// How long a call waits for its answer: fixed on a local port, following the link
// on a network board. Pure logic, fed with what answered exchanges took.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace zeb {

// A followed wait never grows past this: a board that stops answering fails each
// call within it (the first exchange of a connection may take kServerSetUpWait).
inline constexpr auto kLongestFollowedWait = std::chrono::milliseconds(2000);

class LinkPace {
public:
    // `least`: the wait never goes below it. `follow`: false keeps it at `least`
    // (a local port, or a wait the user set).
    LinkPace(std::chrono::milliseconds least, bool follow);

    bool follows() const { return follow_; }
    std::chrono::milliseconds least() const { return least_; }

    // The wait for an exchange whose whole answer is `answer_bytes` long. A resync
    // gets twice the room: it is what brings a call back after a miss, and a link
    // that just became slower is measured by it.
    std::chrono::milliseconds wait_for(size_t answer_bytes, bool resync = false) const;

    // An exchange of a `answer_bytes` answer was answered `took` after its request
    // left. A slower answer raises the expected time at once, a faster one lowers it
    // by an eighth of the difference.
    void answered(size_t answer_bytes, std::chrono::steady_clock::duration took);

    // What an answer of that length is expected to take (zero: nothing seen yet).
    std::chrono::microseconds expected(size_t answer_bytes) const;

private:
    // Answer lengths in classes: words and statuses, then blocks by size. A class
    // not yet seen is estimated from the longest class that was, in proportion to
    // its bytes: on the long side, until it is seen.
    static constexpr std::array<size_t, 4> kClassTop{64, 520, 1100, 2054};
    static size_t class_of(size_t answer_bytes);

    const std::chrono::milliseconds least_;
    const bool follow_;
    // Expected microseconds per class, 0 while unseen. Written by the calling
    // thread, read by anyone.
    std::array<std::atomic<int64_t>, kClassTop.size()> expected_us_{};
};

}  // namespace zeb
