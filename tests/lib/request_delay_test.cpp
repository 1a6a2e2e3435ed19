// A caller that loses its core while it sends a request: the board still gets its
// 20 ms from the moment the request is out. The test program's own write() stands in
// for the C library's (the board library's calls bind to it), and holds back the
// calling thread's writes while that thread asks for it.
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "board_fixture.h"

namespace {

thread_local std::chrono::milliseconds t_stall_before_write{0};

}  // namespace

extern "C" ssize_t write(int fd, const void* bytes, size_t count) {
    using WriteFunction = ssize_t (*)(int, const void*, size_t);
    static const auto next_write = reinterpret_cast<WriteFunction>(::dlsym(RTLD_NEXT, "write"));
    if (t_stall_before_write.count() > 0) std::this_thread::sleep_for(t_stall_before_write);
    return next_write(fd, bytes, count);
}

namespace zebtest {
namespace {

// One stall per kind of call: before the fix the request left after the wait had
// passed, and each call failed with 6 against a healthy board.
TEST_F(BoardTest, CallStalledBeforeItsRequestStillGetsTheAnswer) {
    start_boards(1);
    const ZebHandle h = open(0);
    ASSERT_NE(h, ZEB_INVALID_HANDLE);
    chip().write_word(0x0100, 0xBEEF);
    uint16_t first = 0;
    ASSERT_EQ(ZebReadWord(h, 0x0100, &first), 1);  // whatever a new handle sends first is done
    board().take_requests();
    struct Case {
        const char* name;
        std::chrono::milliseconds stall;
    };
    for (const Case c : {Case{"at the limit", std::chrono::milliseconds(20)},
                         Case{"well past it", std::chrono::milliseconds(60)}}) {
        SCOPED_TRACE(c.name);
        uint16_t value = 0;
        t_stall_before_write = c.stall;
        const int32_t read = ZebReadWord(h, 0x0100, &value);
        const int32_t read_error = ZebGetLastError();
        const int32_t wrote = ZebWriteWord(h, 0x0102, 0x1234);
        const int32_t write_error = ZebGetLastError();
        uint16_t block[4] = {};
        const int32_t block_read = ZebReadData(h, 0x0100, 4, block);
        const int32_t block_error = ZebGetLastError();
        t_stall_before_write = std::chrono::milliseconds(0);
        EXPECT_EQ(read, 1) << "last error " << read_error;
        EXPECT_EQ(value, 0xBEEF);
        EXPECT_EQ(wrote, 1) << "last error " << write_error;
        EXPECT_EQ(chip().read_word(0x0102), 0x1234);
        EXPECT_EQ(block_read, 1) << "last error " << block_error;
        EXPECT_EQ(block[0], 0xBEEF);
        EXPECT_EQ(block[1], 0x1234);
    }
    // Only the calls' own requests went out: none of them needed a resync.
    std::vector<std::pair<uint8_t, uint16_t>> sent;
    for (const auto& r : board().take_requests()) sent.emplace_back(r.command, r.address);
    const std::vector<std::pair<uint8_t, uint16_t>> own{{0x01, 0x0100}, {0x11, 0x0102}, {0x21, 0x0100},
                                                        {0x01, 0x0100}, {0x11, 0x0102}, {0x21, 0x0100}};
    EXPECT_EQ(sent, own);
}

}  // namespace
}  // namespace zebtest

ZEBTEST_MAIN_UNDER_PRELOAD()
