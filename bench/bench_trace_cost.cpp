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

// Child: nanoseconds per word read (the median of 10 slices of `ms` / 10) and the
// calling thread's CPU nanoseconds per call (less troubled by a busy machine).
int child(int ms) {
    zebsim::Testbed testbed(1);
    const ZebHandle h = ZebOpenHandle(0);
    if (h == ZEB_INVALID_HANDLE) return 1;
    uint16_t value = 0;
    const auto warm_until = Clock::now() + std::chrono::milliseconds(100);
    while (Clock::now() < warm_until) ZebReadWord(h, 0x80, &value);
    std::vector<double> slices;
    int failed = 0;
    long total_calls = 0;
    const double cpu_before = this_thread_cpu_seconds();
    for (int slice = 0; slice < 10; ++slice) {
        const auto start = Clock::now();
        const auto until = start + std::chrono::milliseconds(ms / 10);
        long calls = 0;
        do {
            failed += ZebReadWord(h, 0x80, &value) == 1 ? 0 : 1;
            ++calls;
        } while (Clock::now() < until);
        slices.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / static_cast<double>(calls));
        total_calls += calls;
    }
    const double cpu_ns = (this_thread_cpu_seconds() - cpu_before) * 1e9 / static_cast<double>(total_calls);
    ZebCloseHandle(h);
    std::printf("%.0f %d %.0f\n", median(slices), failed, cpu_ns);
    return 0;
}

struct Figures {
    double ns = 0;      // wall time per call
    double cpu_ns = 0;  // the calling thread's CPU time per call
};

Figures run_child(const char* self, int ms, const char* trace) {
    if (trace != nullptr) {
        ::unlink(trace);
        ::setenv("ZEB_TRACE", trace, 1);
    } else {
        ::unsetenv("ZEB_TRACE");
    }
    const std::string command = std::string(self) + " --child " + std::to_string(ms);
    std::FILE* out = ::popen(command.c_str(), "r");
    Figures f;
    int failed = 0;
    if (out == nullptr || std::fscanf(out, "%lf %d %lf", &f.ns, &failed, &f.cpu_ns) != 3) f = {};
    if (out != nullptr) ::pclose(out);
    if (failed != 0) std::printf("  %d calls failed\n", failed);
    if (trace != nullptr) ::unlink(trace);
    return f;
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
    std::vector<double> plain_a, traced, plain_b, cpu_plain, cpu_traced;
    for (int round = 0; round < rounds; ++round) {
        const Figures first = run_child(argv[0], ms, nullptr);
        const Figures with = run_child(argv[0], ms, trace.c_str());
        const Figures second = run_child(argv[0], ms, nullptr);
        plain_a.push_back(first.ns);
        traced.push_back(with.ns);
        plain_b.push_back(second.ns);
        cpu_plain.push_back((first.cpu_ns + second.cpu_ns) / 2);
        cpu_traced.push_back(with.cpu_ns);
    }
    const double a = median(plain_a), t = median(traced), b = median(plain_b);
    const double cpu_a = median(cpu_plain), cpu_t = median(cpu_traced);
    if (a <= 0 || t <= 0 || b <= 0 || cpu_a <= 0) {
        std::printf("a measurement failed\n");
        return 1;
    }
    std::printf("ZebReadWord without ZEB_TRACE: %.1f us per call (again: %.1f us), %.1f us CPU\n", a / 1000, b / 1000,
                cpu_a / 1000);
    std::printf("ZebReadWord with ZEB_TRACE:    %.1f us per call, %.1f us CPU\n", t / 1000, cpu_t / 1000);
    print_ratio("untraced run / untraced run (the noise)", b / a, "about 1");
    print_ratio("traced / untraced, CPU of the calling thread per call", cpu_t / cpu_a, "informational");
    print_ratio("traced / untraced, per call", t / ((a + b) / 2), "target: at most 1.10");
    return 0;
}
