// The probe's steps are the same on both systems; only the socket calls differ, one
// small function each per OS below.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <zebcommon/unique_fd.h>
#endif

#include <algorithm>
#include <chrono>
#include <memory>

#include "link_probe.h"

namespace zebcli {

namespace {

// How long a non-blocking connect may take before that address counts as failed.
constexpr int kConnectWaitMs = 3000;
// A server that says nothing this long after a connect is taken to wait for the client.
constexpr int kTurnedAwayWaitMs = 1000;

// Deleter for the getaddrinfo list, so the list is freed on every return path.
struct AddrInfoFree {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

#ifdef _WIN32

// Started for the rest of the process, as the library leaves it.
bool sockets_started() {
    // The static local runs WSAStartup on the first call only; later calls reuse the stored
    // result.
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// Splits milliseconds into seconds and microseconds: 3000 gives {3, 0} and 1500 gives {1, 500000}.
timeval wait_of(int ms) { return timeval{ms / 1000, (ms % 1000) * 1000}; }

// Owns one socket and closes it in the destructor; copying is deleted so that the socket is closed
// only once.
class Probe {
public:
    explicit Probe(const addrinfo& a) : s_(::socket(a.ai_family, a.ai_socktype, a.ai_protocol)) {
        if (s_ == INVALID_SOCKET) return;
        // Non-blocking mode makes connect return at once with WSAEWOULDBLOCK, so the wait below is
        // bounded by select.
        u_long non_blocking = 1;
        ::ioctlsocket(s_, FIONBIO, &non_blocking);
    }
    ~Probe() {
        if (s_ != INVALID_SOCKET) ::closesocket(s_);
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    bool valid() const { return s_ != INVALID_SOCKET; }

    // Connected within kConnectWaitMs.
    bool connect(const addrinfo& a) {
        if (::connect(s_, a.ai_addr, static_cast<int>(a.ai_addrlen)) == 0) return true;
        // Any error other than "would block" means the connect failed outright, and the wait is
        // skipped.
        if (WSAGetLastError() != WSAEWOULDBLOCK) return false;
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s_, &writable);
        FD_SET(s_, &failed);
        timeval timeout = wait_of(kConnectWaitMs);
        // Winsock reports a failed non-blocking connect in the except set, so a writable socket
        // counts only when it is not also marked there; select's first argument is ignored on
        // Windows.
        return ::select(0, nullptr, &writable, &failed, &timeout) > 0 && !FD_ISSET(s_, &failed);
    }

    // The server sent bytes or closed within kTurnedAwayWaitMs.
    bool said_something() {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(s_, &readable);
        timeval turned_away = wait_of(kTurnedAwayWaitMs);
        // Readable covers both arrived bytes and a close by the server.
        return ::select(0, &readable, nullptr, nullptr, &turned_away) > 0;
    }

private:
    SOCKET s_;
};

#else

// POSIX sockets need no start-up step.
bool sockets_started() { return true; }

// Retries a poll interrupted by a signal with the full timeout again, so a signal can lengthen the
// wait; returns above 0 when ready, 0 on timeout, below 0 on error.
int poll_for(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, ms);
    } while (ready < 0 && errno == EINTR);
    return ready;
}

class Probe {
public:
    // SOCK_NONBLOCK makes connect return EINPROGRESS instead of blocking; SOCK_CLOEXEC keeps the
    // socket out of programs started later.
    explicit Probe(const addrinfo& a)
        : fd_(::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol)) {}

    bool valid() const { return fd_.valid(); }

    // Connected within kConnectWaitMs.
    bool connect(const addrinfo& a) {
        if (::connect(fd_.get(), a.ai_addr, a.ai_addrlen) == 0) return true;
        if (errno != EINPROGRESS) return false;
        const int ready = poll_for(fd_.get(), POLLOUT, kConnectWaitMs);
        int failure = 0;
        socklen_t size = sizeof failure;
        // Writability alone does not mean success: SO_ERROR holds the connect's result, and 0
        // means connected.
        return ready > 0 && ::getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &failure, &size) == 0 && failure == 0;
    }

    // The server sent bytes or closed within kTurnedAwayWaitMs.
    bool said_something() { return poll_for(fd_.get(), POLLIN, kTurnedAwayWaitMs) > 0; }

private:
    zeb::UniqueFd fd_;
};

#endif

// Times one probe: if the connect takes 0.4 ms and the server closes 0.5 ms later, the result is
// 0.5; a server that stays silent gives answered == connected, so only the connect time counts,
// after the full kTurnedAwayWaitMs wait.
std::optional<double> one_connect_ms(const addrinfo& a) {
    Probe probe(a);
    if (!probe.valid()) return std::nullopt;
    const auto start = std::chrono::steady_clock::now();
    if (!probe.connect(a)) return std::nullopt;
    const auto connected = std::chrono::steady_clock::now();
    const auto answered = probe.said_something() ? std::chrono::steady_clock::now() : connected;
    return std::chrono::duration<double, std::milli>(std::max(connected - start, answered - connected)).count();
}

}  // namespace

// Each try walks the addresses in getaddrinfo's order and stops at the first one that connects;
// the result is the smallest of the tries, and nullopt when tries is 0 or below or no address ever
// connects.
std::optional<double> connect_round_trip_ms(const std::string& host, std::uint16_t port, int tries) {
    if (!sockets_started()) return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICSERV takes the port as a number without a service lookup; AI_ADDRCONFIG returns
    // only address families configured on this host.
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return std::nullopt;
    const std::unique_ptr<addrinfo, AddrInfoFree> addresses(found);
    std::optional<double> best;
    for (int i = 0; i < tries; ++i) {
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
