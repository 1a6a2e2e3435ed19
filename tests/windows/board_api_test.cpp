// The library against emulated boards on COM ports under Wine: discovery through
// the device setup service, the Win32 serial port and the receive thread.
// Run by zeb-sim-com, which puts the boards on the ports it names in
// ZEB_SIM_BOARDS (two healthy boards, then one whose answers come one byte at a
// time, one whose answers come late, one that refuses every request, one that
// sends a snapshot before each answer and one that sends bytes that are no frame
// before each answer) and a silent port in ZEB_SIM_MUTE.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "registered_device.h"
#include "zebb610usb.h"

namespace {

using zebtest::board_entry;
using zebtest::RegisteredDevice;

constexpr size_t kHealthyBoards = 2;
enum BoardSlot : size_t {
    kSplitBoard = 2,
    kLateBoard = 3,
    kRefusingBoard = 4,
    kSnapshotFirstBoard = 5,
    kGarbageFirstBoard = 6,
};

class BoardApi : public ::testing::Test {
protected:
    void SetUp() override {
        ports_ = zebtest::ports_from_environment("ZEB_SIM_BOARDS");
        mute_ = zebtest::ports_from_environment("ZEB_SIM_MUTE");
        ASSERT_EQ(ports_.size(), 7u) << "run under zeb-sim-com with seven boards";
        ASSERT_EQ(mute_.size(), 1u);
    }
    void TearDown() override {
        for (ZebHandle h : opened_) ZebCloseHandle(h);
        devices_.clear();
    }
    // Lists the board on port slot `slot` as the next device (instance names sort in this order).
    void plug(size_t slot) { plug_port(ports_[slot]); }
    void plug_port(unsigned port) {
        const std::string instance = "ZEB" + std::to_string(1000 + devices_.size());
        devices_.push_back(std::make_unique<RegisteredDevice>(board_entry(instance, port)));
    }
    ZebHandle open(int index) {
        const ZebHandle h = ZebOpenHandle(index);
        if (h != ZEB_INVALID_HANDLE) opened_.push_back(h);
        return h;
    }
    void close(ZebHandle h) {
        EXPECT_EQ(ZebCloseHandle(h), 1);
        std::erase(opened_, h);
    }

