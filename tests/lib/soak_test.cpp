// Long runs against a board that misbehaves at random, and unplugging in the
// middle of traffic. Set ZEB_SOAK_CALLS to run the soak longer than its default.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include "board_fixture.h"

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

    std::mt19937 random(42);
    const long calls = soak_calls();
    long ok = 0, failed = 0, wrong = 0, other_error = 0;
    long baseline_kib = 0;
    auto slowest = std::chrono::microseconds(0);
    std::vector<uint16_t> block(64), expected(64);

    for (long i = 0; i < calls; ++i) {
        if (i == calls / 10) baseline_kib = resident_kib();  // after the warm-up
        if (i % 4096 == 0) board().take_requests();          // keep the emulator's log small
        // Memory areas only: the registers from 580h on have side effects in the chip.
        const auto address = static_cast<uint16_t>((random() % 0x2C0) * 2);
        const auto words = static_cast<uint16_t>(1 + random() % std::min<unsigned>(64, (0x580 - address) / 2));
        const auto value = static_cast<uint16_t>(random());
        int32_t result = 0;
        bool right = true;
        const auto start = Clock::now();
        const auto kind = random() % 4;
        switch (kind) {
            case 0: {
                uint16_t got = 0;
                result = ZebReadWord(h, address, &got);
                right = got == chip().read_word(address);
                break;
            }
            case 1:
                result = ZebWriteWord(h, address, value);
                right = chip().read_word(address) == value;
                break;
            case 2:
                result = ZebReadData(h, address, words, block.data());
                chip().read_bytes(address, std::span<uint8_t>(reinterpret_cast<uint8_t*>(expected.data()), words * 2u));
                right = std::equal(block.begin(), block.begin() + words, expected.begin());
                break;
            default:
                for (uint16_t w = 0; w < words; ++w) block[w] = static_cast<uint16_t>(value + w);
                result = ZebWriteData(h, address, words, block.data());
                chip().read_bytes(address, std::span<uint8_t>(reinterpret_cast<uint8_t*>(expected.data()), words * 2u));
                right = std::equal(block.begin(), block.begin() + words, expected.begin());
                break;
        }
        slowest = std::max(slowest, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start));
        if (result == 1) {
            ++ok;
            if (!right && ++wrong <= 5)
                std::printf("wrong: call %ld kind %u address %03X words %u\n", i, static_cast<unsigned>(kind),
                            address, words);
        } else {
            ++failed;
            if (ZebGetLastError() != 6) ++other_error;
        }
    }
    const long grown_kib = resident_kib() - baseline_kib;

    std::printf("soak: %ld calls, %ld confirmed, %ld failed with last error 6, %ld wrong, %ld other errors\n", calls,
                ok, failed - other_error, wrong, other_error);
    std::printf("soak: slowest call %.1f ms, resident memory grew by %ld KiB after the warm-up\n",
                static_cast<double>(slowest.count()) / 1000.0, grown_kib);
    const auto counts = board().fault_counts();
    std::printf("soak: faults injected:");
    for (size_t k = 0; k < counts.size(); ++k)
        std::printf(" %s %llu", std::string(zebsim::fault_name(static_cast<Fault>(k))).c_str(),
                    static_cast<unsigned long long>(counts[k]));
    std::printf("\n");

    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(other_error, 0);
    EXPECT_GT(ok, calls * 8 / 10);
    EXPECT_LT(slowest, std::chrono::milliseconds(500));  // bound 20 ms; only a hang breaks this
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
