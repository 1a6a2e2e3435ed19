// Long runs against a board that misbehaves at random, and unplugging in the
// middle of traffic. Set ZEB_SOAK_CALLS to run the soak longer than its default.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "board_fixture.h"
#include "soak_run.h"

namespace zebtest {
namespace {

long resident_kib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// AddressSanitizer holds freed memory in quarantine, so the resident size grows by
// design there; its LeakSanitizer checks for leaks at exit instead.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentSizeMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kResidentSizeMeaningful = false;
#else
constexpr bool kResidentSizeMeaningful = true;
#endif
#else
constexpr bool kResidentSizeMeaningful = true;
#endif

long soak_calls() {
    const char* text = std::getenv("ZEB_SOAK_CALLS");
    return text ? std::max(1L, std::atol(text)) : 100000;
}

// Every call either returns what the chip really holds or fails with last error 6.
TEST_F(BoardTest, RandomFaultsNeverGiveWrongData) {
    start_boards(1);
    const ZebHandle h = open(0);
    ASSERT_NE(h, ZEB_INVALID_HANDLE);
    board().set_random_faults(0.01, 20261213);

    const long calls = soak_calls();
    long baseline_kib = 0;
    const zebsoak::SoakResult r = zebsoak::run_soak(h, board(), calls, [&](long i) {
        if (i == calls / 10) baseline_kib = resident_kib();  // after the warm-up
    });
    const long grown_kib = resident_kib() - baseline_kib;
    zebsoak::print_soak(r, board());
    std::printf("soak: resident memory grew by %ld KiB after the warm-up\n", grown_kib);

    EXPECT_EQ(r.wrong, 0);
    EXPECT_EQ(r.other_errors, 0);
    EXPECT_GT(r.confirmed, calls * 8 / 10);
    EXPECT_LT(r.slowest.ms, 500.0);  // bound 20 ms plus one wait; only a hang breaks this
    if (kResidentSizeMeaningful) {
        EXPECT_LT(grown_kib, 4096);
    }
}

TEST_F(BoardTest, UnplugDuringSnapshotsAndCalls) {
    start_boards(1);
    const ZebHandle h = open(0);
    ASSERT_NE(h, ZEB_INVALID_HANDLE);
    ASSERT_EQ(ZebStartAutoTrans(h, 8), 1);
    std::atomic<bool> unplugged{false};
    std::thread cable([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        bed().unplug(0);
        unplugged = true;
    });
    uint8_t area[128];
    uint16_t value = 0;
    while (!unplugged) {
        ZebReadWord(h, 0x10, &value);
        ZebReadCTL(h, area);
    }
    cable.join();
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(ZebReadWord(h, 0x10, &value), 0);
        EXPECT_EQ(ZebGetLastError(), 6);
    }

    // Idle after the unplug: no thread may spin on the dead port.
    const double cpu_before = cpu_seconds();
    const auto wall_before = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double cpu_share =
        (cpu_seconds() - cpu_before) / std::chrono::duration<double>(Clock::now() - wall_before).count();
    EXPECT_LT(cpu_share, 0.25);

    // A board that is gone has no transfer left to stop: closing frees the handle.
    const auto closing = timed([&] { EXPECT_EQ(ZebCloseHandle(h), 1); });
    forget(h);
    EXPECT_LT(closing, std::chrono::milliseconds(2000));
    EXPECT_EQ(ZebReadWord(h, 0x10, &value), 0);
    EXPECT_EQ(ZebGetLastError(), 4);
}

}  // namespace
}  // namespace zebtest

ZEBTEST_MAIN_UNDER_PRELOAD()