    std::vector<unsigned> ports_;
    std::vector<unsigned> mute_;

private:
    std::vector<std::unique_ptr<RegisteredDevice>> devices_;
    std::vector<ZebHandle> opened_;
};

TEST_F(BoardApi, BoardsAreCountedAndOpenedInEnumerationOrder) {
    EXPECT_EQ(ZebCountDevice(), 0);
    for (size_t i = 0; i < kHealthyBoards; ++i) plug(i);
    EXPECT_EQ(ZebCountDevice(), 2);
    EXPECT_EQ(ZebGetLastError(), ZEB_OK);
    const ZebHandle first = open(0);
    const ZebHandle second = open(1);
    ASSERT_NE(first, ZEB_INVALID_HANDLE);
    ASSERT_NE(second, ZEB_INVALID_HANDLE);
    // The launcher numbers its boards in the order it made them.
    EXPECT_EQ(ZebBoardID(first), 0);
    EXPECT_EQ(ZebBoardID(second), 1);
    EXPECT_EQ(open(2), ZEB_INVALID_HANDLE);
    EXPECT_EQ(ZebGetLastError(), ZEB_ERR_NO_BOARD);
    EXPECT_EQ(open(-1), ZEB_INVALID_HANDLE);
    EXPECT_EQ(ZebGetLastError(), ZEB_ERR_NO_BOARD);

    EXPECT_EQ(ZebCountDevice(), 2);  // counting opens nothing: open boards count as well
    close(first);
    close(second);

    uint8_t count = 0;
    std::array<uint8_t, 4> numbers{};
    EXPECT_EQ(ZebSearchBoard(&count, numbers.data()), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(numbers, (std::array<uint8_t, 4>{0, 1, 0xFF, 0xFF}));  // each opened, asked and closed
}

TEST_F(BoardApi, AClosedPortCanBeOpenedAgain) {
    plug(0);
    for (int round = 0; round < 3; ++round) {
        const ZebHandle h = open(0);
        ASSERT_NE(h, ZEB_INVALID_HANDLE) << "round " << round;
        EXPECT_EQ(ZebBoardID(h), 0);
        close(h);
    }
}

TEST_F(BoardApi, ABoardWhosePortCannotBeOpenedReportsPortFailure) {
    plug_port(99);  // listed, but no such port in this prefix
    EXPECT_EQ(ZebCountDevice(), 1);
    EXPECT_EQ(open(0), ZEB_INVALID_HANDLE);
    EXPECT_EQ(ZebGetLastError(), ZEB_ERR_OPEN);
    uint8_t count = 0;
    std::array<uint8_t, 4> numbers{};
    ZebSearchBoard(&count, numbers.data());
    EXPECT_EQ(count, 1);
    EXPECT_EQ(numbers[0], 0x80);
}

TEST_F(BoardApi, WordsAndBlocksTravelBothWays) {
    plug(0);
    const ZebHandle h = open(0);
    ASSERT_NE(h, ZEB_INVALID_HANDLE);
    ASSERT_EQ(ZebWriteWord(h, 0x0100, 0x1234), 1);
    uint16_t value = 0;
    ASSERT_EQ(ZebReadWord(h, 0x0100, &value), 1);
    EXPECT_EQ(value, 0x1234);

    // Words 0 to 0x4FF: above them lie the chip's network registers, which keep
    // their own bits.
    std::vector<uint16_t> written(0x280), read(1024);
    for (size_t i = 0; i < written.size(); ++i) written[i] = static_cast<uint16_t>(i * 7 + 3);
    ASSERT_EQ(ZebWriteData(h, 0, static_cast<uint16_t>(written.size()), written.data()), 1);
    ASSERT_EQ(ZebReadData(h, 0, 1024, read.data()), 1);  // the longest answer: 2048 data bytes
    read.resize(written.size());
    EXPECT_EQ(read, written);
    EXPECT_EQ(ZebGetLastError(), ZEB_OK);

    // Arguments are still checked before anything is sent.
    EXPECT_EQ(ZebReadWord(h, 0xF03, &value), 0);
    EXPECT_EQ(ZebGetLastError(), ZEB_ERR_ARGUMENT);
    EXPECT_EQ(ZebReadData(h, 2, 1024, read.data()), 0);
    EXPECT_EQ(ZebGetLastError(), ZEB_ERR_ARGUMENT);
}

TEST_F(BoardApi, ManyCallsInARowAllSucceed) {
    plug(0);
    const ZebHandle h = open(0);
    ASSERT_NE(h, ZEB_INVALID_HANDLE);
    int failed = 0;
    for (uint16_t i = 0; i < 500; ++i) {
        uint16_t value = 0;
        failed += ZebWriteWord(h, 0x0200, i) != 1;
        failed += ZebReadWord(h, 0x0200, &value) != 1 || value != i;
    }
    EXPECT_EQ(failed, 0);
}

TEST_F(BoardApi, AnswersArrivingInPiecesAreAssembled) {
    plug(kSplitBoard);
    const ZebHandle h = open(0);
    ASSERT_NE(h, ZEB_INVALID_HANDLE);
    EXPECT_EQ(ZebWriteWord(h, 0x0010, 0xBEEF), 1);
    uint16_t value = 0;
    EXPECT_EQ(ZebReadWord(h, 0x0010, &value), 1);
    EXPECT_EQ(value, 0xBEEF);
}

// A call first reads as many bytes as its whole answer has: what comes before the
// answer ends that read early, and a refusal is shorter than the answer.
TEST_F(BoardApi, AnswersAfterOtherBytesOrShorterThanExpectedAreJudgedRight) {
    struct Case {
        BoardSlot slot;
        bool carried_out;
    };
    const Case cases[] = {{kSnapshotFirstBoard, true}, {kGarbageFirstBoard, true}, {kRefusingBoard, false}};
    const std::vector<uint16_t> stored{0x1111, 0x2222, 0x3333, 0x4444};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].slot);
        plug(cases[i].slot);
        const ZebHandle h = open(static_cast<int>(i));
        ASSERT_NE(h, ZEB_INVALID_HANDLE);
        const int32_t expected = cases[i].carried_out ? 1 : 0;
        EXPECT_EQ(ZebWriteData(h, 0x40, 4, stored.data()), expected);
        uint16_t value = 0x7777;
        std::vector<uint16_t> block(4, 0x7777);
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(ZebReadWord(h, 0x42, &value), expected);
            EXPECT_EQ(ZebGetLastError(), cases[i].carried_out ? ZEB_OK : ZEB_ERR_NO_ANSWER);
            EXPECT_EQ(ZebReadData(h, 0x40, 4, block.data()), expected);
            EXPECT_EQ(ZebGetLastError(), cases[i].carried_out ? ZEB_OK : ZEB_ERR_NO_ANSWER);
        }
        // A buffer is written only by the answer that confirms its call.
        EXPECT_EQ(value, cases[i].carried_out ? 0x2222 : 0x7777);
        EXPECT_EQ(block, cases[i].carried_out ? stored : std::vector<uint16_t>(4, 0x7777));
        close(h);
    }
}

