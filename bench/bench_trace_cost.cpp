// What ZEB_TRACE costs a call: ZebReadWord against the emulated board in a process
// without ZEB_TRACE, in one with it, and again without (the spread of two untraced runs
// shows the noise). The library reads ZEB_TRACE once per process, so each measurement
// runs in a child of its own; the rounds take turns and the medians are compared.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "zebb610usb.h"
#include "zebsim/preload.hpp"
#include "zebsim/testbed.hpp"

namespace {

using namespace zebbench;

// Child: nanoseconds per word read, the median of 10 slices of `ms` / 10.
int child(int ms) {
    zebsim::Testbed testbed(1);
    const ZebHandle h = ZebOpenHandle(0);
    if (h == ZEB_INVALID_HANDLE) return 1;
    uint16_t value = 0;
    const auto warm_until = Clock::now() + std::chrono::milliseconds(100);
    while (Clock::now() < warm_until) ZebReadWord(h, 0x80, &value);
    std::vector<double> slices;
    int failed = 0;
    for (int slice = 0; slice < 10; ++slice) {
        const auto start = Clock::now();
        const auto until = start + std::chrono::milliseconds(ms / 10);
        long calls = 0;
        do {
            failed += ZebReadWord(h, 0x80, &value) == 1 ? 0 : 1;
            ++calls;
        } while (Clock::now() < until);
        slices.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / static_cast<double>(calls));
    }
    ZebCloseHandle(h);
    std::printf("%.0f %d\n", median(slices), failed);
    return 0;
}

double run_child(const char* self, int ms, const char* trace) {
    if (trace != nullptr) {
        ::unlink(trace);
        ::setenv("ZEB_TRACE", trace, 1);
    } else {
        ::unsetenv("ZEB_TRACE");
    }
    const std::string command = std::string(self) + " --child " + std::to_string(ms);
    std::FILE* out = ::popen(command.c_str(), "r");
    double ns = 0;
    int failed = 0;
    if (out == nullptr || std::fscanf(out, "%lf %d", &ns, &failed) != 2) ns = 0;
    if (out != nullptr) ::pclose(out);
    if (failed != 0) std::printf("  %d calls failed\n", failed);
    if (trace != nullptr) ::unlink(trace);
    return ns;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--child") {
        if (!zebsim::reexec_under_preload(argc, argv)) return 2;
        return child(std::atoi(argv[2]));
    }
    const int rounds = 5;
    const int ms = 1000;
    const std::string trace = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/bench-trace-" +
                              std::to_string(::getpid()) + ".pcapng";
    std::vector<double> plain_a, traced, plain_b;
    for (int round = 0; round < rounds; ++round) {
        plain_a.push_back(run_child(argv[0], ms, nullptr));
        traced.push_back(run_child(argv[0], ms, trace.c_str()));
        plain_b.push_back(run_child(argv[0], ms, nullptr));
    }
    const double a = median(plain_a), t = median(traced), b = median(plain_b);
    if (a <= 0 || t <= 0 || b <= 0) {
        std::printf("a measurement failed\n");
        return 1;
    }
    std::printf("ZebReadWord without ZEB_TRACE: %.1f us per call (again: %.1f us)\n", a / 1000, b / 1000);
    std::printf("ZebReadWord with ZEB_TRACE:    %.1f us per call\n", t / 1000);
    print_ratio("untraced run / untraced run (the noise)", b / a, "about 1");
    print_ratio("traced / untraced, per call", t / ((a + b) / 2), "target: at most 1.10");
    return 0;
}
