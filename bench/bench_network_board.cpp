// Calls per second to a board across the network: ZebReadWord on the emulated board
// served by a real ser2net on loopback (RFC 2217 and raw TCP, chardelay off), against
// the same calls on the same board opened locally, in the same run. Then 2048-byte
// block reads, with and without tcp(nodelay) on ser2net's side, on loopback and
// through a relay that holds each direction back 5 ms: those against the relay's own
// round trip, measured in the same run (1.0: a call takes one bare round trip).
// Prints each path's rate with the median and 99th percentile of a call, the failed
// calls, and the ratios last. Wrong values are counted too: every read checks what the
// chip holds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "latency_relay.h"
#include "ser2net_server.h"
#include "zebb610usb.h"
#include "zebsim/preload.hpp"
#include "zebsim/testbed.hpp"
#include <zebcommon/unique_fd.h>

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

constexpr uint16_t kBlockWords = 1024;      // 2048 bytes
constexpr uint16_t kMemoryWords = 0x580 / 2;  // control to DRC: what the chip holds as written

uint16_t pattern(uint16_t word) { return static_cast<uint16_t>(0xA500 ^ (word * 7)); }

// `calls` reads (words at 100h, or 2048-byte blocks at 000h) on a fresh handle.
PathFigures measure(uint16_t expected, int calls = kCalls, bool blocks = false) {
    PathFigures f;
    const ZebHandle h = ZebOpenHandle(0);
    if (h == ZEB_INVALID_HANDLE) {
        std::printf("cannot open the board (last error %d)\n", ZebGetLastError());
        std::exit(1);
    }
    uint16_t value = 0;
    std::vector<uint16_t> block(kBlockWords);
    for (int i = 0; i < 20; ++i) ZebReadWord(h, 0x100, &value);  // into step
    if (blocks) ZebReadData(h, 0, kBlockWords, block.data());    // the link's pace for blocks
    std::vector<double> ms;
    ms.reserve(static_cast<size_t>(calls));
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) {
        const auto t = Clock::now();
        if (blocks) {
            std::fill(block.begin(), block.end(), 0);
            if (ZebReadData(h, 0, kBlockWords, block.data()) != 1) {
                ++f.failed;
            } else {
                for (uint16_t w = 0; w < kMemoryWords; ++w)
                    if (block[w] != pattern(w)) {
                        ++f.wrong;
                        break;
                    }
            }
        } else {
            value = 0;
            if (ZebReadWord(h, 0x100, &value) != 1)
                ++f.failed;
            else if (value != expected)
                ++f.wrong;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ZebCloseHandle(h);
    std::sort(ms.begin(), ms.end());
    f.calls_per_s = calls / seconds;
    f.p50_ms = ms[ms.size() / 2];
    f.p99_ms = ms[ms.size() * 99 / 100];
    return f;
}

// A loopback echo server for the relay's own round trip: one client, one byte at a time.
class Echo {
public:
    Echo() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener_.get(), 1) != 0 ||
            ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            std::printf("cannot listen for the echo\n");
            std::exit(1);
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            zeb::UniqueFd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            const int on = 1;
            ::setsockopt(peer.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            char byte = 0;
            while (::read(peer.get(), &byte, 1) == 1)
                if (::write(peer.get(), &byte, 1) != 1) break;
        });
    }
    ~Echo() { thread_.join(); }
    int port() const { return port_; }

private:
    zeb::UniqueFd listener_;
    int port_ = 0;
    std::thread thread_;
};

// The median time of a one-byte round trip through the relay, in seconds.
double relay_round_trip_s(int relay_port) {
    zeb::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(relay_port));
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 0;
    const int on = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::vector<double> s;
    for (int i = 0; i < 50; ++i) {
        char byte = static_cast<char>(i);
        const auto t = Clock::now();
        if (::write(fd.get(), &byte, 1) != 1 || ::read(fd.get(), &byte, 1) != 1) return 0;
        s.push_back(std::chrono::duration<double>(Clock::now() - t).count());
    }
    std::sort(s.begin(), s.end());
    return s[s.size() / 2];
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

    // 2048-byte blocks: ser2net as zeb share sets it up, and as someone else may have.
    for (uint16_t w = 0; w < kMemoryWords; ++w) bed.chip(0).write_word(w * 2u, pattern(w));
    ::setenv("ZEB_LOCAL_BOARDS", "0", 1);
    constexpr int kLoopbackBlocks = 300, kRelayWords = 200, kRelayBlocks = 100;
    const auto each_way = std::chrono::milliseconds(5);
    double relay_rtt_s = 0;
    {
        Echo echo;
        zebtest::LatencyRelay relay(echo.port(), each_way);
        relay_rtt_s = relay_round_trip_s(relay.port());
    }
    std::printf("relay round trip (5 ms each way), bare: %.3f ms\n", relay_rtt_s * 1e3);
    double worst_relay_ratio = 1e9;
    for (const bool nodelay : {true, false}) {
        zebtest::Ser2netServer server(terminal, zebtest::Ser2netServer::Kind::Rfc2217, nodelay);
        ::setenv("ZEB_BOARDS", server.url().c_str(), 1);
        const PathFigures loop = measure(0x5AA5, kLoopbackBlocks, true);
        print(nodelay ? "2048 B, loopback, nodelay" : "2048 B, loopback, Nagle", loop);
        zebtest::LatencyRelay relay(server.port(), each_way);
        const std::string url = "rfc2217://127.0.0.1:" + std::to_string(relay.port());
        ::setenv("ZEB_BOARDS", url.c_str(), 1);
        const PathFigures relay_words = measure(pattern(0x100 / 2), kRelayWords, false);
        print(nodelay ? "words, 5 ms, nodelay" : "words, 5 ms, Nagle", relay_words);
        const PathFigures relay_blocks = measure(0x5AA5, kRelayBlocks, true);
        print(nodelay ? "2048 B, 5 ms, nodelay" : "2048 B, 5 ms, Nagle", relay_blocks);
        for (const PathFigures* f : {&loop, &relay_words, &relay_blocks}) {
            failed += f->failed;
            wrong += f->wrong;
        }
        const double words_ratio = relay_words.calls_per_s * relay_rtt_s;
        const double blocks_ratio = relay_blocks.calls_per_s * relay_rtt_s;
        std::printf("%s: words %.3f, 2048-byte blocks %.3f of the relay's bare round-trip rate\n",
                    nodelay ? "nodelay" : "Nagle", words_ratio, blocks_ratio);
        if (nodelay) worst_relay_ratio = std::min(words_ratio, blocks_ratio);
    }
    ::unsetenv("ZEB_BOARDS");
    ::unsetenv("ZEB_LOCAL_BOARDS");

    std::printf("failed calls: %ld, wrong values: %ld (target 0)\n", failed, wrong);
    print_ratio("network board calls/s over the local board's (slower URL kind)", worst_ratio, ">= 0.5");
    print_ratio("calls/s at 5 ms each way with nodelay, over the relay's bare round-trip rate (slower of words "
                "and 2048-byte blocks)",
                worst_relay_ratio, ">= 0.5");
    return wrong == 0 ? 0 : 1;
}
