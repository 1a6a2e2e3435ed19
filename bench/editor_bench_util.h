// Helpers of the editor benchmarks: the editor's windows against a board emulated in
// this process, and the CPU time of chosen threads.
#pragma once

#include <cstdint>
#include <fstream>
#include <set>
#include <string>

#include "EditorSupport.h"  // zeb::prepareApplication
#include "bench_util.h"
#include "ZEB_610_USB_ACCSES.h"
#include "ZebEditor610_USB_BASE.h"

namespace zebbench {

inline std::uint64_t threads_cpu_ns(const std::set<int>& tids) {
    double sum = 0;
    for (int tid : tids) sum += thread_cpu_seconds(tid);
    return static_cast<std::uint64_t>(sum * 1e9);
}

// Resident memory of this process in kB.
inline long resident_kb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kb = 0;
            status >> kb;
            return kb;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

// The editor as its own start-up leaves it, without the opening screen and the question
// (ZebEditor610_USB_BASE::startUnattended): board 0 opened through the wrapper, the seven
// child windows, polling started. Returns the ids of the threads the start-up started:
// the board library's.
inline std::set<int> start_editor(ZebEditor610_USB_BASE& base) {
    ZEB_610_USB_ACCSES::UseWrapperLibrary();
    const std::set<int> before = thread_ids();
    base.startUnattended();
    std::set<int> library;
    for (int tid : thread_ids())
        if (!before.count(tid)) library.insert(tid);
    return library;
}

}  // namespace zebbench