TEST_F(BoardApi, ASilentBoardFailsEachCallAndTheHandleStaysUsable) {
    plug_port(mute_[0]);
    const ZebHandle h = open(0);
    ASSERT_NE(h, ZEB_INVALID_HANDLE);
    uint16_t value = 0x5555;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ZebReadWord(h, 0, &value), 0);
        EXPECT_EQ(ZebGetLastError(), ZEB_ERR_NO_ANSWER);
    }
    EXPECT_EQ(value, 0x5555);
    EXPECT_EQ(ZebBoardID(h), 0xFFFF);
    close(h);
}

TEST_F(BoardApi, LateAnswersNeverReachAReturnedCall) {
    plug(kLateBoard);
    const ZebHandle h = open(0);
    ASSERT_NE(h, ZEB_INVALID_HANDLE);
    // The board carries every request out but answers about 30 ms late. A call
    // that has given up by then must not see its buffer written afterwards; a
    // call that looked late enough to find the answer waiting gets the board's data.
    const std::vector<uint16_t> stored{0x1111, 0x2222, 0x3333, 0x4444};
    ZebWriteData(h, 0x40, 4, stored.data());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int i = 0; i < 3; ++i) {
        std::vector<uint16_t> block(4, 0x7777);
        const int32_t result = ZebReadData(h, 0x40, 4, block.data());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (result == 0) {
            EXPECT_EQ(ZebGetLastError(), ZEB_ERR_NO_ANSWER);
            EXPECT_EQ(block, std::vector<uint16_t>(4, 0x7777)) << "call " << i;
        } else {
            EXPECT_EQ(block, stored) << "call " << i;
        }
    }
}

TEST_F(BoardApi, AutomaticTransferDeliversSnapshots) {
    plug(0);
    const ZebHandle h = open(0);
    ASSERT_NE(h, ZEB_INVALID_HANDLE);
    std::array<uint16_t, 64> control{};
    for (size_t i = 0; i < control.size(); ++i) control[i] = static_cast<uint16_t>(0xC000 + i);
    ASSERT_EQ(ZebWriteData(h, 0, 64, control.data()), 1);
    std::array<uint8_t, 128> area{};
    EXPECT_EQ(ZebReadCTL(h, area.data()), 0);
    EXPECT_EQ(ZebGetLastError(), ZEB_ERR_AUTO_STOPPED);

    ASSERT_EQ(ZebStartAutoTrans(h, 8), 1);
    EXPECT_EQ(ZebStartAutoTrans(h, 8), 0);
    EXPECT_EQ(ZebGetLastError(), ZEB_ERR_AUTO_RUNNING);
    // Requests keep working while snapshots arrive.
    uint16_t value = 0;
    EXPECT_EQ(ZebReadWord(h, 0x0002, &value), 1);
    EXPECT_EQ(value, 0xC001);
    bool got = false;
    for (int i = 0; i < 400 && !got; ++i) {
        got = ZebReadCTL(h, area.data()) == 1;
        if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(got) << "no snapshot within 2 s";
    EXPECT_EQ(std::memcmp(area.data(), control.data(), area.size()), 0);

    ASSERT_EQ(ZebStopAutoTrans(h), 1);
    EXPECT_EQ(ZebReadDI(h, area.data()), 0);
    EXPECT_EQ(ZebGetLastError(), ZEB_ERR_AUTO_STOPPED);
    // Closing stops a running transfer first.
    ASSERT_EQ(ZebStartAutoTrans(h, 8), 1);
    close(h);
    EXPECT_EQ(ZebGetLastError(), ZEB_OK);
}

}  // namespace
