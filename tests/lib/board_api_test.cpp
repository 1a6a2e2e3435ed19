// The Zeb functions against emulated boards: discovery, opening, argument tests,
// word and block transfers, faults on the link, unplugging and closing.
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "frame_link.h"

#if defined(__SANITIZE_THREAD__)
#define ZEB_TEST_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZEB_TEST_UNDER_TSAN 1
#endif
#endif
#ifndef ZEB_TEST_UNDER_TSAN
#define ZEB_TEST_UNDER_TSAN 0
#endif

namespace zebtest {
namespace {

TEST_F(BoardTest, CountAndSearchFollowTheAttachedBoards) {
    struct Case {
        int boards;
        int32_t count;
        uint8_t search_count;
        std::array<uint8_t, 4> numbers;
    };
    // Board numbers are 3, 1, 2, 0, 3 for boards 0..4.
    const Case cases[] = {
        {0, 0, 0, {0xFF, 0xFF, 0xFF, 0xFF}},
        {1, 1, 1, {3, 0xFF, 0xFF, 0xFF}},
        {2, 2, 2, {3, 1, 0xFF, 0xFF}},
        {5, -1, 0xFF, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.boards);
        start_boards(c.boards, {.board_numbers = {3, 1, 2, 0, 3}});
        EXPECT_EQ(ZebCountDevice(), c.count);
        EXPECT_EQ(ZebGetLastError(), 0);
        uint8_t count = 0x55;
        std::array<uint8_t, 4> numbers{};
        EXPECT_EQ(ZebSearchBoard(&count, numbers.data()), 0);
        EXPECT_EQ(ZebGetLastError(), 0);
        EXPECT_EQ(count, c.search_count);
        EXPECT_EQ(numbers, c.numbers);
        count = 0x55;
        EXPECT_EQ(ZebSearchBoard(&count, nullptr), 0);  // the count alone
        EXPECT_EQ(count, c.search_count);
        TearDown();
    }
}

TEST_F(BoardTest, OpenByIndexAndRefuseASecondOpen) {
    start_boards(2, {.board_numbers = {2, 1}});
    const ZebHandle first = open(0);
    ASSERT_NE(first, ZEB_INVALID_HANDLE);
    EXPECT_EQ(ZebGetLastError(), 0);
    const ZebHandle second = open(1);
    ASSERT_NE(second, ZEB_INVALID_HANDLE);
    EXPECT_EQ(ZebBoardID(first), 2);
    EXPECT_EQ(ZebBoardID(second), 1);
    EXPECT_EQ(ZebGetLastError(), 0);

    EXPECT_EQ(open(0), ZEB_INVALID_HANDLE);  // held by `first`
    EXPECT_EQ(ZebGetLastError(), 2);
    for (int index : {2, -1, 1000}) {
        EXPECT_EQ(open(index), ZEB_INVALID_HANDLE) << index;
        EXPECT_EQ(ZebGetLastError(), 1) << index;
    }

    // A board held open is still counted, and searching reports it as busy.
    EXPECT_EQ(ZebCountDevice(), 2);
    uint8_t count = 0;
    std::array<uint8_t, 4> numbers{};
    ZebSearchBoard(&count, numbers.data());
    EXPECT_EQ(numbers, (std::array<uint8_t, 4>{0x80, 0x80, 0xFF, 0xFF}));

    // After closing, the board opens again.
    EXPECT_EQ(ZebCloseHandle(first), 1);
    forget(first);
    EXPECT_NE(open(0), ZEB_INVALID_HANDLE);
}

TEST_F(BoardTest, BadArgumentsAreRefusedWithoutTraffic) {
    start_boards(1);
    const ZebHandle h = open(0);
    ASSERT_NE(h, ZEB_INVALID_HANDLE);
    const ZebHandle closed = open(0) == ZEB_INVALID_HANDLE ? 0x7777 : 0;  // a value never handed out
    uint16_t value = 0;
    uint16_t block[1024] = {};
    uint8_t area[128];
    struct Case {
        const char* name;
        std::function<int32_t()> call;
        int32_t failure;
    };
    std::vector<Case> cases = {
        {"read word 0xF04", [&] { return ZebReadWord(h, 0xF04, &value); }, 0},
        {"read word 0xF03", [&] { return ZebReadWord(h, 0xF03, &value); }, 0},
        {"read word 1", [&] { return ZebReadWord(h, 1, &value); }, 0},
        {"read word no pointer", [&] { return ZebReadWord(h, 0, nullptr); }, 0},
        {"write word 0xF04", [&] { return ZebWriteWord(h, 0xF04, 1); }, 0},
        {"write word odd", [&] { return ZebWriteWord(h, 0x11, 1); }, 0},
        {"read data 1024 at 2", [&] { return ZebReadData(h, 2, 1024, block); }, 0},
        {"read data 0 words", [&] { return ZebReadData(h, 0, 0, block); }, 0},
        {"read data odd", [&] { return ZebReadData(h, 1, 1, block); }, 0},
        {"read data no pointer", [&] { return ZebReadData(h, 0, 1, nullptr); }, 0},
        {"read data count wraps", [&] { return ZebReadData(h, 0, 0x8000, block); }, 0},
        {"write data past 0x800", [&] { return ZebWriteData(h, 0x7FE, 2, block); }, 0},
        {"write data no pointer", [&] { return ZebWriteData(h, 0, 1, nullptr); }, 0},
        {"start period 7", [&] { return ZebStartAutoTrans(h, 7); }, 0},
        {"start period 801", [&] { return ZebStartAutoTrans(h, 801); }, 0},
        {"read CTL no buffer", [&] { return ZebReadCTL(h, nullptr); }, 0},
        {"search no count", [&] { return ZebSearchBoard(nullptr, nullptr); }, 0},
    };
    // Every function that takes a handle refuses 0, -1 and values that are not open handles.
    std::vector<Case> handle_cases;
    for (ZebHandle bad : {ZebHandle{0}, ZEB_INVALID_HANDLE, ZebHandle{0x1234}, h + 8, closed}) {
        handle_cases.push_back({"close", [=] { return ZebCloseHandle(bad); }, 0});
        handle_cases.push_back({"board id", [=] { return int32_t{ZebBoardID(bad)}; }, 0xFFFF});
        handle_cases.push_back({"read word", [=, &value] { return ZebReadWord(bad, 0, &value); }, 0});
        handle_cases.push_back({"write word", [=] { return ZebWriteWord(bad, 0, 0); }, 0});
        handle_cases.push_back({"read data", [=, &block] { return ZebReadData(bad, 0, 1, block); }, 0});
        handle_cases.push_back({"write data", [=, &block] { return ZebWriteData(bad, 0, 1, block); }, 0});
        handle_cases.push_back({"start", [=] { return ZebStartAutoTrans(bad, 100); }, 0});
        handle_cases.push_back({"stop", [=] { return ZebStopAutoTrans(bad); }, 0});
        handle_cases.push_back({"CTL", [=, &area] { return ZebReadCTL(bad, area); }, 0});
        handle_cases.push_back({"DI", [=, &area] { return ZebReadDI(bad, area); }, 0});
        handle_cases.push_back({"DRC", [=, &area] { return ZebReadDRC(bad, area); }, 0});
    }
    cases.insert(cases.end(), handle_cases.begin(), handle_cases.end());
    const size_t before = board().request_count();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZebGetVersion();  // last error 0 before each case
        EXPECT_EQ(c.call(), c.failure);
        EXPECT_EQ(ZebGetLastError(), 4);
    }
    EXPECT_EQ(board().request_count(), before);
    // The limits themselves are accepted.
    EXPECT_EQ(ZebReadWord(h, 0xF02, &value), 1);
    EXPECT_EQ(ZebReadData(h, 0, 1024, block), 1);
}

TEST_F(BoardTest, WordsAndBlocksReachTheChip) {
    start_boards(1);
    const ZebHandle h = open(0);
    ASSERT_NE(h, ZEB_INVALID_HANDLE);

    EXPECT_EQ(ZebWriteWord(h, 0x0F00, 0x1234), 1);
    EXPECT_EQ(chip().read_word(0x0F00), 0x1234);
    chip().write_word(0x0100, 0xBEEF);
    uint16_t value = 0;
    EXPECT_EQ(ZebReadWord(h, 0x0100, &value), 1);
    EXPECT_EQ(value, 0xBEEF);
    EXPECT_EQ(ZebGetLastError(), 0);

    std::vector<uint16_t> block(1024);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint16_t>(0x1000 + i * 7);
    EXPECT_EQ(ZebWriteData(h, 0, 1024, block.data()), 1);
    for (size_t i : {0, 1, 0x200, 1023}) EXPECT_EQ(chip().read_word(static_cast<uint16_t>(i * 2)), block[i]);

    chip().write_word(0x07FE, 0xCAFE);
    std::vector<uint16_t> back(1024);
    EXPECT_EQ(ZebReadData(h, 0, 1024, back.data()), 1);
    block[1023] = 0xCAFE;
    EXPECT_EQ(back, block);

    // A short block in the middle touches only its own words.
    std::vector<uint16_t> two(4, 0xEEEE);
    EXPECT_EQ(ZebReadData(h, 0x10, 2, two.data()), 1);
    EXPECT_EQ(two, (std::vector<uint16_t>{block[8], block[9], 0xEEEE, 0xEEEE}));

    const auto requests = board().take_requests();
    ASSERT_GE(requests.size(), 5u);
    EXPECT_EQ(requests.back(), (zebsim::Request{0x21, 4, 0x10, 4, 1}));
}

TEST_F(BoardTest, FaultsOnTheLinkFailOrPassAsTheyShould) {
    start_boards(1);
    const ZebHandle h = open(0);
    ASSERT_NE(h, ZEB_INVALID_HANDLE);
    chip().write_word(0x0200, 0x4321);
    struct Case {
        Fault fault;
        bool succeeds;
        bool answer_lost;  // the library gives a lost answer up after 100 ms
    };
    const Case cases[] = {
        {Fault::NoAnswer, false, true},         {Fault::BadStatus, false, false},
        {Fault::ExtraDataByte, false, false},   {Fault::BadEndByte, false, true},
        {Fault::SplitAnswer, true, false},      {Fault::LeadingGarbage, true, false},
        {Fault::UnknownFrameFirst, true, false}, {Fault::StraySnapshot, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(zebsim::fault_name(c.fault));
        board().inject_fault(c.fault);
        uint16_t value = 0x5555;
        EXPECT_EQ(ZebReadWord(h, 0x0200, &value), c.succeeds ? 1 : 0);
        EXPECT_EQ(ZebGetLastError(), c.succeeds ? 0 : 6);
        EXPECT_EQ(value, c.succeeds ? 0x4321 : 0x5555);  // written only by a confirmed answer
        // The link is usable again (at once, or once a lost answer is given up).
        if (c.answer_lost) std::this_thread::sleep_for(std::chrono::milliseconds(120));
        value = 0;
        EXPECT_EQ(ZebReadWord(h, 0x0200, &value), 1);
        EXPECT_EQ(value, 0x4321);
    }
}

TEST_F(BoardTest, SilentBoardCostsTwentyMilliseconds) {
    start_boards(1);
    const ZebHandle h = open(0);
    ASSERT_NE(h, ZEB_INVALID_HANDLE);
    uint16_t value = 0;
    ASSERT_EQ(ZebReadWord(h, 0, &value), 1);  // past the open's resyncs: the link is in step
    board().take_requests();
    board().inject_fault(Fault::NoAnswer, -1);
    const auto took = timed([&] { EXPECT_EQ(ZebReadWord(h, 0, &value), 0); });
    EXPECT_EQ(ZebGetLastError(), 6);
    EXPECT_GE(took.count(), 20);
    EXPECT_LT(took.count(), 1000);  // generous: only a hang would break it
    EXPECT_EQ(ZebBoardID(h), 0xFFFF);
    EXPECT_EQ(ZebGetLastError(), 6);
    // Each later call waits for its resync only, and sends nothing else.
    for (int i = 0; i < 3; ++i) {
        const auto again = timed([&] { EXPECT_EQ(ZebWriteWord(h, 0x10, 1), 0); });
        EXPECT_EQ(ZebGetLastError(), 6);
        EXPECT_GE(again.count(), 20);
        EXPECT_LT(again.count(), 1000);
    }
    const auto requests = board().take_requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].command, 0x01);
    std::set<uint16_t> counts;
    for (size_t i = 1; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].command, 0x21) << i;
        EXPECT_EQ(requests[i].address, 0) << i;
        counts.insert(requests[i].value);
    }
    EXPECT_EQ(counts.size(), 4u);  // a new count for each resync still owed
}

