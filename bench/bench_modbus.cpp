// zeb modbus against the library called directly, on emulated boards: 125-register
// reads per second through the gateway (a libmodbus client in C, over loopback)
// against 250-byte ZebReadData calls from a C client, and single-register reads
// against ZebReadWord. Then the gateway's CPU time (from /proc/<pid>/stat) while three
// clients each read 125 registers ten times a second, as a fraction of a core.
// Two boards, alike: the gateway holds one, the direct calls the other; the subjects
// take turns within each round and every ratio is the median of the rounds' ratios.
// Every read is checked against what the chip holds. Targets: block reads through the
// gateway at least 0.7 of direct; the gateway's CPU at most 0.01 of a core.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_modbus_client.h"
#include "bench_util.h"
#include "zebb610usb.h"
#include "zebsim/preload.hpp"
#include "zebsim/testbed.hpp"

extern char** environ;

namespace {

using namespace zebbench;

constexpr uint16_t kWords = 0x580 / 2;  // control to DRC: what the chip holds as written
uint16_t pattern(uint16_t word) { return static_cast<uint16_t>(0x5A00 ^ (word * 13)); }

constexpr uint16_t kBlockWords = 125;     // the most one Modbus read asks for
constexpr uint16_t kSingleAddress = 0x100;  // register 80h

// A free loopback port: bound, read back and released for the gateway to take.
int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// zeb modbus on one board, stopped with SIGTERM as a service manager would.
class Gateway {
public:
    Gateway(const std::string& board, int port) {
        const std::string listen = "127.0.0.1:" + std::to_string(port);
        std::vector<std::string> args{ZEB_PATH, "modbus", "--board", board, "--listen", listen, "--quiet"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, ZEB_PATH, nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    }
    ~Gateway() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    Gateway(const Gateway&) = delete;
    Gateway& operator=(const Gateway&) = delete;
    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

    // User and system CPU time so far, in seconds.
    double cpu_seconds() const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        const auto end_of_name = text.rfind(')');
        if (end_of_name == std::string::npos) return 0;
        std::istringstream fields(text.substr(end_of_name + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) utime = std::stoull(field);
            if (i == 15) stime = std::stoull(field);
        }
        return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }

private:
    pid_t pid_ = -1;
};

struct Subject {
    explicit Subject(const char* n) : name(n) {}
    const char* name;
    std::vector<double> rates;
    long failed = 0, wrong = 0;
    int last_error = 0;
    void add(const BenchSlice& s) {
        rates.push_back(static_cast<double>(s.calls) / s.seconds);
        failed += s.failed;
        wrong += s.wrong;
        if (s.last_error != 0) last_error = s.last_error;
    }
};

double median_ratio(const Subject& a, const Subject& b) {
    std::vector<double> ratios;
    for (size_t i = 0; i < a.rates.size(); ++i) ratios.push_back(a.rates[i] / b.rates[i]);
    return median(ratios);
}

// Whether this zeb has zeb modbus: its help names --listen.
bool has_modbus() {
    FILE* help = ::popen(ZEB_PATH " modbus --help 2>/dev/null", "r");
    if (help == nullptr) return false;
    std::string text;
    char buffer[512];
    while (const size_t n = std::fread(buffer, 1, sizeof buffer, help)) text.append(buffer, n);
    ::pclose(help);
    return text.find("--listen") != std::string::npos;
}

int option(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == name) return std::atoi(argv[i + 1]);
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    if (!zebsim::reexec_under_preload(argc, argv)) return 2;
    const int rounds = option(argc, argv, "--rounds", 12);
    const double slice = option(argc, argv, "--slice-ms", 100) / 1000.0;
    const int poll_seconds = option(argc, argv, "--poll-seconds", 5);
    if (!has_modbus()) {
        std::printf("bench_modbus: skipped, zeb is built without zeb modbus\n");
        return 0;
    }
    zebsim::Testbed bed(2);
    std::vector<uint16_t> expected(kWords);
    for (uint16_t w = 0; w < kWords; ++w) {
        expected[w] = pattern(w);
        for (size_t b = 0; b < 2; ++b) bed.chip(b).write_word(static_cast<uint16_t>(w * 2u), expected[w]);
    }

