// How fast the editor tells the truth about its link, against a board emulated in this
// process, with its timers running as in use (offscreen platform):
//   - board silent to grey lamp: the board stops answering; time until the monitor
//     panel shows it (five rounds, the board answering again between them);
//   - replug to live values: the board is unplugged, the editor finds it gone and
//     closes its handle; a board is plugged in; time until the polled values are live
//     again (three rounds).
// Reports the median and the highest of the rounds against the budgets: 300 ms and 2 s.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "bench_util.h"
#include "editor_bench_util.h"
#include "zebsim/preload.hpp"
#include "zebsim/testbed.hpp"

namespace {

using State = zeb::LinkMonitor::State;

// Runs the event loop until `done` holds or `limitMs` passes; returns the milliseconds
// it took, or -1 when the limit passed.
double waitFor(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs) return -1;
        QEventLoop loop;
        QTimer::singleShot(2, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

void report(const char* what, const std::vector<double>& ms, double budgetMs, const char* ratioName) {
    const bool all = std::none_of(ms.begin(), ms.end(), [](double v) { return v < 0; });
    const double median = all ? zebbench::median(ms) : -1;
    const double highest = all ? *std::max_element(ms.begin(), ms.end()) : -1;
    std::printf("%s:", what);
    for (double v : ms) std::printf(" %.0f", v);
    std::printf(" ms; median %.0f ms, highest %.0f ms\n", median, highest);
    if (all)
        zebbench::print_ratio(ratioName, median / budgetMs, "target <= 1");
    else
        std::printf("%s: a round did not finish\n", ratioName);
}

}  // namespace

int main(int argc, char** argv) {
    if (!zebsim::reexec_under_preload(argc, argv)) return 2;
    zebsim::Testbed bed(1);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    zeb::prepareApplication();
    QApplication app(argc, argv);

    ZebEditor610_USB_BASE base;
    zebbench::start_editor(base);
    base.show();
    const auto live = [&] { return base.link().live(); };
    const auto grey = [&] { return base.RUN_FLAG->text() == ZebEditor610_USB_BASE::silentText(); };
    waitFor([] { return false; }, 500);  // settle

    std::size_t board = 0;
    std::vector<double> silentToGrey;
    for (int round = 0; round < 5; ++round) {
        bed.board(board).inject_fault(zebsim::Fault::NoAnswer, -1);
        silentToGrey.push_back(waitFor(grey, 5000));
        bed.board(board).clear_faults();
        waitFor(live, 5000);
        waitFor([] { return false; }, 200);
    }

    std::vector<double> replugToLive;
    for (int round = 0; round < 3; ++round) {
        bed.unplug(board);
        waitFor([&] { return base.link().state() == State::Gone; }, 5000);
        // Plugged in at an arbitrary moment of the once-a-second look.
        waitFor([] { return false; }, 300 + 200 * round);
        board = bed.add_board(0);
        replugToLive.push_back(waitFor(live, 10000));
        waitFor([] { return false; }, 200);
    }
    ZEB_610_USB_ACCSES::USB_CLOSE();

    report("board silent to grey lamp", silentToGrey, 300, "silent-to-grey median / 300 ms budget");
    report("replug to live values", replugToLive, 2000, "replug-to-live median / 2 s budget");
    return 0;
}
