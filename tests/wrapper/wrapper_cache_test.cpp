// The wrapper's word cache against the emulated board, judged by what really
// crosses the link.
#include <dlfcn.h>

#include <string>
#include <thread>

#include "../lib/board_fixture.h"

namespace zebtest {
namespace {

// The wrapper, loaded fresh for each test so its cache starts empty.
class WrapperTest : public BoardTest {
protected:
    void SetUp() override {
        module_ = dlopen(ZEB_BIN_DIR "/libUSB_TQ610.so", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module_, nullptr) << dlerror();
        read_word = get<decltype(&ZebReadWord)>("ZebReadWord");
        write_word = get<decltype(&ZebWriteWord)>("ZebWriteWord");
        write_data = get<decltype(&ZebWriteData)>("ZebWriteData");
        last_error = get<decltype(&ZebGetLastError)>("ZebGetLastError");
        open_handle = get<decltype(&ZebOpenHandle)>("ZebOpenHandle");
        close_handle = get<decltype(&ZebCloseHandle)>("ZebCloseHandle");
    }
    void TearDown() override {
        if (handle_ != 0) close_handle(handle_);
        BoardTest::TearDown();
        if (module_) dlclose(module_);
    }
    template <class F>
    F get(const char* name) {
        return reinterpret_cast<F>(dlsym(module_, name));
    }
    ZebHandle open_board() {
        handle_ = open_handle(0);
        return handle_;
    }

    decltype(&ZebReadWord) read_word = nullptr;
    decltype(&ZebWriteWord) write_word = nullptr;
    decltype(&ZebWriteData) write_data = nullptr;
    decltype(&ZebGetLastError) last_error = nullptr;
    decltype(&ZebOpenHandle) open_handle = nullptr;
    decltype(&ZebCloseHandle) close_handle = nullptr;

private:
    void* module_ = nullptr;
    ZebHandle handle_ = 0;
};

const zebsim::Request kCacheRefresh{0x21, 4, 0x000, 0x800, 1};

TEST_F(WrapperTest, AddressZeroRefreshesTheCacheInOneBlockRead) {
    start_boards(1);
    const ZebHandle h = open_board();
    ASSERT_NE(h, ZEB_INVALID_HANDLE);
    for (uint16_t a = 0; a < 0x800; a += 2) chip().write_word(a, static_cast<uint16_t>(0x8000 | a));

    uint16_t value = 0xFFFF;
    EXPECT_EQ(read_word(h, 0x20, &value), 1);  // before any refresh: the empty cache
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(board().take_requests().empty());

    EXPECT_EQ(read_word(h, 0, &value), 1);
    EXPECT_EQ(value, 0x8000);
    for (uint32_t a : {0x10u, 0x20u, 0x580u, 0x7FEu}) {
        EXPECT_EQ(read_word(h, a, &value), 1);
        EXPECT_EQ(value, 0x8000 | a);
    }
    EXPECT_EQ(after_opening_resyncs(board().take_requests()), std::vector<zebsim::Request>{kCacheRefresh});

    // A write reaches the board but not the cache, until address 0 is read again.
    EXPECT_EQ(write_word(h, 0x10, 0x1234), 1);
    EXPECT_EQ(chip().read_word(0x10), 0x1234);
    EXPECT_EQ(read_word(h, 0x10, &value), 1);
    EXPECT_EQ(value, 0x8010);
    EXPECT_EQ(read_word(h, 0, &value), 1);
    EXPECT_EQ(read_word(h, 0x10, &value), 1);
    EXPECT_EQ(value, 0x1234);

    // Outside the cache the library answers (or refuses) itself.
    chip().write_word(0xF00, 0x0F0F);
    EXPECT_EQ(read_word(h, 0xF00, &value), 1);
    EXPECT_EQ(value, 0x0F0F);
    EXPECT_EQ(read_word(h, 0x11, &value), 0);
    EXPECT_EQ(last_error(), 4);
}

TEST_F(WrapperTest, BlockWritesGoThroughToTheBoard) {
    start_boards(1);
    const ZebHandle h = open_board();
    ASSERT_NE(h, ZEB_INVALID_HANDLE);
    const uint16_t words[] = {0x1122, 0x3344};
    EXPECT_EQ(write_data(h, 0x40, 2, words), 1);
    EXPECT_EQ(chip().read_word(0x40), 0x1122);
    EXPECT_EQ(chip().read_word(0x42), 0x3344);
}

TEST_F(WrapperTest, SilentBoardFailsTheRefresh) {
    start_boards(1);
    const ZebHandle h = open_board();
    ASSERT_NE(h, ZEB_INVALID_HANDLE);
    board().inject_fault(Fault::NoAnswer, -1);
    uint16_t value = 0xFFFF;
    EXPECT_EQ(read_word(h, 0, &value), 0);
    EXPECT_EQ(value, 0);  // what the (never filled) cache holds
    EXPECT_EQ(last_error(), 6);
}

// A refresh answered late, and at once another one (the same 2048-byte read): the
// late block must never land in the cache, neither after its call gave up nor as the
// answer to the next refresh.
TEST_F(WrapperTest, LateRefreshNeverFillsTheCache) {
    start_boards(1);
    const ZebHandle h = open_board();
    ASSERT_NE(h, ZEB_INVALID_HANDLE);
    const auto fill = [&](uint16_t tag) {
        for (uint16_t a = 0; a < 0x800; a += 2) chip().write_word(a, static_cast<uint16_t>(tag | a));
    };
    const auto cached = [&](uint32_t address) {
        uint16_t value = 0;
        EXPECT_EQ(read_word(h, address, &value), 1);
        return value;
    };
    fill(0x1000);
    uint16_t value = 0;
    ASSERT_EQ(read_word(h, 0, &value), 1);

    for (const int late_ms : {30, 60, 200}) {
        SCOPED_TRACE(late_ms);
        const uint16_t before = cached(0x10);
        fill(0x2000);  // what the late answer carries
        board().set_late_delay(std::chrono::milliseconds(late_ms));
        board().inject_fault(Fault::LateAnswer);
        const int32_t late_result = read_word(h, 0, &value);
        fill(0x3000);  // what the next refresh must carry, if it is confirmed
        const int32_t next_result = read_word(h, 0, &value);
        const uint16_t after_next = cached(0x10);
        if (next_result == 1)
            EXPECT_EQ(after_next, 0x3010);
        else if (late_result == 1)
            EXPECT_EQ(after_next, 0x2010);  // the first refresh caught its answer after all
        else
            EXPECT_EQ(after_next, before);
        std::this_thread::sleep_for(std::chrono::milliseconds(late_ms + 30));
        EXPECT_EQ(cached(0x10), after_next);  // the late block arrived and went nowhere
        for (int i = 0; i < 5 && read_word(h, 0, &value) != 1; ++i) {
        }
        EXPECT_EQ(cached(0x10), 0x3010);
    }
}

}  // namespace
}  // namespace zebtest

ZEBTEST_MAIN_UNDER_PRELOAD()
