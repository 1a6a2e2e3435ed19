// A bounded record of the bytes that crossed one board's serial link, both ways.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <vector>

#include "zebsim/board_emulator.hpp"

namespace zebsim {

// Each entry is one read from the host or one write to it, as the pseudo-terminal
// server saw it: a request frame usually arrives in one piece, a split answer leaves
// one byte per entry. The oldest entries go once kMaxEntries or kMaxBytes is exceeded.
// Thread-safe.
class WireTrace {
public:
    static constexpr std::size_t kMaxEntries = 4096;
    static constexpr std::size_t kMaxBytes = std::size_t{1} << 20;

    struct Entry {
        std::uint64_t sequence = 0;  // 1 for the first entry, then 2, ...
        Clock::time_point when{};
        bool to_host = false;        // false: received from the host; true: sent to it
        std::vector<std::uint8_t> bytes;
    };

    void add(bool to_host, std::span<const std::uint8_t> bytes);
    // Entries with a sequence number above `after`, oldest first.
    std::vector<Entry> since(std::uint64_t after) const;
    std::uint64_t last_sequence() const;

private:
    mutable std::mutex mutex_;
    std::deque<Entry> entries_;
    std::size_t bytes_ = 0;
    std::uint64_t sequence_ = 0;
};

}  // namespace zebsim
