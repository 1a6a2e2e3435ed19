// Small timing helpers shared by the benchmarks: each benchmark measures its
// subject and a baseline in the same run and prints the ratio last.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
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

// Ids of this process's threads.
inline std::set<int> thread_ids() {
    std::set<int> ids;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ids.insert(std::stoi(entry->d_name));
        closedir(dir);
    }
    return ids;
}

inline void print_ratio(const char* what, double ratio, const char* target) {
    std::printf("%s: %.3f (%s)\n", what, ratio, target);
}

}  // namespace zebbench
