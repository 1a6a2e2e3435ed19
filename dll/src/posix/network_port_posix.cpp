/*
 * Opens a network board's TCP connection and writes to it. open_network_port gives connect_tcp a
 * set-up step that tunes each connected socket and, for RFC 2217, sends the telnet opening through
 * write_network_port. A failed opening makes connect_tcp drop that socket and try the next
 * address.
 */
#include "network_port_posix.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "tcp_connect_posix.h"
#include "telnet_stream.h"

namespace zeb {

namespace {

// A connection whose peer stopped answering is dropped after about this long
// (idle, then probes), so a pulled network cable ends as an unplugged board would.
constexpr int kKeepIdleS = 5, kKeepIntervalS = 2, kKeepProbes = 3;

}  // namespace

UniqueFd open_network_port(const BoardUrl& url, std::string& error) {
    // The lambda runs once for each address that connects; a non-empty return rejects that socket.
    TcpConnection connection = connect_tcp(url.host, url.port, [&](int fd) -> std::string {
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
        acknowledge_at_once(fd);
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleS, sizeof kKeepIdleS);
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalS, sizeof kKeepIntervalS);
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepProbes, sizeof kKeepProbes);
        if (url.protocol == BoardUrl::Protocol::Rfc2217 &&
            !write_network_port(fd, TelnetStream::opening(), kConnectWaitMs))
            return "the server closed the connection";
        return {};
    });
    // connect_tcp clears words on success, so error comes back empty when the descriptor is valid.
    error = std::move(connection.words);
    return std::move(connection.fd);
}

void acknowledge_at_once(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

bool write_network_port(int fd, std::span<const uint8_t> bytes, int deadline_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a closed peer show up as an EPIPE error here rather than as SIGPIPE.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return false;
        // Reached on a zero send or EAGAIN, when the socket buffer is full. Each wait uses only
        // the time left, so all the waits together stay within deadline_ms.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd room{fd, POLLOUT, 0};
        ::poll(&room, 1, static_cast<int>(left.count()));
    }
    return true;
}

}  // namespace zeb