// An earlier program gave up on a request and ended without closing; its answer was
// still on its way and arrives right after this program's first request. A new handle
// must not take it for the answer to its own first call, whatever its shape: a word
// read, or a one-word block read at 000h (what another program's resync looks like).
TEST_F(BoardTest, NewHandleNeverTakesAnAnswerOwedToAnEarlierProgram) {
#if ZEB_TEST_UNDER_TSAN
    GTEST_SKIP() << "ThreadSanitizer cannot start threads in a child forked from a threaded process";
#endif
    start_boards(1);
    for (uint16_t a = 0; a < 0x400; a += 2) chip().write_word(a, static_cast<uint16_t>(a ^ 0x5A5A));
    struct Case {
        const char* name;
        bool block;  // the earlier program's request: a one-word block read at 000h, or a word read
    };
    for (const Case c : {Case{"word read at 100h", false}, Case{"one-word block read at 000h", true}}) {
        SCOPED_TRACE(c.name);
        int ready[2], go[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(go), 0);
        const pid_t child = fork();
        if (child == 0) {
            // The earlier program: in step after one call, then the call whose answer is
            // held back, and an end without ZebCloseHandle.
            const ZebHandle h = ZebOpenHandle(0);
            uint16_t value = 0;
            if (h == ZEB_INVALID_HANDLE || ZebReadWord(h, 0x300, &value) != 1) _exit(2);
            char byte = 1;
            if (write(ready[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1) _exit(3);
            const int32_t result = c.block ? ZebReadData(h, 0x000, 1, &value) : ZebReadWord(h, 0x100, &value);
            _exit(result == 0 && ZebGetLastError() == 6 ? 0 : 4);
        }
        // Only the child writes to `ready` and reads `go`: a child that dies gives an end of file, not a hang.
        close(ready[1]);
        close(go[0]);
        char byte = 0;
        const ssize_t got = read(ready[0], &byte, 1);
        if (got != 1) {
            close(ready[0]);
            close(go[1]);
            waitpid(child, nullptr, 0);
        }
        ASSERT_EQ(got, 1) << "the earlier program ended before it was in step";
        board().inject_fault(Fault::HeldAnswer);
        ASSERT_EQ(write(go[1], &byte, 1), 1);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        for (int fd : {ready[0], go[1]}) close(fd);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "earlier program: status " << status;

        const ZebHandle h = open(0);
        ASSERT_NE(h, ZEB_INVALID_HANDLE);
        uint16_t value = 0xEEEE;
        const int32_t result = c.block ? ZebReadData(h, 0x200, 1, &value) : ZebReadWord(h, 0x200, &value);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(ZebGetLastError(), 0);
        EXPECT_EQ(value, 0x200 ^ 0x5A5A) << "the earlier program's answer held " << std::hex
                                         << (c.block ? 0x000 ^ 0x5A5A : 0x100 ^ 0x5A5A);
        // The first call opened with two resyncs of different counts from the opening pool.
        const auto requests = board().take_requests();
        ASSERT_GE(requests.size(), 3u);
        const auto& first = requests[requests.size() - 3];
        const auto& second = requests[requests.size() - 2];
        for (const auto* resync : {&first, &second}) {
            EXPECT_EQ(resync->command, 0x21);
            EXPECT_EQ(resync->address, 0);
            EXPECT_TRUE(zeb::is_opening_resync_count(resync->value)) << resync->value;
        }
        EXPECT_NE(first.value, second.value);
        ZebCloseHandle(h);
        forget(h);
    }
}

// One call as a user makes it, judged by what the chip holds the moment it returns.
struct Attempt {
    int32_t result = 0;
    int32_t error = 0;
    std::vector<uint16_t> buffer;  // read: what the call delivered; write: what it wrote
    bool right = false;            // confirmed and true to the chip, or failed with 6
};

Attempt attempt(ZebHandle h, zebsim::Chip& chip, bool write, uint16_t address, uint16_t words, uint16_t seed) {
    Attempt a;
    const size_t count = words == 0 ? 1 : words;
    a.buffer.assign(count, 0xEEEE);
    if (write) {
        for (size_t i = 0; i < count; ++i) a.buffer[i] = static_cast<uint16_t>(seed + i);
        a.result = words == 0 ? ZebWriteWord(h, address, seed) : ZebWriteData(h, address, words, a.buffer.data());
    } else {
        a.result = words == 0 ? ZebReadWord(h, address, a.buffer.data())
                              : ZebReadData(h, address, words, a.buffer.data());
    }
    a.error = ZebGetLastError();
    std::vector<uint16_t> held(count);
    for (size_t i = 0; i < count; ++i) held[i] = chip.read_word(static_cast<uint16_t>(address + 2 * i));
    if (a.result == 1)
        a.right = held == a.buffer;
    else
        a.right = a.error == 6 && (write || a.buffer == std::vector<uint16_t>(count, 0xEEEE));
    return a;
}

// A call answered 25 to 500 ms late, then at once a call of the same kind at another
// address. The late answer must never confirm the second call: it returns its own
// value (a write: the chip holds it when the call returns) or fails with 6. When the
// board refuses the second request, that call must fail: its only confirmation could
// be the first call's late answer.
TEST_F(BoardTest, LateAnswerNeverConfirmsTheNextCall) {
    start_boards(1);
    const ZebHandle h = open(0);
    ASSERT_NE(h, ZEB_INVALID_HANDLE);
    constexpr uint16_t kFirst = 0x100;
    constexpr uint16_t kNext = 0x200;
    for (uint16_t a = 0; a < 0x400; a += 2) chip().write_word(a, static_cast<uint16_t>(a ^ 0x5A5A));
    struct Kind {
        const char* name;
        bool write;
        uint16_t first_words;  // 0: a word call
        uint16_t next_words;
    };
    const Kind kinds[] = {
        {"word read", false, 0, 0},
        {"word write", true, 0, 0},
        {"block read", false, 4, 6},
        {"block read of the same count", false, 4, 4},
        {"block write", true, 4, 4},
    };
    int next_confirmed = 0;
    uint16_t seed = 0x1000;
    for (const Kind& kind : kinds) {
        for (const int late_ms : {25, 45, 80, 150, 300, 500}) {
            for (const bool refused : {false, true}) {
                SCOPED_TRACE(testing::Message() << kind.name << ", " << late_ms << " ms late"
                                                << (refused ? ", next refused" : ""));
                board().set_late_delay(std::chrono::milliseconds(late_ms));
                board().inject_fault(Fault::LateAnswer);
                if (refused) board().inject_fault_at(Fault::BadStatus, kNext);
                const Attempt first = attempt(h, chip(), kind.write, kFirst, kind.first_words, seed += 0x10);
                const Attempt next = attempt(h, chip(), kind.write, kNext, kind.next_words, seed += 0x10);
                EXPECT_TRUE(first.right) << "first call: result " << first.result << ", error " << first.error;
                EXPECT_TRUE(next.right) << "next call: result " << next.result << ", error " << next.error;
                if (refused) {
                    EXPECT_EQ(next.result, 0);
                }
                next_confirmed += next.result;

                // The late answer arrives meanwhile; it reaches no buffer of a call that returned.
                std::this_thread::sleep_for(std::chrono::milliseconds(late_ms + 30));
                if (!kind.write && first.result == 0) {
                    EXPECT_EQ(first.buffer, std::vector<uint16_t>(first.buffer.size(), 0xEEEE));
                }
                board().clear_faults();  // a refusal meant for a request that never went out
                bool recovered = false;
                for (int i = 0; i < 5 && !recovered; ++i) {
                    const Attempt again = attempt(h, chip(), kind.write, kNext, kind.next_words, seed += 0x10);
                    EXPECT_TRUE(again.right);
                    recovered = again.result == 1;
                }
                EXPECT_TRUE(recovered);
            }
        }
    }
    std::printf("follow-up calls confirmed with their own answers: %d of %zu\n", next_confirmed,
                std::size(kinds) * 6);
}

TEST_F(BoardTest, ReadDataNeverStoresMoreThanAskedFor) {
    start_boards(1);
    const ZebHandle h = open(0);
    ASSERT_NE(h, ZEB_INVALID_HANDLE);
    // An exact-size heap buffer: AddressSanitizer would catch a store past it.
    auto buffer = std::make_unique<uint16_t[]>(2);
    buffer[0] = buffer[1] = 0xEEEE;
    board().inject_fault(Fault::ExtraDataByte);
    EXPECT_EQ(ZebReadData(h, 0x20, 2, buffer.get()), 0);
    EXPECT_EQ(ZebGetLastError(), 6);
    EXPECT_EQ(buffer[0], 0xEEEE);
}

TEST_F(BoardTest, UnpluggedBoardFailsCallsUntilClosed) {
    start_boards(1);
    const ZebHandle h = open(0);
    ASSERT_NE(h, ZEB_INVALID_HANDLE);
    uint16_t value = 0;
    ASSERT_EQ(ZebReadWord(h, 0, &value), 1);
    bed().unplug(0);
    // Calls fail; once the loss is seen they fail at once instead of waiting.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(ZebReadWord(h, 0, &value), 0);
        EXPECT_EQ(ZebGetLastError(), 6);
    }
    const auto took = timed([&] { EXPECT_EQ(ZebWriteWord(h, 0, 1), 0); });
    EXPECT_LT(took.count(), 20);
    EXPECT_EQ(ZebCountDevice(), 0);
    const auto closing = timed([&] { EXPECT_EQ(ZebCloseHandle(h), 1); });
    forget(h);
    EXPECT_LT(closing.count(), 2000);
    EXPECT_EQ(ZebReadWord(h, 0, &value), 0);
    EXPECT_EQ(ZebGetLastError(), 4);
}

TEST_F(BoardTest, CloseKeepsTheLastErrorAndInvalidatesTheHandle) {
    start_boards(1);
    const ZebHandle h = open(0);
    ASSERT_NE(h, ZEB_INVALID_HANDLE);
    uint16_t value = 0;
    EXPECT_EQ(ZebReadWord(h, 1, &value), 0);  // leaves last error 4
    EXPECT_EQ(ZebCloseHandle(h), 1);
    forget(h);
    EXPECT_EQ(ZebGetLastError(), 4);
    EXPECT_EQ(ZebCloseHandle(h), 0);  // a closed handle is no handle
    EXPECT_EQ(ZebGetLastError(), 4);
}

// Calls on one handle from several threads take turns: each gets its own answer
// (before, they shared the link's one pending request, and both could hang).
TEST_F(BoardTest, CallsOnOneHandleFromTwoThreadsTakeTurns) {
    start_boards(1);
    const ZebHandle h = open(0);
    ASSERT_NE(h, ZEB_INVALID_HANDLE);
    chip().write_word(0x0100, 0x1111);
    std::vector<uint16_t> block(64);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint16_t>(0x2000 + i);
    for (size_t i = 0; i < block.size(); ++i) chip().write_word(static_cast<uint16_t>(0x200 + 2 * i), block[i]);
    std::atomic<int> wrong{0};
    auto words = [&] {
        for (int i = 0; i < 300; ++i) {
            uint16_t value = 0;
            if (ZebReadWord(h, 0x0100, &value) != 1 || value != 0x1111) ++wrong;
        }
    };
    auto blocks = [&] {
        for (int i = 0; i < 300; ++i) {
            std::vector<uint16_t> back(block.size());
            if (ZebReadData(h, 0x200, static_cast<uint16_t>(back.size()), back.data()) != 1 || back != block) ++wrong;
        }
    };
    std::thread other(blocks);
    words();
    other.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(BoardTest, OpeningDropsDtrAndRts) {
    start_boards(1);
    bed().attach_modem_lines(0);
    ASSERT_EQ(bed().modem_lines(0) & (TIOCM_DTR | TIOCM_RTS), TIOCM_DTR | TIOCM_RTS);
    const ZebHandle h = open(0);
    ASSERT_NE(h, ZEB_INVALID_HANDLE);
    EXPECT_EQ(bed().modem_lines(0) & (TIOCM_DTR | TIOCM_RTS), 0);
    uint16_t value = 0;
    EXPECT_EQ(ZebReadWord(h, 0xF02, &value), 1);  // the line works with the handler in between
}

}  // namespace
}  // namespace zebtest

ZEBTEST_MAIN_UNDER_PRELOAD()