    const int port = free_port();
    Gateway gateway(bed.serial(1), port);
    void* client = nullptr;
    for (int i = 0; i < 300 && client == nullptr && gateway.running(); ++i) {
        client = bench_modbus_connect(port);
        if (client == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (client == nullptr) {
        std::printf("bench_modbus: zeb modbus did not start listening on 127.0.0.1:%d\n", port);
        return 1;
    }
    // The other board, whichever index the library gives it.
    ZebHandle direct = ZebOpenHandle(0);
    if (direct == ZEB_INVALID_HANDLE) direct = ZebOpenHandle(1);
    if (direct == ZEB_INVALID_HANDLE) {
        std::printf("bench_modbus: cannot open the second emulated board (last error %d)\n", ZebGetLastError());
        bench_modbus_close(client);
        return 1;
    }

    Subject gateway_block("gateway, 125 registers"), direct_block("ZebReadData, 250 bytes");
    Subject gateway_single("gateway, 1 register"), direct_single("ZebReadWord");
    const uint16_t* single = &expected[kSingleAddress / 2];
    // Untimed first calls: the gateway's first read opens nothing, but both paths wake
    // threads and fill caches that later calls find ready.
    bench_modbus_reads(client, 0, kBlockWords, expected.data(), 0.1);
    bench_direct_reads(direct, 0, kBlockWords, expected.data(), 0.1);
    for (int r = 0; r < rounds; ++r) {
        // Alternate who goes first, so a drift in the background load favours neither.
        if (r % 2 == 0) {
            gateway_block.add(bench_modbus_reads(client, 0, kBlockWords, expected.data(), slice));
            direct_block.add(bench_direct_reads(direct, 0, kBlockWords, expected.data(), slice));
            gateway_single.add(bench_modbus_reads(client, kSingleAddress, 1, single, slice));
            direct_single.add(bench_direct_reads(direct, kSingleAddress, 1, single, slice));
        } else {
            direct_block.add(bench_direct_reads(direct, 0, kBlockWords, expected.data(), slice));
            gateway_block.add(bench_modbus_reads(client, 0, kBlockWords, expected.data(), slice));
            direct_single.add(bench_direct_reads(direct, kSingleAddress, 1, single, slice));
            gateway_single.add(bench_modbus_reads(client, kSingleAddress, 1, single, slice));
        }
    }
    // The same block reads with both boards answering 1 ms after each request, about
    // what a USB round trip to a real board takes: what a panel meets beside the bare
    // emulator above. Informational; the target stays on the bare figures.
    constexpr auto kBoardAnswer = std::chrono::microseconds(1000);
    for (size_t b = 0; b < 2; ++b) {
        bed.board(b).set_late_delay(kBoardAnswer);
        bed.board(b).inject_fault(zebsim::Fault::LateAnswer, -1);
    }
    Subject gateway_usb("gateway, 125 reg., 1 ms"), direct_usb("ZebReadData, 1 ms");
    for (int r = 0; r < rounds / 2; ++r) {
        if (r % 2 == 0) {
            gateway_usb.add(bench_modbus_reads(client, 0, kBlockWords, expected.data(), slice));
            direct_usb.add(bench_direct_reads(direct, 0, kBlockWords, expected.data(), slice));
        } else {
            direct_usb.add(bench_direct_reads(direct, 0, kBlockWords, expected.data(), slice));
            gateway_usb.add(bench_modbus_reads(client, 0, kBlockWords, expected.data(), slice));
        }
    }
    for (size_t b = 0; b < 2; ++b) bed.board(b).clear_faults();
    bench_modbus_close(client);
    ZebCloseHandle(direct);

    // Three pollers, as a panel, a PLC and a flow would be, ten 125-register reads a
    // second each.
    constexpr int kPollers = 3, kPeriodMs = 100;
    const int polls = poll_seconds * 1000 / kPeriodMs;
    std::vector<void*> pollers;
    for (int i = 0; i < kPollers; ++i)
        if (void* c = bench_modbus_connect(port)) pollers.push_back(c);
    std::vector<long> poll_failed(pollers.size());
    const double cpu_start = gateway.cpu_seconds();
    const auto wall_start = Clock::now();
    {
        std::vector<std::thread> threads;
        for (size_t i = 0; i < pollers.size(); ++i)
            threads.emplace_back([&, i] { poll_failed[i] = bench_modbus_poll(pollers[i], kBlockWords, kPeriodMs, polls); });
        for (auto& t : threads) t.join();
    }
    const double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
    const double cpu = gateway.cpu_seconds() - cpu_start;
    for (void* c : pollers) bench_modbus_close(c);
    long polled_failed = 0;
    for (long f : poll_failed) polled_failed += f;

    std::printf("%d rounds of %.0f ms per subject; medians of the rounds\n", rounds, slice * 1000);
    std::printf("%-24s %12s %8s %8s\n", "", "calls/s", "failed", "wrong");
    for (const Subject* s : {&gateway_block, &direct_block, &gateway_single, &direct_single, &gateway_usb, &direct_usb}) {
        if (s->last_error != 0)
            std::printf("%-24s %12.0f %8ld %8ld  (last error %d)\n", s->name, median(s->rates), s->failed, s->wrong,
                        s->last_error);
        else
            std::printf("%-24s %12.0f %8ld %8ld\n", s->name, median(s->rates), s->failed, s->wrong);
    }
    // The emulated board answers without a serial line's time: what the gateway adds to
    // each read, in microseconds, says more of a real board than the ratio does.
    std::printf("the gateway adds per read: %.0f us (125 registers), %.0f us (1 register)\n",
                (1 / median(gateway_block.rates) - 1 / median(direct_block.rates)) * 1e6,
                (1 / median(gateway_single.rates) - 1 / median(direct_single.rates)) * 1e6);
    std::printf("gateway CPU: %.3f s over %.1f s with %zu clients polling (%d reads of 125 registers each, %ld failed)\n",
                cpu, wall, pollers.size(), polls, polled_failed);
    std::printf("-- ratios\n");
    print_ratio("125-register reads, gateway / ZebReadData", median_ratio(gateway_block, direct_block), "target >= 0.7");
    print_ratio("1-register reads, gateway / ZebReadWord", median_ratio(gateway_single, direct_single), "no target");
    print_ratio("125-register reads, board answering in 1 ms, gateway / ZebReadData", median_ratio(gateway_usb, direct_usb),
                "no target");
    char poll_text[64];
    std::snprintf(poll_text, sizeof poll_text, "%zu clients x 10 reads/s; target <= 0.01", pollers.size());
    print_ratio("gateway CPU, fraction of a core", cpu / wall, poll_text);
    const long bad = gateway_block.failed + gateway_block.wrong + gateway_single.failed + gateway_single.wrong +
                     direct_block.failed + direct_block.wrong + direct_single.failed + direct_single.wrong +
                     gateway_usb.failed + gateway_usb.wrong + direct_usb.failed + direct_usb.wrong +
                     polled_failed;
    std::printf("failed or wrong reads: %ld (target 0)\n", bad);
    return 0;
}
