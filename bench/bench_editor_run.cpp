// The whole editor at work for 5 s: main window and seven child windows shown (offscreen
// platform), both timers running, against a board emulated in this process whose
// network runs, so that the Di and DRC areas change in every tick. Reports the CPU share
// of one core taken by the editor's thread and the board library's threads (not the
// emulator's) and the resident memory of the process (emulator included).
// Targets: at most 2% of one core, at most 80 MB.
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench_util.h"
#include "editor_bench_util.h"
#include "zebsim/preload.hpp"
#include "zebsim/testbed.hpp"

int main(int argc, char** argv) {
    if (!zebsim::reexec_under_preload(argc, argv)) return 2;
    zebsim::Testbed bed(1);
    bed.chip(0).write_word(zebsim::Chip::kScr, zebsim::Chip::kScrRun);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    zeb::prepareApplication();
    QApplication app(argc, argv);

    ZebEditor610_USB_BASE base;
    std::set<int> counted = zebbench::start_editor(base);
    counted.insert(static_cast<int>(gettid()));  // the editor's own thread
    base.show();

    // A local event loop: quitting the application would close the main window, and
    // its close handler asks first.
    auto run = [](int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
    };
    run(1000);  // settle: first paints, caches warm

    // Five rounds of one second; the median share is the figure, the highest is shown
    // beside it so that a rare burst stays visible.
    constexpr int kRounds = 5;
    const int editorThread = static_cast<int>(gettid());
    std::vector<double> shares;
    double seconds = 0;
    for (int round = 0; round < kRounds; ++round) {
        const std::uint64_t editorBefore = zebbench::threads_cpu_ns({editorThread});
        const std::uint64_t allBefore = zebbench::threads_cpu_ns(counted);
        QElapsedTimer wall;
        wall.start();
        run(1000);
        const double elapsed = static_cast<double>(wall.nsecsElapsed()) / 1e9;
        const std::uint64_t editorCpu = zebbench::threads_cpu_ns({editorThread}) - editorBefore;
        const std::uint64_t allCpu = zebbench::threads_cpu_ns(counted) - allBefore;
        std::printf("round %d: editor thread %.1f ms, library threads %.1f ms over %.2f s\n", round + 1,
                    static_cast<double>(editorCpu) / 1e6, static_cast<double>(allCpu - editorCpu) / 1e6, elapsed);
        shares.push_back(static_cast<double>(allCpu) / 1e9 / elapsed);
        seconds += elapsed;
    }
    const double cpu = zebbench::median(shares);
    const double highest = *std::max_element(shares.begin(), shares.end());
    const double rssMb = static_cast<double>(zebbench::resident_kb()) / 1024.0;
    const bool running = ZEB_610_USB_ACCSES::NET_RUN;
    ZEB_610_USB_ACCSES::USB_CLOSE();

    std::printf("editor over %.2f s with the network %s: median %.2f%% of one core (highest round %.2f%%), "
                "resident %.1f MB\n",
                seconds, running ? "running" : "NOT running", 100 * cpu, 100 * highest, rssMb);
    zebbench::print_ratio("editor CPU share of one core / 2% budget", cpu / 0.02, "target <= 1");
    zebbench::print_ratio("editor resident memory / 80 MB budget", rssMb / 80, "target <= 1");
    return running ? 0 : 1;
}
