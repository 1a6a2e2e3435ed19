// The link record: order, sequence numbers and its two bounds.
#include <gtest/gtest.h>

#include <vector>

#include "zebsim/wire_trace.hpp"

namespace {

using zebsim::WireTrace;

TEST(WireTrace, KeepsTheNewestEntriesWithinItsBounds) {
    WireTrace trace;
    const std::vector<std::uint8_t> frame{0x02, 0x01, 0x00, 0x02, 0x00, 0x00, 0x03};
    trace.add(false, {});  // nothing crossed: no entry
    EXPECT_EQ(trace.last_sequence(), 0u);
    const std::size_t total = WireTrace::kMaxEntries + 10;
    for (std::size_t k = 0; k < total; ++k)
        trace.add(k % 2 == 1, frame);
    const auto all = trace.since(0);
    ASSERT_EQ(all.size(), WireTrace::kMaxEntries);
    EXPECT_EQ(all.front().sequence, 11u);
    EXPECT_EQ(all.back().sequence, total);
    EXPECT_TRUE(all.back().to_host);
    EXPECT_EQ(all.back().bytes, frame);
    EXPECT_EQ(trace.since(total - 2).size(), 2u);
    EXPECT_TRUE(trace.since(total).empty());

    // A large piece pushes out older ones by bytes, but the newest always stays.
    const std::vector<std::uint8_t> large(WireTrace::kMaxBytes, 0xAA);
    trace.add(true, large);
    trace.add(true, large);
    const auto left = trace.since(0);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.front().sequence, total + 2);
}

}  // namespace
