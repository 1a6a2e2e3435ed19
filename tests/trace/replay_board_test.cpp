// The replay's board, fed requests directly: which recorded answer each request gets.
#include <gtest/gtest.h>

#include "zebsim/replay.hpp"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using zebsim::ReplayBoard;

const Bytes kReadWord80{2, 0x01, 0, 2, 0, 0x80, 3};
const Bytes kWriteWord80{2, 0x11, 0, 4, 0, 0x80, 0x12, 0x34, 3};

// Builds a recorded exchange that the board answered after `response`. silent() leaves answered
// false, so replaying it sends nothing.
ReplayBoard::Exchange answered(Bytes request, Bytes answer, std::chrono::nanoseconds response, bool resync = false) {
    ReplayBoard::Exchange e;
    e.request = std::move(request);
    e.answer = std::move(answer);
    e.answered = true;
    e.response = response;
    e.resync = resync;
    return e;
}

ReplayBoard::Exchange silent(Bytes request, bool resync = false) {
    ReplayBoard::Exchange e;
    e.request = std::move(request);
    e.resync = resync;
    return e;
}

// Only the byte count differs between these resync requests, carried high byte first in the
// seventh and eighth bytes. 730 and 300 still match each other because resyncs match by kind.
Bytes resync_of(std::uint16_t bytes) { return {2, 0x21, 0, 4, 0, 0, static_cast<std::uint8_t>(bytes >> 8), static_cast<std::uint8_t>(bytes), 3}; }

TEST(ReplayBoard, NthRequestOfTheSameBytesGetsTheNthAnswer) {
    ReplayBoard board;
    board.exchanges = {answered(kReadWord80, {2, 1, 0, 3, 1, 0xAA, 0xAA, 3}, 1ms),
                       silent(kWriteWord80),
                       answered(kReadWord80, {2, 1, 0, 3, 1, 0xBB, 0xBB, 3}, 2ms)};
    // The two identical reads get the first and second recorded answers in turn, each with its own
    // delay. The write in between takes the silent exchange, so that exchange does not block the
    // second read.
    const auto t = zebsim::Clock::now();
    auto first = board.answer(kReadWord80, t);
    ASSERT_TRUE(first.pieces.has_value());
    ASSERT_EQ(first.pieces->size(), 1u);
    EXPECT_EQ(first.pieces->front().bytes[5], 0xAA);
    EXPECT_EQ(first.pieces->front().delay, 1ms);
    auto second = board.answer(kReadWord80, t + 10ms);
    EXPECT_EQ(second.pieces->front().bytes[5], 0xBB);
    EXPECT_EQ(second.pieces->front().delay, 2ms);
    // An empty pieces list means the board stays silent, while a missing list means the chip
    // answers by itself.
    auto write = board.answer(kWriteWord80, t + 20ms);
    ASSERT_TRUE(write.pieces.has_value());
    EXPECT_TRUE(write.pieces->empty()) << "the traced board was silent";
    EXPECT_TRUE(board.unmatched().empty());
}

TEST(ReplayBoard, ResyncsMatchByKindAndTheChipAnswersWithTheCountAskedFor) {
    ReplayBoard board;
    // The resync for 300 takes the silent recording. The one for 288 takes the answered recording,
    // but only its 3 ms delay is used, and the chip builds the 288-byte answer.
    board.exchanges = {silent(resync_of(730), true), answered(resync_of(412), {2, 0x21, 1, 0x9D, 1}, 3ms, true)};
    const auto t = zebsim::Clock::now();
    const auto first = board.answer(resync_of(300), t);
    ASSERT_TRUE(first.pieces.has_value());
    EXPECT_TRUE(first.pieces->empty());
    const auto second = board.answer(resync_of(288), t + 20ms);
    EXPECT_FALSE(second.pieces.has_value()) << "the chip's own block of 288 bytes";
    EXPECT_EQ(second.delay, 3ms);
    EXPECT_TRUE(board.unmatched().empty());
}

TEST(ReplayBoard, RefusalsAreNotCarriedOutAndUnmatchedRequestsAreListed) {
    ReplayBoard board;
    board.exchanges = {answered(kWriteWord80, {2, 0x11, 0, 1, 7, 3}, 1ms)};
    const auto t = zebsim::Clock::now();
    // The recorded answer carries status 7, so the first write is not carried out. The second
    // identical write finds no recording left, so the chip carries it out and its bytes are listed
    // in hex as unmatched.
    const auto refused = board.answer(kWriteWord80, t);
    EXPECT_FALSE(refused.carry_out);
    EXPECT_EQ(refused.pieces->front().bytes[4], 7);
    const auto again = board.answer(kWriteWord80, t + 5ms);
    EXPECT_TRUE(again.carry_out);
    EXPECT_FALSE(again.pieces.has_value());
    EXPECT_EQ(board.unmatched(), std::vector<std::string>{"021100040080123403"});
}

TEST(ReplayBoard, AnAnswerWaitsBehindALateOneAsTheBoardAnswersInOrder) {
    ReplayBoard board;
    const Bytes read82{2, 0x01, 0, 2, 0, 0x82, 3};
    board.exchanges = {answered(read82, {2, 1, 0, 3, 1, 0, 0, 3}, 30ms), answered(kReadWord80, {2, 1, 0, 3, 1, 0, 0, 3}, 1ms)};
    const auto t = zebsim::Clock::now();
    // The first answer is due at t+30 ms. The second, asked at t+20 ms, would be due at t+21 ms,
    // earlier than the first.
    EXPECT_EQ(board.answer(read82, t).pieces->front().delay, 30ms);
    // Asked 20 ms later: due 1 ms after it arrives, but the late answer goes first, so
    // nothing more is added behind it.
    EXPECT_EQ(board.answer(kReadWord80, t + 20ms).pieces->front().delay, 0ms);
}

}  // namespace
