// The wait of a network board's calls, fed with exchange times as a link gives them.
#include <gtest/gtest.h>

#include "link_pace.h"

namespace {

using namespace std::chrono_literals;
using zeb::LinkPace;

// Three answer lengths fed to answered() and wait_for(); the tests depend only on their order,
// with kWord shortest, then kOpening, then kBlock.
constexpr size_t kWord = 8, kBlock = 2053, kOpening = 700;

// When the second constructor argument is false, wait_for() gives back the least wait exactly as
// set, even after a 900 ms block exchange.
TEST(LinkPace, AFixedWaitIgnoresTheLink) {
    for (const auto least : {20ms, 50ms, 300ms}) {
        LinkPace pace(least, false);
        pace.answered(kBlock, 900ms);
        EXPECT_EQ(pace.wait_for(kWord), least);
        EXPECT_EQ(pace.wait_for(kBlock, true), least) << "a set wait is outright, for resyncs too";
    }
}

// Exchanges far below the least wait leave it in place for every length. Only the resync flag
// changes the result, doubling 50 ms to 100 ms.
TEST(LinkPace, AFastLinkKeepsTheLeastWait) {
    LinkPace pace(50ms, true);
    EXPECT_EQ(pace.wait_for(kBlock), 50ms) << "nothing seen yet";
    pace.answered(kOpening, 3ms);
    pace.answered(kWord, 100us);
    pace.answered(kBlock, 4ms);
    EXPECT_EQ(pace.wait_for(kWord), 50ms);
    EXPECT_EQ(pace.wait_for(kBlock), 50ms);
    EXPECT_EQ(pace.wait_for(kWord, true), 100ms) << "a resync gets twice the room";
}

// Each answer length keeps its own estimate. A 60 ms block lifts the block wait at once to twice
// that, 120 ms, while words stay at 50 ms. One 4 ms answer lowers it only partly, and sixty bring
// it back to the least wait.
TEST(LinkPace, RisesAtOnceFallsSlowlyAndPerSizeOfAnswer) {
    LinkPace pace(50ms, true);
    pace.answered(kWord, 12ms);
    pace.answered(kBlock, 60ms);
    EXPECT_EQ(pace.wait_for(kBlock), 120ms) << "one slow block is enough";
    EXPECT_EQ(pace.wait_for(kWord), 50ms) << "words are not slowed by blocks";
    pace.answered(kBlock, 4ms);
    EXPECT_GT(pace.wait_for(kBlock), 100ms) << "one fast answer does not undo it";
    for (int i = 0; i < 60; ++i) pace.answered(kBlock, 4ms);
    EXPECT_EQ(pace.wait_for(kBlock), 50ms) << "many do";
}

// With only kOpening seen, at 40 ms, the block wait must be at least 80 ms * 2054 / 1100, which is
// 149 ms in integer chrono arithmetic. Words get exactly 80 ms.
TEST(LinkPace, AnUnseenLengthIsGuessedLongFromWhatWasSeen) {
    LinkPace pace(50ms, true);
    pace.answered(kOpening, 40ms);  // the opening resyncs: the only ones seen
    EXPECT_GE(pace.wait_for(kBlock), 2 * 40ms * 2054 / 1100) << "longer answers: in proportion";
    EXPECT_EQ(pace.wait_for(kWord), 80ms) << "shorter ones: no shorter than what was seen";
    pace.answered(kBlock, 45ms);
    EXPECT_EQ(pace.wait_for(kBlock), 90ms) << "seen once, the guess is replaced";
}

// A followed wait stops at zeb::kLongestFollowedWait, with or without a resync, whereas a fixed
// wait of 5000 ms is returned uncapped.
TEST(LinkPace, ASilentLinkFailsWithinTheLongestWait) {
    LinkPace pace(50ms, true);
    pace.answered(kBlock, 5s);
    EXPECT_EQ(pace.wait_for(kBlock), zeb::kLongestFollowedWait);
    EXPECT_EQ(pace.wait_for(kBlock, true), zeb::kLongestFollowedWait);
    LinkPace set(5000ms, false);
    EXPECT_EQ(set.wait_for(kBlock), 5000ms) << "a set wait may be longer";
}

}  // namespace
