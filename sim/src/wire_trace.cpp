/*
 * Keeps a bounded, mutex-guarded log of the bytes crossing one board's wire, numbering each entry
 * from 1 so a reader can fetch only what came after the last sequence it saw. The oldest entries
 * go once kMaxEntries or kMaxBytes is exceeded, but the newest entry always stays, even alone over
 * the byte limit.
 */
#include "zebsim/wire_trace.hpp"

namespace zebsim {

void WireTrace::add(bool to_host, std::span<const std::uint8_t> bytes) {
    if (bytes.empty())
        return;
    Entry entry{0, Clock::now(), to_host, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
    std::lock_guard lock(mutex_);
    entry.sequence = ++sequence_;
    bytes_ += entry.bytes.size();
    entries_.push_back(std::move(entry));
    while (entries_.size() > kMaxEntries || (bytes_ > kMaxBytes && entries_.size() > 1)) {
        bytes_ -= entries_.front().bytes.size();
        entries_.pop_front();
    }
}

std::vector<WireTrace::Entry> WireTrace::since(std::uint64_t after) const {
    std::lock_guard lock(mutex_);
    std::vector<Entry> out;
    for (const Entry& e : entries_)
        if (e.sequence > after)
            out.push_back(e);
    return out;
}

std::uint64_t WireTrace::last_sequence() const {
    std::lock_guard lock(mutex_);
    return sequence_;
}

}  // namespace zebsim
