#include "network_port_posix.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "telnet_stream.h"

namespace zeb {

namespace {

// A server that takes longer than this to accept is as good as absent.
constexpr int kConnectWaitMs = 3000;
// A connection whose peer stopped answering is dropped after about this long
// (idle, then probes), so a pulled network cable ends as an unplugged board would.
constexpr int kKeepIdleS = 5, kKeepIntervalS = 2, kKeepProbes = 3;

struct AddrInfoFree {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

bool wait_connected(int fd, std::string& error) {
    pollfd socket_ready{fd, POLLOUT, 0};
    int ready;
    do {
        ready = ::poll(&socket_ready, 1, kConnectWaitMs);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
        error = "no answer from the server within " + std::to_string(kConnectWaitMs / 1000) + " s";
        return false;
    }
    int failure = 0;
    socklen_t size = sizeof failure;
    if (ready < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &size) != 0) failure = errno;
    if (failure != 0) {
        error = std::strerror(failure);
        return false;
    }
    return true;
}

}  // namespace

UniqueFd open_network_port(const BoardUrl& url, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(url.port);
    if (const int failure = ::getaddrinfo(url.host.c_str(), port.c_str(), &hints, &found); failure != 0) {
        error = "cannot resolve host \"" + url.host + "\": " + ::gai_strerror(failure);
        return UniqueFd();
    }
    const std::unique_ptr<addrinfo, AddrInfoFree> addresses(found);
    error = "no address for \"" + url.host + "\"";
    for (const addrinfo* a = addresses.get(); a != nullptr; a = a->ai_next) {
        UniqueFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
        if (!fd.valid()) {
            error = std::strerror(errno);
            continue;
        }
        if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                error = std::strerror(errno);
                continue;
            }
            if (!wait_connected(fd.get(), error)) continue;
        }
        const int on = 1;
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ::setsockopt(fd.get(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
        acknowledge_at_once(fd.get());
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleS, sizeof kKeepIdleS);
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalS, sizeof kKeepIntervalS);
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_KEEPCNT, &kKeepProbes, sizeof kKeepProbes);
        if (url.protocol == BoardUrl::Protocol::Rfc2217 && !write_network_port(fd.get(), TelnetStream::opening(), kConnectWaitMs)) {
            error = "the server closed the connection";
            continue;
        }
        error.clear();
        return fd;
    }
    error = "cannot connect to " + url.host + ":" + port + ": " + error;
    return UniqueFd();
}

void acknowledge_at_once(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

bool write_network_port(int fd, std::span<const uint8_t> bytes, int deadline_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd room{fd, POLLOUT, 0};
        ::poll(&room, 1, static_cast<int>(left.count()));
    }
    return true;
}

}  // namespace zeb
