// CPU time taken by the library while one handle is open and idle, over 2 s,
// measured on the threads the library started (the emulator's threads excluded).
// Target: at most 1% of one core.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "bench_util.h"
#include "zebb610usb.h"
#include "zebsim/preload.hpp"
#include "zebsim/testbed.hpp"

namespace {

// User plus system time of one thread, in clock ticks.
long thread_ticks(int tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;  // fields 3..13
    long user = 0, system = 0;
    fields >> user >> system;
    return user + system;
}

}  // namespace

int main(int argc, char** argv) {
    if (!zebsim::reexec_under_preload(argc, argv)) return 2;
    zebsim::Testbed bed(1);
    const std::set<int> before = zebbench::thread_ids();
    const ZebHandle board = ZebOpenHandle(0);
    if (board == ZEB_INVALID_HANDLE) return 1;
    std::set<int> library;
    for (int tid : zebbench::thread_ids())
        if (!before.count(tid)) library.insert(tid);

    const auto ticks = [&] {
        long sum = 0;
        for (int tid : library) sum += thread_ticks(tid);
        return sum;
    };
    const long start_ticks = ticks();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = static_cast<double>(ticks() - start_ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
    ZebCloseHandle(board);

    std::printf("library threads: %zu, CPU %.4f s over %.2f s\n", library.size(), cpu, seconds);
    zebbench::print_ratio("idle CPU share of one core / 1% budget", cpu / seconds / 0.01, "target <= 1");
    return 0;
}
