// CPU time of one tick of the editor's refresh timer: the tick's one 2048-byte block read
// through the wrapper, then six Refresh_all calls over 715 words answered from its cache,
// against a board emulated in this process.
// Counted: the editor's thread and the board library's threads (not the emulator's).
// Baseline: that block read alone, through the same wrapper. Target: at most 1 ms of CPU
// per tick when no word changed.
#include <unistd.h>

#include <QApplication>

#include <chrono>
#include <cstdio>

#include "bench_util.h"
#include "editor_bench_util.h"
#include "zebsim/preload.hpp"
#include "zebsim/testbed.hpp"

namespace {

constexpr int kTicks = 2000;

}  // namespace

int main(int argc, char** argv) {
    if (!zebsim::reexec_under_preload(argc, argv)) return 2;
    zebsim::Testbed bed(1);
    zebsim::Chip& chip = bed.chip(0);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    zeb::prepareApplication();
    QApplication app(argc, argv);

    ZebEditor610_USB_BASE base;
    std::set<int> counted = zebbench::start_editor(base);
    base.Timer1.stop();
    base.Timer2.stop();
    base.show();
    QApplication::processEvents();
    counted.insert(static_cast<int>(gettid()));  // the editor's own thread

    // Per tick, in nanoseconds of CPU; `prepare` runs before each tick, uncounted.
    auto measure = [&](auto&& body, auto&& prepare) {
        std::vector<double> samples;
        for (int round = 0; round < 5; ++round) {
            std::uint64_t spent = 0;
            for (int i = 0; i < kTicks / 5; ++i) {
                prepare(i);
                const std::uint64_t start = zebbench::threads_cpu_ns(counted);
                body();
                spent += zebbench::threads_cpu_ns(counted) - start;
                // The screen gets the changed words as the event loop would show them.
                QApplication::processEvents();
            }
            samples.push_back(static_cast<double>(spent) / (kTicks / 5));
        }
        return zebbench::median(samples);
    };
    auto nothing = [](int) {};

    using namespace ZEB_610_USB_ACCSES;
    const double blockRead = measure(
        [] {
            std::int16_t word = 0;
            API_RESULT = ZebReadWord(USB_HANDLE, 0, word);
        },
        nothing);
    const double quietTick = measure([&] { base.Timer1_Timer(); }, nothing);
    // 64 words of the Do area take a new value before every tick.
    const double busyTick = measure([&] { base.Timer1_Timer(); },
                                    [&](int i) {
                                        for (std::uint16_t k = 0; k < 64; ++k)
                                            chip.write_word(static_cast<std::uint16_t>(0x080 + 2 * k),
                                                            static_cast<std::uint16_t>(i * 64 + k));
                                    });

    std::printf("block read through the wrapper: %.1f us CPU\n", blockRead / 1000);
    std::printf("Timer1 tick, no word changed:   %.1f us CPU\n", quietTick / 1000);
    std::printf("Timer1 tick, 64 words changed:  %.1f us CPU\n", busyTick / 1000);
    zebbench::print_ratio("tick without changes / block read alone", quietTick / blockRead, "information");
    zebbench::print_ratio("tick with 64 changes / block read alone", busyTick / blockRead, "information");
    zebbench::print_ratio("tick CPU without changes / 1 ms budget", quietTick / 1e6, "target <= 1");
    USB_CLOSE();
    return 0;
}
