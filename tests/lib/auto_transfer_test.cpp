// Automatic transfer against the emulated board: start and stop, the snapshot
// readers, closing with a running transfer, whole snapshots under load, and
// snapshots arriving while calls run.
#include <atomic>
#include <thread>

#include "board_fixture.h"

namespace zebtest {
namespace {

using Area = std::array<uint8_t, 128>;

// Waits (up to a generous bound) until `ready` holds.
template <class Ready>
bool eventually(Ready ready) {
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < until) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

TEST_F(BoardTest, StartReadStopFollowTheStates) {
    start_boards(1);
    const ZebHandle h = open(0);
    ASSERT_NE(h, ZEB_INVALID_HANDLE);
    Area area{};

    EXPECT_EQ(ZebReadCTL(h, area.data()), 0);  // stopped
    EXPECT_EQ(ZebGetLastError(), 8);
    EXPECT_EQ(ZebStopAutoTrans(h), 0);
    EXPECT_EQ(ZebGetLastError(), 8);

    for (uint16_t k = 0; k < 64; ++k) {
        chip().write_word(static_cast<uint16_t>(2 * k), static_cast<uint16_t>(0x1100 + k));
        chip().write_word(static_cast<uint16_t>(0x500 + 2 * k), static_cast<uint16_t>(0x5500 + k));
    }
    board().take_requests();
    ASSERT_EQ(ZebStartAutoTrans(h, 500), 1);  // slow enough to look before the first snapshot
    EXPECT_EQ(ZebGetLastError(), 0);
    EXPECT_EQ(ZebReadDI(h, area.data()), 0);  // started, no snapshot yet
    EXPECT_EQ(ZebGetLastError(), 6);
    EXPECT_EQ(ZebStartAutoTrans(h, 100), 0);
    EXPECT_EQ(ZebGetLastError(), 7);
    EXPECT_EQ(ZebStartAutoTrans(h, 900), 0);  // running is tested before the period
    EXPECT_EQ(ZebGetLastError(), 7);
    EXPECT_EQ(after_opening_resyncs(board().take_requests()), (std::vector<zebsim::Request>{{0xB0, 2, 0, 500, 1}}));

    ASSERT_TRUE(eventually([&] { return ZebReadCTL(h, area.data()) == 1; }));
    EXPECT_EQ(ZebGetLastError(), 0);
    EXPECT_EQ(area[0], 0x00);  // words travel low byte first
    EXPECT_EQ(area[1], 0x11);
    EXPECT_EQ(area[127], 0x11);
    EXPECT_EQ(ZebReadDRC(h, area.data()), 1);
    EXPECT_EQ(area[2], 0x01);
    EXPECT_EQ(area[3], 0x55);
    EXPECT_EQ(board().request_count(), 3u);  // reading sends nothing (the open's two resyncs and the start)

    // Ordinary requests keep working while snapshots arrive.
    uint16_t value = 0;
    EXPECT_EQ(ZebReadWord(h, 0x0002, &value), 1);
    EXPECT_EQ(value, 0x1101);

    ASSERT_EQ(ZebStopAutoTrans(h), 1);
    EXPECT_EQ(ZebReadCTL(h, area.data()), 0);
    EXPECT_EQ(ZebGetLastError(), 8);

    ASSERT_EQ(ZebStartAutoTrans(h, 500), 1);  // a new start hides the old snapshot
    EXPECT_EQ(ZebReadCTL(h, area.data()), 0);
    EXPECT_EQ(ZebGetLastError(), 6);
}

TEST_F(BoardTest, ShortSnapshotLeavesThePreviousOneReadable) {
    start_boards(1);
    const ZebHandle h = open(0);
    ASSERT_NE(h, ZEB_INVALID_HANDLE);
    board().set_snapshot_counter_mode(true);
    ASSERT_EQ(ZebStartAutoTrans(h, 8), 1);
    Area area{};
    ASSERT_TRUE(eventually([&] { return ZebReadCTL(h, area.data()) == 1; }));
    board().inject_fault(Fault::ShortSnapshot, -1);
    const uint32_t sent = board().snapshots_sent();
    ASSERT_TRUE(eventually([&] { return board().snapshots_sent() >= sent + 3; }));
    ASSERT_EQ(ZebReadCTL(h, area.data()), 1);
    const uint16_t held = static_cast<uint16_t>(area[0] | area[1] << 8);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    ASSERT_EQ(ZebReadCTL(h, area.data()), 1);
    EXPECT_EQ(static_cast<uint16_t>(area[0] | area[1] << 8), held);  // short frames were dropped
    board().clear_faults();
    ASSERT_TRUE(eventually([&] {
        ZebReadCTL(h, area.data());
        return static_cast<uint16_t>(area[0] | area[1] << 8) != held;
    }));
}

TEST_F(BoardTest, CloseStopsARunningTransferOrKeepsTheHandle) {
    start_boards(1);
    ZebHandle h = open(0);
    ASSERT_NE(h, ZEB_INVALID_HANDLE);
    ASSERT_EQ(ZebStartAutoTrans(h, 50), 1);

    board().inject_fault(Fault::NoAnswer);  // the stop goes unanswered
    EXPECT_EQ(ZebCloseHandle(h), 1);
    EXPECT_EQ(ZebGetLastError(), 6);
    uint16_t value = 0;
    EXPECT_EQ(ZebReadWord(h, 0, &value), 1);  // still open and usable

    board().take_requests();
    EXPECT_EQ(ZebCloseHandle(h), 1);
    forget(h);
    EXPECT_EQ(ZebGetLastError(), 0);
    EXPECT_EQ(board().take_requests(), (std::vector<zebsim::Request>{{0xC0, 0, 0, 0, 1}}));
    EXPECT_FALSE(board().auto_transfer_running());
}

// A reader copying while the receive thread fills the other buffer gets one whole
// snapshot: every word of a snapshot carries that snapshot's number.
TEST_F(BoardTest, ReadersNeverSeeAMixOfTwoSnapshots) {
    start_boards(1);
    const ZebHandle h = open(0);
    ASSERT_NE(h, ZEB_INVALID_HANDLE);
    board().set_snapshot_counter_mode(true);
    ASSERT_EQ(ZebStartAutoTrans(h, 8), 1);
    const uint32_t first = board().snapshots_sent();
    long copies = 0;
    uint16_t highest = 0;
    const auto readers = {&ZebReadCTL, &ZebReadDI, &ZebReadDRC};
    while (board().snapshots_sent() < first + 60) {
        for (auto* read : readers) {
            Area area{};
            if (read(h, area.data()) != 1) continue;
            ++copies;
            const uint16_t number = static_cast<uint16_t>(area[0] | area[1] << 8);
            for (size_t i = 0; i < area.size(); i += 2)
                ASSERT_EQ(static_cast<uint16_t>(area[i] | area[i + 1] << 8), number) << "torn at byte " << i;
            EXPECT_GE(number, highest);  // never older than what was seen before
            highest = number;
        }
        // Thousands of copies still race the receive thread's writes, but a reader that
        // spins without a pause starves that thread on a 2-core machine running other
        // tests: a backlog of snapshots then builds up in front of the stop's answer.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_GT(copies, 100);
    EXPECT_EQ(ZebStopAutoTrans(h), 1);
}

// A waiting call reads the port itself and the receive thread takes over between
// calls: snapshots that arrive during calls, and after the last one, still reach
// the readers, and every call still gets its own answer.
TEST_F(BoardTest, SnapshotsKeepComingWhileCallsTakeThePortInTurns) {
    start_boards(1);
    const ZebHandle h = open(0);
    ASSERT_NE(h, ZEB_INVALID_HANDLE);
    board().set_snapshot_counter_mode(true);
    chip().write_word(0x100, 0xBEEF);
    ASSERT_EQ(ZebStartAutoTrans(h, 8), 1);
    const uint32_t first = board().snapshots_sent();
    long failed = 0;
    while (board().snapshots_sent() < first + 30) {
        uint16_t word = 0;
        failed += ZebReadWord(h, 0x100, &word) != 1 || word != 0xBEEF;
    }
    EXPECT_EQ(failed, 0);
    // Calls have stopped: the receive thread alone must bring the next snapshots.
    const uint32_t target = board().snapshots_sent() + 3;
    EXPECT_TRUE(eventually([&] {
        Area area{};
        return ZebReadCTL(h, area.data()) == 1 && static_cast<uint16_t>(area[0] | area[1] << 8) >= target;
    }));
    EXPECT_EQ(ZebStopAutoTrans(h), 1);
}

}  // namespace
}  // namespace zebtest

ZEBTEST_MAIN_UNDER_PRELOAD()
