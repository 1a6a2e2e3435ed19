// Small timing helpers shared by the benchmarks: each benchmark measures its
// subject and a baseline in the same run and prints the ratio last.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zebbench {

using Clock = std::chrono::steady_clock;

// Runs `body` (which performs `per_call` operations) repeatedly for about
// `duration` and returns the best rate in operations per second over `rounds` rounds.
inline double best_rate(const std::function<void()>& body, double per_call, std::chrono::milliseconds duration,
                        int rounds = 5) {
    double best = 0;
    for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        const auto until = start + duration / rounds;
        long calls = 0;
        do {
            body();
            ++calls;
        } while (Clock::now() < until);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        best = std::max(best, static_cast<double>(calls) * per_call / seconds);
    }
    return best;
}

inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

inline void print_ratio(const char* what, double ratio, const char* target) {
    std::printf("%s: %.3f (%s)\n", what, ratio, target);
}

// Thread ids of this process.
inline std::set<int> thread_ids() {
    std::set<int> ids;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ids.insert(std::stoi(entry->d_name));
        closedir(dir);
    }
    return ids;
}

// CPU time (user and system) that thread `tid` of this process has used, in seconds,
// read from its per-thread CPU clock (nanosecond resolution, unlike /proc/.../stat).
inline double thread_cpu_seconds(int tid) {
    // The kernel's encoding of a per-thread scheduler clock for another thread.
    const auto clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6u);
    timespec now{};
    if (clock_gettime(clock, &now) != 0) return 0;
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

inline double this_thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// While it lives, one plain busy process per core at nice 0 competes for the CPUs.
class BusyLoad {
public:
    BusyLoad() {
        const long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
        for (long i = 0; i < cores; ++i) {
            const pid_t child = fork();
            if (child == 0) {
                setpriority(PRIO_PROCESS, 0, 0);
                volatile unsigned long spin = 0;
                for (;;) spin = spin + 1;
            }
            if (child > 0) children_.push_back(child);
        }
        // Let the scheduler spread them before anything is measured.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ~BusyLoad() {
        for (pid_t child : children_) kill(child, SIGKILL);
        for (pid_t child : children_) waitpid(child, nullptr, 0);
    }
    BusyLoad(const BusyLoad&) = delete;
    BusyLoad& operator=(const BusyLoad&) = delete;
    size_t processes() const { return children_.size(); }

private:
    std::vector<pid_t> children_;
};

}  // namespace zebbench
