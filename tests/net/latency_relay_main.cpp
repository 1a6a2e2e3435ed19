// zeb-test-relay TARGET_PORT EACH_WAY_MS [LIFETIME_S]: the tests' latency relay for
// scripts. Prints the loopback port it listens on, then relays until its standard
// input closes, a signal ends it, or LIFETIME_S (default 600) have passed.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "latency_relay.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: zeb-test-relay TARGET_PORT EACH_WAY_MS [LIFETIME_S]\n");
        return 2;
    }
    const long target = std::strtol(argv[1], nullptr, 10), each_way = std::strtol(argv[2], nullptr, 10);
    const long lifetime = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 600;
    if (target <= 0 || target > 65535 || each_way < 0 || each_way > 10'000 || lifetime <= 0 || lifetime > 86'400) {
        std::fprintf(stderr, "zeb-test-relay: a port, 0 to 10000 ms and 1 to 86400 s\n");
        return 2;
    }
    try {
        zebtest::LatencyRelay relay(static_cast<int>(target), std::chrono::milliseconds(each_way));
        std::printf("%d\n", relay.port());
        std::fflush(stdout);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(lifetime);
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd input{STDIN_FILENO, POLLIN, 0};
            const int ready = ::poll(&input, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
            if (ready > 0) {
                char byte;
                if (::read(STDIN_FILENO, &byte, 1) <= 0) break;  // closed: whoever started it is gone
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zeb-test-relay: %s\n", e.what());
        return 1;
    }
    return 0;
}
