// CPU time taken by the library while one handle is open and idle, over 2 s,
// measured on the threads the library started (the emulator's threads excluded).
// Target: at most 1% of one core.
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include "bench_util.h"
#include "zebb610usb.h"
#include "zebsim/preload.hpp"
#include "zebsim/testbed.hpp"

int main(int argc, char** argv) {
    if (!zebsim::reexec_under_preload(argc, argv)) return 2;
    zebsim::Testbed bed(1);
    const std::set<int> before = zebbench::thread_ids();
    const ZebHandle board = ZebOpenHandle(0);
    if (board == ZEB_INVALID_HANDLE) return 1;
    std::set<int> library;
    for (int tid : zebbench::thread_ids())
        if (!before.count(tid)) library.insert(tid);

    const auto library_cpu = [&] {
        double sum = 0;
        for (int tid : library) sum += zebbench::thread_cpu_seconds(tid);
        return sum;
    };
    const double start_cpu = library_cpu();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = library_cpu() - start_cpu;
    ZebCloseHandle(board);

    std::printf("library threads: %zu, CPU %.4f s over %.2f s\n", library.size(), cpu, seconds);
    zebbench::print_ratio("idle CPU share of one core / 1% budget", cpu / seconds / 0.01, "target <= 1");
    return 0;
}
