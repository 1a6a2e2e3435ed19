// The whole editor at work: main window and seven child windows shown (offscreen
// platform), both timers running, against a board emulated in this process whose
// network runs, so that the Di and DRC areas change in every tick. Reports the CPU share
// of one core taken by the editor's thread and the board library's threads (not the
// emulator's) and the resident memory of the process (emulator included), first for the
// editor alone, then with the Watch & Trend window open plotting 8 Di and DRC words.
// Targets: at most 2% of one core and 80 MB alone; 3% and 100 MB with the window.
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "WatchWindow.h"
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
    const int editorThread = static_cast<int>(gettid());
    struct Figures {
        double cpu;
        double highest;
        double rssMb;
        double seconds;
    };
    auto measure = [&](const char* what) {
        constexpr int kRounds = 5;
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
            std::printf("%s, round %d: editor thread %.1f ms, library threads %.1f ms over %.2f s\n", what, round + 1,
                        static_cast<double>(editorCpu) / 1e6, static_cast<double>(allCpu - editorCpu) / 1e6, elapsed);
            shares.push_back(static_cast<double>(allCpu) / 1e9 / elapsed);
            seconds += elapsed;
        }
        return Figures{zebbench::median(shares), *std::max_element(shares.begin(), shares.end()),
                       static_cast<double>(zebbench::resident_kb()) / 1024.0, seconds};
    };
    const Figures alone = measure("editor");

    // The Watch & Trend window with 8 words plotted over the 10-second span.
    WatchWindow& watch = base.Watch();
    for (const std::uint16_t address : std::initializer_list<std::uint16_t>{0x100, 0x102, 0x104, 0x106, 0x500, 0x502, 0x504, 0x506})
        watch.addWord(address);
    watch.show();
    run(1000);
    const Figures watching = measure("with Watch & Trend");
    const bool running = ZEB_610_USB_ACCSES::NET_RUN;
    ZEB_610_USB_ACCSES::USB_CLOSE();

    std::printf("editor over %.2f s with the network %s: median %.2f%% of one core (highest round %.2f%%), "
                "resident %.1f MB\n",
                alone.seconds, running ? "running" : "NOT running", 100 * alone.cpu, 100 * alone.highest, alone.rssMb);
    std::printf("with the Watch & Trend window, 8 words plotted: median %.2f%% of one core (highest round %.2f%%), "
                "resident %.1f MB; %zu samples in its ring\n",
                100 * watching.cpu, 100 * watching.highest, watching.rssMb, watch.model().ring().size());
    const double cpu = alone.cpu;
    const double rssMb = alone.rssMb;
    zebbench::print_ratio("editor CPU share of one core / 2% budget", cpu / 0.02, "target <= 1");
    zebbench::print_ratio("editor resident memory / 80 MB budget", rssMb / 80, "target <= 1");
    zebbench::print_ratio("editor with Watch & Trend, CPU share / 3% budget", watching.cpu / 0.03, "target <= 1");
    zebbench::print_ratio("editor with Watch & Trend, resident memory / 100 MB budget", watching.rssMb / 100,
                          "target <= 1");
    return running ? 0 : 1;
}
