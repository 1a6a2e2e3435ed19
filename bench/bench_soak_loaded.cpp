// The soak under load: random word and block calls against an emulated board that
// puts a fault on 1% of its answers, while one plain busy process per core (nice 0)
// competes for the CPUs. Every confirmed call is checked against the chip. Prints
// the wrong values (target 0), the errors other than 6 (target 0) and the slowest
// call, explaining every call over 100 ms (who was late). ZEB_SOAK_CALLS sets the
// number of calls (default 300000). Then, idle, what a failing call costs against a
// board that answers nothing.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_util.h"
#include "soak_run.h"
#include "zebb610usb.h"
#include "zebsim/preload.hpp"
#include "zebsim/testbed.hpp"

int main(int argc, char** argv) {
    if (!zebsim::reexec_under_preload(argc, argv)) return 2;
    const char* text = std::getenv("ZEB_SOAK_CALLS");
    const long calls = text ? std::max(1L, std::atol(text)) : 300000;
    zebsim::Testbed bed(1);
    const ZebHandle h = ZebOpenHandle(0);
    if (h == ZEB_INVALID_HANDLE) return 1;
    bed.board(0).set_random_faults(0.01, 20261213);

    zebsoak::SoakResult result;
    size_t load_processes = 0;
    const auto start = zebbench::Clock::now();
    {
        zebbench::BusyLoad load;
        load_processes = load.processes();
        result = zebsoak::run_soak(h, bed.board(0), calls, [](long) {});
    }
    const double seconds = std::chrono::duration<double>(zebbench::Clock::now() - start).count();

    // A board that stopped answering: what each failing call costs.
    bed.board(0).clear_faults();
    bed.board(0).inject_fault(zebsim::Fault::NoAnswer, -1);
    std::vector<double> silent_ms;
    for (int i = 0; i < 50; ++i) {
        uint16_t value = 0;
        const auto call_start = zebbench::Clock::now();
        const int32_t outcome = i % 2 == 0 ? ZebReadWord(h, 0x10, &value) : ZebWriteWord(h, 0x10, 1);
        silent_ms.push_back(std::chrono::duration<double, std::milli>(zebbench::Clock::now() - call_start).count());
        if (outcome != 0 || ZebGetLastError() != ZEB_ERR_NO_ANSWER) ++result.other_errors;
    }
    ZebCloseHandle(h);

    std::printf("loaded soak: %zu busy processes (nice 0), faults on 1%% of answers, %.1f s\n", load_processes,
                seconds);
    zebsoak::print_soak(result, bed.board(0));
    std::printf("wrong values: %ld (target 0)\n", result.wrong);
    std::printf("errors other than 6: %ld (target 0)\n", result.other_errors);
    std::printf("slowest call, loaded: %.1f ms (over 100 ms explained above)\n", result.slowest.ms);
    const double first = silent_ms.front();
    silent_ms.erase(silent_ms.begin());
    std::printf("silent board, idle: first failing call %.1f ms, the next 49: median %.1f ms, slowest %.1f ms\n",
                first, zebbench::median(silent_ms), *std::max_element(silent_ms.begin(), silent_ms.end()));
    return result.wrong == 0 && result.other_errors == 0 ? 0 : 1;
}
