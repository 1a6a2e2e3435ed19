/*
 * Measures the network round trip to host:port on POSIX by timing non-blocking TCP connects.
 * one_connect_ms makes one socket, connects with a poll-bounded wait, then waits briefly for the
 * server to send or close, and returns the longer of those two spans. connect_round_trip_ms
 * resolves the name once and repeats the probe `tries` times, each time on the first address that
 * connects, keeping the quickest. The resolved list and each socket are released by RAII owners on
 * every path.
 */
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>

#include <zebcommon/unique_fd.h>

#include "link_probe.h"

namespace zebcli {

namespace {

constexpr int kConnectWaitMs = 3000;
// A server that says nothing this long after a connect is taken to wait for the client.
constexpr int kTurnedAwayWaitMs = 1000;

struct AddrInfoFree {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

std::optional<double> one_connect_ms(const addrinfo& a) {
    // A non-blocking socket is closed when `fd` leaves scope, and SOCK_CLOEXEC keeps it from
    // programs started later.
    zeb::UniqueFd fd(::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol));
    if (!fd.valid()) return std::nullopt;
    const auto start = std::chrono::steady_clock::now();
    if (::connect(fd.get(), a.ai_addr, a.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) return std::nullopt;
        pollfd done{fd.get(), POLLOUT, 0};
        int ready;
        do {
            ready = ::poll(&done, 1, kConnectWaitMs);
        } while (ready < 0 && errno == EINTR);
        int failure = 0;
        socklen_t size = sizeof failure;
        // A timeout, a poll error or a non-zero SO_ERROR all count as a failed connect to this
        // address.
        if (ready <= 0 || ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &failure, &size) != 0 || failure != 0)
            return std::nullopt;
    }
    const auto connected = std::chrono::steady_clock::now();
    pollfd turned_away{fd.get(), POLLIN, 0};
    int ready;
    do {
        // Signals restart the wait with its full timeout.
        ready = ::poll(&turned_away, 1, kTurnedAwayWaitMs);
    } while (ready < 0 && errno == EINTR);
    // Without bytes or a close in time, answered equals connected and the second span is 0.
    const auto answered = ready > 0 ? std::chrono::steady_clock::now() : connected;
    return std::chrono::duration<double, std::milli>(std::max(connected - start, answered - connected)).count();
}

}  // namespace

std::optional<double> connect_round_trip_ms(const std::string& host, std::uint16_t port, int tries) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return std::nullopt;
    const std::unique_ptr<addrinfo, AddrInfoFree> addresses(found);
    std::optional<double> best;
    for (int i = 0; i < tries; ++i) {
        // The first address that connects ends this try; the others are only used when earlier
        // ones fail.
        for (const addrinfo* a = addresses.get(); a != nullptr; a = a->ai_next) {
            if (const auto ms = one_connect_ms(*a)) {
                best = best ? std::min(*best, *ms) : *ms;
                break;
            }
        }
    }
    return best;
}

}  // namespace zebcli
