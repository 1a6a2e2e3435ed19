// Calls per second to a board across the network: ZebReadWord on the emulated board
// served by a real ser2net on loopback (RFC 2217 and raw TCP, chardelay off), against
// the same calls on the same board opened locally, in the same run. Prints each
// path's rate with the median and 99th percentile of a call, the failed calls, and
// the network/local ratio last. Wrong values are counted too: every read checks the
// value the chip holds.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "ser2net_server.h"
#include "zebb610usb.h"
#include "zebsim/preload.hpp"
#include "zebsim/testbed.hpp"

namespace {

using namespace zebbench;

constexpr int kCalls = 4000;

struct PathFigures {
    double calls_per_s = 0;
    double p50_ms = 0;
    double p99_ms = 0;
    long failed = 0;
    long wrong = 0;
};

PathFigures measure(uint16_t expected) {
    PathFigures f;
    const ZebHandle h = ZebOpenHandle(0);
    if (h == ZEB_INVALID_HANDLE) {
        std::printf("cannot open the board (last error %d)\n", ZebGetLastError());
        std::exit(1);
    }
    uint16_t value = 0;
    for (int i = 0; i < 20; ++i) ZebReadWord(h, 0x100, &value);  // into step
    std::vector<double> ms;
    ms.reserve(kCalls);
    const auto start = Clock::now();
    for (int i = 0; i < kCalls; ++i) {
        const auto t = Clock::now();
        value = 0;
        if (ZebReadWord(h, 0x100, &value) != 1)
            ++f.failed;
        else if (value != expected)
            ++f.wrong;
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ZebCloseHandle(h);
    std::sort(ms.begin(), ms.end());
    f.calls_per_s = kCalls / seconds;
    f.p50_ms = ms[ms.size() / 2];
    f.p99_ms = ms[ms.size() * 99 / 100];
    return f;
}

void print(const char* path, const PathFigures& f) {
    std::printf("%-28s %8.0f calls/s  p50 %6.3f ms  p99 %6.3f ms  failed %ld  wrong %ld\n", path, f.calls_per_s,
                f.p50_ms, f.p99_ms, f.failed, f.wrong);
}

}  // namespace

int main(int argc, char** argv) {
    if (!zebsim::reexec_under_preload(argc, argv)) return 2;
    zebsim::Testbed bed(1);
    bed.chip(0).write_word(0x100, 0x5AA5);
    const std::string terminal = zebtest::terminal_behind(bed.root_dir(), bed.device_node(0));

    ::unsetenv("ZEB_BOARDS");
    const PathFigures local = measure(0x5AA5);
    print("local board", local);

    long failed = local.failed, wrong = local.wrong;
    double worst_ratio = 1e9;
    for (const auto kind : {zebtest::Ser2netServer::Kind::Rfc2217, zebtest::Ser2netServer::Kind::RawTcp}) {
        zebtest::Ser2netServer server(terminal, kind);
        ::setenv("ZEB_LOCAL_BOARDS", "0", 1);
        ::setenv("ZEB_BOARDS", server.url().c_str(), 1);
        const PathFigures net = measure(0x5AA5);
        print(kind == zebtest::Ser2netServer::Kind::Rfc2217 ? "ser2net RFC 2217 (loopback)" : "ser2net raw TCP (loopback)",
              net);
        failed += net.failed;
        wrong += net.wrong;
        worst_ratio = std::min(worst_ratio, net.calls_per_s / local.calls_per_s);
        ::unsetenv("ZEB_BOARDS");
        ::unsetenv("ZEB_LOCAL_BOARDS");
    }
    std::printf("failed calls: %ld, wrong values: %ld (target 0)\n", failed, wrong);
    print_ratio("network board calls/s over the local board's (slower URL kind)", worst_ratio, ">= 0.5");
    return wrong == 0 ? 0 : 1;
}
