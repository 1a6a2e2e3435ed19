/*
 * Unit tests of the board emulator, driven by raw request bytes with no terminal in between. Each
 * test builds a Board, a chip with known words plus an emulator over it. It feeds request frames
 * and compares the answers as hex strings, so a mismatch prints readably. Parameterised tables
 * cover ordinary exchanges, refusals, framing and one-shot faults. The timed tests pass explicit
 * Clock points to feed_timed and poll_snapshots, so delays and snapshot periods are checked
 * without sleeping.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "zebsim/board_emulator.hpp"

namespace {

using zebsim::BoardEmulator;
using zebsim::Chip;
using zebsim::Clock;
using zebsim::Fault;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Upper-case two-digit hex joined by spaces, so {0x02, 0xA0} gives "02 A0" and an empty vector
// gives "".
std::string hex(const Bytes& b) {
    static constexpr char d[] = "0123456789ABCDEF";
    std::string s;
    for (auto v : b) {
        if (!s.empty())
            s += ' ';
        s += d[v >> 4];
        s += d[v & 15];
    }
    return s;
}

// Takes `a` by value and appends `b` to it, so the arguments given by the callers stay unchanged.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A chip with known words: 0100h = 1234h, 0010h = 1122h, 0012h = 3344h, board number 2.
struct Board {
    // The ReadBoardIdWord case below expects data 00 02, which matches the 2 given here.
    Chip chip{2};
    BoardEmulator emu{chip};
    Board() {
        chip.write_word(0x0100, 0x1234);
        chip.write_word(0x0010, 0x1122);
        chip.write_word(0x0012, 0x3344);
    }
};

struct ExchangeCase {
    const char* name;
    Bytes request;
    Bytes answer;
};

class Exchange : public ::testing::TestWithParam<ExchangeCase> {};

// A fresh Board for each case, so no fault or state carries over between rows.
TEST_P(Exchange, AnswersExactly) {
    Board b;
    EXPECT_EQ(hex(b.emu.feed(GetParam().request)), hex(GetParam().answer));
}

// Shared by the framing and fault cases. The answer's data 12 34 is the 1234h that Board writes at
// 0100h, with the high byte first in a word read.
const Bytes kReadWord0100{0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x03};
const Bytes kAnswer0100{0x02, 0x01, 0x00, 0x03, 0x01, 0x12, 0x34, 0x03};

// In the block cases a count of 4 means 4 bytes, two words. That is why ReadBlockLowByteFirst gets
// 22 11 44 33 for 1122h and 3344h. Refused ranges: a zero or odd count; 4 bytes at 7FEh, which end
// past 800h; a count of 802h. Periods from 8 (0008h) to 800 (0320h) are accepted, and 7 and 801
// are refused.
INSTANTIATE_TEST_SUITE_P(
    Requests, Exchange,
    ::testing::Values(
        ExchangeCase{"ReadWord", kReadWord0100, kAnswer0100},
        ExchangeCase{"ReadBoardIdWord", {0x02, 0x01, 0x00, 0x02, 0x0F, 0x02, 0x03},
                     {0x02, 0x01, 0x00, 0x03, 0x01, 0x00, 0x02, 0x03}},
        ExchangeCase{"WriteWord", {0x02, 0x11, 0x00, 0x04, 0x0F, 0x00, 0x12, 0x34, 0x03},
                     {0x02, 0x11, 0x00, 0x01, 0x01, 0x03}},
        ExchangeCase{"ReadBlockLowByteFirst", {0x02, 0x21, 0x00, 0x04, 0x00, 0x10, 0x00, 0x04, 0x03},
                     {0x02, 0x21, 0x00, 0x05, 0x01, 0x22, 0x11, 0x44, 0x33, 0x03}},
        ExchangeCase{"WriteBlock",
                     {0x02, 0x22, 0x00, 0x08, 0x00, 0x10, 0x00, 0x04, 0x22, 0x11, 0x44, 0x33, 0x03},
                     {0x02, 0x22, 0x00, 0x01, 0x01, 0x03}},
        ExchangeCase{"StartAuto", {0x02, 0xB0, 0x00, 0x02, 0x00, 0x64, 0x03}, {0x02, 0xB0, 0x00, 0x01, 0x01, 0x03}},
        ExchangeCase{"StartAutoPeriod8", {0x02, 0xB0, 0x00, 0x02, 0x00, 0x08, 0x03}, {0x02, 0xB0, 0x00, 0x01, 0x01, 0x03}},
        ExchangeCase{"StartAutoPeriod800", {0x02, 0xB0, 0x00, 0x02, 0x03, 0x20, 0x03}, {0x02, 0xB0, 0x00, 0x01, 0x01, 0x03}},
        ExchangeCase{"StopAuto", {0x02, 0xC0, 0x00, 0x00, 0x03}, {0x02, 0xC0, 0x00, 0x01, 0x01, 0x03}},
        // Refusals: the request's code, status 05h, no data.
        ExchangeCase{"ReadWordOddAddress", {0x02, 0x01, 0x00, 0x02, 0x01, 0x01, 0x03}, {0x02, 0x01, 0x00, 0x01, 0x05, 0x03}},
        ExchangeCase{"ReadWordAboveF02", {0x02, 0x01, 0x00, 0x02, 0x0F, 0x04, 0x03}, {0x02, 0x01, 0x00, 0x01, 0x05, 0x03}},
        ExchangeCase{"ReadWordLongPayload", {0x02, 0x01, 0x00, 0x03, 0x01, 0x00, 0x00, 0x03},
                     {0x02, 0x01, 0x00, 0x01, 0x05, 0x03}},
        ExchangeCase{"WriteWordAboveF02", {0x02, 0x11, 0x00, 0x04, 0x0F, 0x04, 0x00, 0x01, 0x03},
                     {0x02, 0x11, 0x00, 0x01, 0x05, 0x03}},
        ExchangeCase{"WriteWordShortPayload", {0x02, 0x11, 0x00, 0x02, 0x00, 0x10, 0x03},
                     {0x02, 0x11, 0x00, 0x01, 0x05, 0x03}},
        ExchangeCase{"ReadBlockZeroCount", {0x02, 0x21, 0x00, 0x04, 0x00, 0x10, 0x00, 0x00, 0x03},
                     {0x02, 0x21, 0x00, 0x01, 0x05, 0x03}},
        ExchangeCase{"ReadBlockOddCount", {0x02, 0x21, 0x00, 0x04, 0x00, 0x10, 0x00, 0x03, 0x03},
                     {0x02, 0x21, 0x00, 0x01, 0x05, 0x03}},
        ExchangeCase{"ReadBlockBeyond800", {0x02, 0x21, 0x00, 0x04, 0x07, 0xFE, 0x00, 0x04, 0x03},
                     {0x02, 0x21, 0x00, 0x01, 0x05, 0x03}},
        ExchangeCase{"ReadBlockTooLarge", {0x02, 0x21, 0x00, 0x04, 0x00, 0x00, 0x08, 0x02, 0x03},
                     {0x02, 0x21, 0x00, 0x01, 0x05, 0x03}},
        ExchangeCase{"WriteBlockCountDisagreesWithLength",
                     {0x02, 0x22, 0x00, 0x08, 0x00, 0x10, 0x00, 0x02, 0x22, 0x11, 0x44, 0x33, 0x03},
                     {0x02, 0x22, 0x00, 0x01, 0x05, 0x03}},
        ExchangeCase{"WriteBlockBeyond800", {0x02, 0x22, 0x00, 0x06, 0x08, 0x00, 0x00, 0x02, 0x22, 0x11, 0x03},
                     {0x02, 0x22, 0x00, 0x01, 0x05, 0x03}},
        ExchangeCase{"StartAutoPeriod7", {0x02, 0xB0, 0x00, 0x02, 0x00, 0x07, 0x03}, {0x02, 0xB0, 0x00, 0x01, 0x05, 0x03}},
        ExchangeCase{"StartAutoPeriod801", {0x02, 0xB0, 0x00, 0x02, 0x03, 0x21, 0x03}, {0x02, 0xB0, 0x00, 0x01, 0x05, 0x03}},
        ExchangeCase{"StopAutoWithPayload", {0x02, 0xC0, 0x00, 0x01, 0x00, 0x03}, {0x02, 0xC0, 0x00, 0x01, 0x05, 0x03}},
        ExchangeCase{"UnknownCommand", {0x02, 0x33, 0x00, 0x01, 0x77, 0x03}, {0x02, 0x33, 0x00, 0x01, 0x09, 0x03}},
        // Framing.
        ExchangeCase{"JunkBeforeStartSkipped", cat({0x41, 0x42, 0x03, 0x00}, kReadWord0100), kAnswer0100},
        ExchangeCase{"BadEndByteDiscardedFollowingFrameAnswered",
                     cat({0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x04}, kReadWord0100), kAnswer0100},
        ExchangeCase{"ImplausibleLengthIsNoFrame", cat({0x02, 0x01, 0xFF, 0xFF}, kReadWord0100), kAnswer0100},
        ExchangeCase{"TwoRequestsInOneChunk", cat(kReadWord0100, {0x02, 0xC0, 0x00, 0x00, 0x03}),
                     cat(kAnswer0100, {0x02, 0xC0, 0x00, 0x01, 0x01, 0x03})},
        ExchangeCase{"IncompleteFrameWaits", {0x02, 0x01, 0x00, 0x02, 0x01, 0x00}, {}}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(BoardEmulator, RequestArrivingOneByteAtATimeIsAnsweredOnItsLastByte) {
    Board b;
    // Every byte but the last returns nothing: an incomplete frame is kept until its end byte
    // arrives.
    for (std::size_t i = 0; i + 1 < kReadWord0100.size(); ++i)
        EXPECT_TRUE(b.emu.feed(Bytes{kReadWord0100[i]}).empty()) << "byte " << i;
    EXPECT_EQ(hex(b.emu.feed(Bytes{kReadWord0100.back()})), hex(kAnswer0100));
}

TEST(BoardEmulator, WritesReachTheChipAndTheLogRecordsEveryRequest) {
    Board b;
    b.emu.feed(Bytes{0x02, 0x11, 0x00, 0x04, 0x0F, 0x00, 0x12, 0x34, 0x03});
    b.emu.feed(Bytes{0x02, 0x22, 0x00, 0x08, 0x00, 0x20, 0x00, 0x04, 0x22, 0x11, 0x44, 0x33, 0x03});
    // This request is refused, yet it still appears as the third log entry, with status 5 where
    // the others have 1.
    b.emu.feed(Bytes{0x02, 0x21, 0x00, 0x04, 0x07, 0xFE, 0x00, 0x04, 0x03});  // refused
    EXPECT_EQ(b.chip.read_word(0x0F00), 0x1234);
    EXPECT_EQ(b.chip.read_word(0x0020), 0x1122);
    EXPECT_EQ(b.chip.read_word(0x0022), 0x3344);

    using R = zebsim::Request;
    const std::vector<R> expected{R{0x11, 4, 0x0F00, 0x1234, 1}, R{0x22, 8, 0x0020, 4, 1}, R{0x21, 4, 0x07FE, 4, 5}};
    EXPECT_EQ(b.emu.request_count(), 3u);
    EXPECT_EQ(b.emu.take_requests(), expected);
    // take_requests empties the log, but request_count keeps the running total of 3.
    EXPECT_TRUE(b.emu.take_requests().empty());
    EXPECT_EQ(b.emu.request_count(), 3u);
}

TEST(BoardEmulator, WholeBlockOf800hBytesRoundTrips) {
    Board b;
    // The length is 0804h: four bytes of address and count, then 800h data bytes. Each data byte
    // i*7 is cut to eight bits, so neighbouring bytes differ.
    Bytes req{0x02, 0x22, 0x08, 0x04, 0x00, 0x00, 0x08, 0x00};
    for (int i = 0; i < 0x800; ++i)
        req.push_back(static_cast<std::uint8_t>(i * 7));
    req.push_back(0x03);
    EXPECT_EQ(hex(b.emu.feed(req)), hex({0x02, 0x22, 0x00, 0x01, 0x01, 0x03}));
    const Bytes answer = b.emu.feed(Bytes{0x02, 0x21, 0x00, 0x04, 0x00, 0x00, 0x08, 0x00, 0x03});
    // The answer is 800h data bytes plus 6 framing bytes. Its length field 0801h counts the status
    // byte and the data.
    ASSERT_EQ(answer.size(), 0x800u + 6);
    EXPECT_EQ(hex(Bytes(answer.begin(), answer.begin() + 5)), "02 21 08 01 01");
    // Every byte comes back, except that SSR's run bit keeps showing the (stopped) network.
    Bytes expected(req.begin() + 8, req.end() - 1);
    // kSsr indexes the data from its start, and clearing bit 7 there gives the value the chip
    // reports.
    expected[Chip::kSsr] &= 0x7F;
    EXPECT_EQ(hex(Bytes(answer.begin() + 5, answer.end() - 1)), hex(expected));
    EXPECT_EQ(answer.back(), 0x03);
}

// --- faults ---

struct FaultCase {
    const char* name;
    Fault fault;
    Bytes answer;  // what feed() returns for the read of 0100h
};

class FaultedAnswer : public ::testing::TestWithParam<FaultCase> {};

// The fault changes exactly one answer and the next read is normal again. Both requests are
// logged, and the fault is counted once.
TEST_P(FaultedAnswer, ChangesTheNextAnswerOnly) {
    Board b;
    b.emu.inject_fault(GetParam().fault);
    EXPECT_EQ(hex(b.emu.feed(kReadWord0100)), hex(GetParam().answer));
    EXPECT_EQ(hex(b.emu.feed(kReadWord0100)), hex(kAnswer0100));
    EXPECT_EQ(b.emu.fault_counts()[static_cast<std::size_t>(GetParam().fault)], 1u);
    EXPECT_EQ(b.emu.request_count(), 2u);
}

// ExtraDataByte inserts EEh and raises the length to 4. BadEndByte replaces the closing 03h with
// EEh. LeadingGarbage prefixes three bytes. UnknownFrameFirst sends a frame with code 55h ahead of
// the real answer. BadStatus answers status 07h with no data.
INSTANTIATE_TEST_SUITE_P(
    Faults, FaultedAnswer,
    ::testing::Values(FaultCase{"NoAnswer", Fault::NoAnswer, {}},
                      FaultCase{"BadStatus", Fault::BadStatus, {0x02, 0x01, 0x00, 0x01, 0x07, 0x03}},
                      FaultCase{"ExtraDataByte", Fault::ExtraDataByte, {0x02, 0x01, 0x00, 0x04, 0x01, 0x12, 0x34, 0xEE, 0x03}},
                      FaultCase{"LeadingGarbage", Fault::LeadingGarbage, cat({0x41, 0x42, 0x43}, kAnswer0100)},
                      FaultCase{"BadEndByte", Fault::BadEndByte, {0x02, 0x01, 0x00, 0x03, 0x01, 0x12, 0x34, 0xEE}},
                      FaultCase{"UnknownFrameFirst", Fault::UnknownFrameFirst,
                                cat({0x02, 0x55, 0x00, 0x01, 0x01, 0x03}, kAnswer0100)}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(BoardEmulatorFaults, BadStatusMeansTheRequestWasNotCarriedOut) {
    Board b;
    // A count of 2 covers both requests below. Each is answered 07h and neither takes effect: the
    // word stays 1122h and no transfer starts.
    b.emu.inject_fault(Fault::BadStatus, 2);
    EXPECT_EQ(hex(b.emu.feed(Bytes{0x02, 0x11, 0x00, 0x04, 0x00, 0x10, 0xFF, 0xFF, 0x03})),
              "02 11 00 01 07 03");
    EXPECT_EQ(b.chip.read_word(0x0010), 0x1122);
    EXPECT_EQ(hex(b.emu.feed(Bytes{0x02, 0xB0, 0x00, 0x02, 0x00, 0x64, 0x03})), "02 B0 00 01 07 03");
    EXPECT_FALSE(b.emu.auto_transfer_running());
    EXPECT_EQ(b.emu.take_requests().back().status, 0x07);
}

TEST(BoardEmulatorFaults, NoAnswerStillCarriesOutTheRequest) {
    Board b;
    b.emu.inject_fault(Fault::NoAnswer);
    // NoAnswer withholds only the answer: the write of FFFFh still reaches the chip.
    EXPECT_TRUE(b.emu.feed(Bytes{0x02, 0x11, 0x00, 0x04, 0x00, 0x10, 0xFF, 0xFF, 0x03}).empty());
    EXPECT_EQ(b.chip.read_word(0x0010), 0xFFFF);
}

TEST(BoardEmulatorFaults, CountAndEndlessFaultsAndClear) {
    Board b;
    b.emu.inject_fault(Fault::NoAnswer, 2);
    EXPECT_TRUE(b.emu.feed(kReadWord0100).empty());
    EXPECT_TRUE(b.emu.feed(kReadWord0100).empty());
    EXPECT_FALSE(b.emu.feed(kReadWord0100).empty());

    // A count of -1 keeps the fault until clear_faults. The total counted is the 2 earlier faults
    // plus these 5, which makes 7.
    b.emu.inject_fault(Fault::NoAnswer, -1);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(b.emu.feed(kReadWord0100).empty());
    b.emu.clear_faults();
    EXPECT_EQ(hex(b.emu.feed(kReadWord0100)), hex(kAnswer0100));
    EXPECT_EQ(b.emu.fault_counts()[static_cast<std::size_t>(Fault::NoAnswer)], 7u);
}

TEST(BoardEmulatorFaults, LateAndSplitAnswersCarryTheirTiming) {
    Board b;
    const auto now = Clock::now();
    b.emu.inject_fault(Fault::LateAnswer);
    auto out = b.emu.feed_timed(kReadWord0100, now);
    ASSERT_EQ(out.size(), 1u);
    // 30 ms is the late delay before any set_late_delay call.
    EXPECT_EQ(out[0].delay, 30ms);
    EXPECT_EQ(hex(out[0].bytes), hex(kAnswer0100));

    b.emu.set_late_delay(5ms);
    b.emu.inject_fault(Fault::LateAnswer);
    EXPECT_EQ(b.emu.feed_timed(kReadWord0100, now).at(0).delay, 5ms);

    b.emu.set_split_pause(1ms);
    b.emu.inject_fault(Fault::SplitAnswer);
    out = b.emu.feed_timed(kReadWord0100, now);
    ASSERT_EQ(out.size(), kAnswer0100.size());
    Bytes joined;
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].bytes.size(), 1u);
        // The split answer has one piece per byte. The first piece carries no delay and every
        // later one carries the 1 ms pause.
        EXPECT_EQ(out[i].delay, i == 0 ? 0us : 1000us);
        joined.insert(joined.end(), out[i].bytes.begin(), out[i].bytes.end());
    }
    EXPECT_EQ(hex(joined), hex(kAnswer0100));
    // feed() without timing returns the same bytes whole.
    b.emu.inject_fault(Fault::SplitAnswer);
    EXPECT_EQ(hex(b.emu.feed(kReadWord0100)), hex(kAnswer0100));

    // A long answer goes out in eight pieces, not a byte at a time.
    const Bytes read_block{0x02, 0x21, 0x00, 0x04, 0x00, 0x00, 0x02, 0x00, 0x03};  // 512 bytes at 000h
    // The whole answer is taken before the fault is injected, as the reference for the split
    // pieces.
    const Bytes whole = b.emu.feed(read_block);
    b.emu.inject_fault(Fault::SplitAnswer);
    out = b.emu.feed_timed(read_block, now);
    ASSERT_EQ(out.size(), zebsim::kSplitPieces);
    joined.clear();
    for (const auto& piece : out) joined.insert(joined.end(), piece.bytes.begin(), piece.bytes.end());
    EXPECT_EQ(hex(joined), hex(whole));
}

// A held answer goes out only once the next request has come in, just before that
// request's own answer: what a program that asks right after another gave up sees.
TEST(BoardEmulatorFaults, HeldAnswerGoesOutAfterTheNextRequest) {
    Board b;
    b.emu.inject_fault(Fault::HeldAnswer);
    EXPECT_TRUE(b.emu.feed(kReadWord0100).empty());
    const Bytes read_word_0010{0x02, 0x01, 0x00, 0x02, 0x00, 0x10, 0x03};
    const Bytes answer_0010{0x02, 0x01, 0x00, 0x03, 0x01, 0x11, 0x22, 0x03};
    EXPECT_EQ(hex(b.emu.feed(read_word_0010)), hex(cat(kAnswer0100, answer_0010)));
    EXPECT_EQ(hex(b.emu.feed(read_word_0010)), hex(answer_0010));  // held once only
}

TEST(BoardEmulatorFaults, StrayAndShortSnapshotFrames) {
    Board b;
    b.emu.inject_fault(Fault::StraySnapshot);
    Bytes out = b.emu.feed(kReadWord0100);
    // The stray snapshot comes first, 389 bytes, followed by the normal answer.
    ASSERT_EQ(out.size(), 389u + kAnswer0100.size());
    EXPECT_EQ(hex(Bytes(out.begin(), out.begin() + 4)), "02 A0 01 80");
    EXPECT_EQ(hex(Bytes(out.begin() + 389, out.end())), hex(kAnswer0100));

    // A short snapshot fault applies to the automatic transfer's frames, not to answers.
    b.emu.inject_fault(Fault::ShortSnapshot, 1);
    // The answer is unchanged, so the ShortSnapshot fault stays pending until the transfer's first
    // frame.
    EXPECT_EQ(hex(b.emu.feed(kReadWord0100)), hex(kAnswer0100));
    const auto t0 = Clock::now();
    b.emu.feed_timed(Bytes{0x02, 0xB0, 0x00, 0x02, 0x00, 0x0A, 0x03}, t0);
    auto snap = b.emu.poll_snapshots(t0 + 10ms);
    ASSERT_EQ(snap.size(), 1u);
    // The short frame has 388 bytes with length 017Fh, one data byte fewer. The next frame at 20
    // ms is back to 389 bytes.
    ASSERT_EQ(snap[0].bytes.size(), 388u);
    EXPECT_EQ(hex(Bytes(snap[0].bytes.begin(), snap[0].bytes.begin() + 4)), "02 A0 01 7F");
    EXPECT_EQ(snap[0].bytes.back(), 0x03);
    EXPECT_EQ(b.emu.poll_snapshots(t0 + 20ms).at(0).bytes.size(), 389u);
}

TEST(BoardEmulatorFaults, RandomModeIsReproducibleAndCounted) {
    auto run = [](std::uint32_t seed) {
        Board b;
        b.emu.set_random_faults(0.5, seed);
        Bytes all;
        for (int i = 0; i < 200; ++i) {
            auto out = b.emu.feed(kReadWord0100);
            all.insert(all.end(), out.begin(), out.end());
        }
        return std::make_pair(all, b.emu.fault_counts());
    };
    // Both runs use seed 42, so they must give identical bytes and identical counts.
    const auto [bytes1, counts1] = run(42);
    const auto [bytes2, counts2] = run(42);
    EXPECT_EQ(bytes1, bytes2);
    EXPECT_EQ(counts1, counts2);
    std::uint64_t total = 0;
    for (std::size_t k = 0; k < zebsim::kFaultKinds; ++k) {
        total += counts1[k];
        EXPECT_GT(counts1[k], 0u) << zebsim::fault_name(static_cast<Fault>(k));
    }
    // With a probability of 0.5 over 200 reads, the total should lie near 100. The 50 to 150
    // bounds allow for that spread while still requiring every fault kind to occur.
    EXPECT_GT(total, 50u);
    EXPECT_LT(total, 150u);

    Board b;
    // A probability of 1.0 limited to LeadingGarbage faults each of the three answers the same
    // way.
    b.emu.set_random_faults(1.0, 7, {Fault::LeadingGarbage});
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(hex(b.emu.feed(kReadWord0100)), hex(cat({0x41, 0x42, 0x43}, kAnswer0100)));
    EXPECT_EQ(b.emu.fault_counts()[static_cast<std::size_t>(Fault::LeadingGarbage)], 3u);
    b.emu.clear_faults();
    EXPECT_EQ(hex(b.emu.feed(kReadWord0100)), hex(kAnswer0100));
}

// --- automatic transfer ---

TEST(BoardEmulatorSnapshots, FrameCarriesControlDiAndDrcLowByteFirst) {
    Board b;
    for (std::uint16_t k = 0; k < 64; ++k) {
        // Areas at 000h, 100h and 500h get the values 1000h+k, 2000h+k and 3000h+k.
        b.chip.write_word(static_cast<std::uint16_t>(0x000 + 2 * k), static_cast<std::uint16_t>(0x1000 + k));
        b.chip.write_word(static_cast<std::uint16_t>(0x100 + 2 * k), static_cast<std::uint16_t>(0x2000 + k));
        b.chip.write_word(static_cast<std::uint16_t>(0x500 + 2 * k), static_cast<std::uint16_t>(0x3000 + k));
    }
    const Bytes f = b.emu.make_snapshot_frame();
    // The frame is 4 header bytes, three areas of 128 bytes (180h in the header), and the end
    // byte, 389 in all.
    ASSERT_EQ(f.size(), 389u);
    EXPECT_EQ(hex(Bytes(f.begin(), f.begin() + 4)), "02 A0 01 80");
    EXPECT_EQ(f.back(), 0x03);
    for (std::size_t area = 0; area < 3; ++area)
        for (std::size_t k = 0; k < 64; ++k) {
            // Area a's word k starts at 4 + a*128 + 2k, low byte first. Area 2 word 5 is at byte
            // 270: 05h, then 30h.
            const std::size_t at = 4 + area * 128 + 2 * k;
            EXPECT_EQ(f[at], k) << "area " << area << " word " << k;
            EXPECT_EQ(f[at + 1], 0x10 * (area + 1)) << "area " << area << " word " << k;
        }
}

TEST(BoardEmulatorSnapshots, PeriodInMillisecondsFromTheConfirmedStartUntilStop) {
    Board b;
    const auto t0 = Clock::now();
    EXPECT_TRUE(b.emu.poll_snapshots(t0 + 1s).empty()) << "nothing before a start";
    b.emu.feed_timed(Bytes{0x02, 0xB0, 0x00, 0x02, 0x00, 0x0A, 0x03}, t0);
    EXPECT_TRUE(b.emu.auto_transfer_running());
    EXPECT_EQ(b.emu.auto_period(), 10);
    // The first frame is due one period after the start request at t0, not at t0 itself.
    EXPECT_EQ(b.emu.next_snapshot_due(), t0 + 10ms);
    EXPECT_TRUE(b.emu.poll_snapshots(t0 + 9ms).empty());
    EXPECT_EQ(b.emu.poll_snapshots(t0 + 10ms).size(), 1u);
    EXPECT_TRUE(b.emu.poll_snapshots(t0 + 19ms).empty());
    // A late poll gets one frame, not a burst, and the rhythm restarts from it.
    EXPECT_EQ(b.emu.poll_snapshots(t0 + 55ms).size(), 1u);
    EXPECT_TRUE(b.emu.poll_snapshots(t0 + 56ms).empty());
    // The late poll at 55 ms restarts the rhythm, so the next frame is due at 55 + 10 = 65 ms.
    EXPECT_EQ(b.emu.next_snapshot_due(), t0 + 65ms);
    EXPECT_EQ(b.emu.snapshots_sent(), 2u);

    // The stop request at 60 ms ends the transfer, and no frame follows even two seconds later.
    b.emu.feed_timed(Bytes{0x02, 0xC0, 0x00, 0x00, 0x03}, t0 + 60ms);
    EXPECT_FALSE(b.emu.auto_transfer_running());
    EXPECT_FALSE(b.emu.next_snapshot_due().has_value());
    EXPECT_TRUE(b.emu.poll_snapshots(t0 + 2s).empty());
}

TEST(BoardEmulatorSnapshots, CounterModePutsTheSequenceNumberInEveryWord) {
    Board b;
    b.emu.set_snapshot_counter_mode(true);
    // This runs past 255 so that the high byte is checked too: at 300, which is 012Ch, every word
    // carries 2Ch then 01h.
    for (std::uint32_t seq = 1; seq <= 300; ++seq) {
        const Bytes f = b.emu.make_snapshot_frame();
        ASSERT_EQ(f.size(), 389u);
        for (std::size_t i = 4; i < 388; i += 2) {
            ASSERT_EQ(f[i], seq & 0xFF);
            ASSERT_EQ(f[i + 1], seq >> 8);
        }
    }
    b.emu.set_snapshot_counter_mode(false);
    const Bytes f = b.emu.make_snapshot_frame();
    // Byte 4+128 starts the second area, which holds the chip's 0100h word in Board.
    EXPECT_EQ(f[4 + 128], 0x34);  // Di word 0 = 1234h from the chip again
    EXPECT_EQ(f[4 + 129], 0x12);
}

}  // namespace
