// Helpers of the editor benchmarks: the editor's windows against a board emulated in
// this process, and the CPU time of chosen threads.
#pragma once

#include <cstdint>
#include <fstream>
#include <set>
#include <string>

#include "EditorFonts.h"
#include "EditorSupport.h"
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

// The editor as its start-up leaves it, without the opening screen and the question:
// fonts, shared values, board 0 opened through the wrapper, the seven child windows,
// polling started. Returns the ids of the threads the board library started.
inline std::set<int> start_editor(ZebEditor610_USB_BASE& base) {
    using namespace ZEB_610_USB_ACCSES;
    BACK_COLOR = kBackColor;
    TEXT_COLOR = kTextColor;
    ALERT_COLOR = kAlertColor;
    CHAR_W = kCharW;
    LINE_H = kLineH;
    zeb::installFonts(zeb::programFolder());
    UseWrapperLibrary();
    const std::set<int> before = thread_ids();
    USB_OPEN();
    std::set<int> library;
    for (int tid : thread_ids())
        if (!before.count(tid)) library.insert(tid);
    base.createChildWindows();
    return library;
}

}  // namespace zebbench
