// What opening a board costs: ZebOpenHandle, then the handle's first ZebReadWord
// (which first sends the two resyncs that drop whatever an earlier program is still
// owed), against a ZebReadWord on a handle that is already in step, all on the
// emulated board. The first call is timed right after the open (what a program sees:
// it includes the moment the emulated board takes to notice a new client) and, in
// every other round, after a 20 ms pause (the resyncs' own cost). Each round opens,
// makes the first call, makes kSteadyCalls more, and closes; every figure is the
// median over the rounds. The ratio printed last is the paused first call's time over
// a steady call's. Failed calls are counted, not judged: a slow moment of a shared
// machine can make one.
#include <cstdio>
#include <vector>

#include "bench_util.h"
#include "zebb610usb.h"
#include "zebsim/preload.hpp"
#include "zebsim/testbed.hpp"

namespace {

using namespace zebbench;

constexpr int kRounds = 200;
constexpr int kSteadyCalls = 20;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (!zebsim::reexec_under_preload(argc, argv)) return 2;
    zebsim::Testbed bed(1);
    std::vector<double> open_ms, first_ms, paused_first_ms, steady_ms;
    long failed = 0;
    for (int round = 0; round < kRounds; ++round) {
        auto start = Clock::now();
        const ZebHandle h = ZebOpenHandle(0);
        if (h == ZEB_INVALID_HANDLE) {
            std::printf("cannot open the emulated board (last error %d)\n", ZebGetLastError());
            return 1;
        }
        open_ms.push_back(ms_since(start));
        uint16_t value = 0;
        const bool paused = round % 2 == 1;
        if (paused) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        start = Clock::now();
        failed += ZebReadWord(h, 0x100, &value) == 1 ? 0 : 1;
        (paused ? paused_first_ms : first_ms).push_back(ms_since(start));
        std::vector<double> steady;
        for (int i = 0; i < kSteadyCalls; ++i) {
            start = Clock::now();
            failed += ZebReadWord(h, 0x100, &value) == 1 ? 0 : 1;
            steady.push_back(ms_since(start));
        }
        steady_ms.push_back(median(steady));
        ZebCloseHandle(h);
        // The emulated board notices a new client a few milliseconds after the last one left.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const double paused_first = median(paused_first_ms);
    const double steady = median(steady_ms);
    std::printf("ZebOpenHandle: median %.3f ms\n", median(open_ms));
    std::printf("first ZebReadWord right after the open: median %.3f ms\n", median(first_ms));
    std::printf("first ZebReadWord 20 ms after the open (two resyncs, then the read): median %.3f ms\n",
                paused_first);
    std::printf("ZebReadWord on a handle in step: median %.3f ms\n", steady);
    std::printf("failed calls: %ld of %d\n", failed, kRounds * (1 + kSteadyCalls));
    print_ratio("first call after a pause / steady call", paused_first / steady,
                "the price of starting out of step; informational");
    return 0;
}
