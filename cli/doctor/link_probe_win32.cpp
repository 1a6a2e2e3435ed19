/*
 * Measures the network round trip to host:port on Windows with Winsock, by timing non-blocking TCP
 * connects. one_connect_ms opens one socket, switches it to non-blocking, waits for the connect
 * with select, then waits briefly for the server to send or close, and returns the longer span.
 * connect_round_trip_ms starts Winsock once per process, resolves the name once, and keeps the
 * quickest of `tries` probes, each made on the first address that connects.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "link_probe.h"

namespace zebcli {

namespace {

constexpr long kConnectWaitMs = 3000;
// A server that says nothing this long after a connect is taken to wait for the client.
constexpr long kTurnedAwayWaitMs = 1000;

struct AddrInfoFree {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

// Closes the socket when the probe returns, on every path.
struct Socket {
    SOCKET s = INVALID_SOCKET;
    ~Socket() {
        if (s != INVALID_SOCKET) ::closesocket(s);
    }
};

std::optional<double> one_connect_ms(const addrinfo& a) {
    Socket probe{::socket(a.ai_family, a.ai_socktype, a.ai_protocol)};
    if (probe.s == INVALID_SOCKET) return std::nullopt;
    // Non-blocking mode makes connect report WSAEWOULDBLOCK, so select can bound the wait.
    u_long non_blocking = 1;
    ::ioctlsocket(probe.s, FIONBIO, &non_blocking);
    const auto start = std::chrono::steady_clock::now();
    if (::connect(probe.s, a.ai_addr, static_cast<int>(a.ai_addrlen)) != 0) {
        if (WSAGetLastError() != WSAEWOULDBLOCK) return std::nullopt;
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(probe.s, &writable);
        FD_SET(probe.s, &failed);
        // 3000 ms becomes {3, 0}: seconds, then the remaining milliseconds as microseconds.
        timeval timeout{kConnectWaitMs / 1000, (kConnectWaitMs % 1000) * 1000};
        // A timeout, a select error or an entry in the except set, where Winsock reports a failed
        // connect, all reject this address.
        if (::select(0, nullptr, &writable, &failed, &timeout) <= 0 || FD_ISSET(probe.s, &failed))
            return std::nullopt;
    }
    const auto connected = std::chrono::steady_clock::now();
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(probe.s, &readable);
    timeval turned_away{kTurnedAwayWaitMs / 1000, (kTurnedAwayWaitMs % 1000) * 1000};
    // Readable means the server sent bytes or closed the connection.
    const bool said = ::select(0, &readable, nullptr, nullptr, &turned_away) > 0;
    const auto answered = said ? std::chrono::steady_clock::now() : connected;
    return std::chrono::duration<double, std::milli>(std::max(connected - start, answered - connected)).count();
}

}  // namespace

std::optional<double> connect_round_trip_ms(const std::string& host, std::uint16_t port, int tries) {
    // Started for the rest of the process, as the library leaves it.
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    // If the start-up failed on the first call, every later call returns nullopt without trying
    // again.
    if (!started) return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return std::nullopt;
    const std::unique_ptr<addrinfo, AddrInfoFree> addresses(found);
    std::optional<double> best;
    for (int i = 0; i < tries; ++i) {
        for (const addrinfo* a = addresses.get(); a != nullptr; a = a->ai_next) {
            if (const auto ms = one_connect_ms(*a)) {
                // The smallest value wins: tries giving 0.6, 0.4 and 0.5 ms return 0.4.
                best = best ? std::min(*best, *ms) : *ms;
                break;
            }
        }
    }
    return best;
}

}  // namespace zebcli
