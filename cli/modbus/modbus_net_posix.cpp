/*
 * POSIX versions of the gateway's socket calls. A wait for a connection leaves early when the
 * signal watch reports a signal. Each accepted socket gets TCP_NODELAY and a send timeout, and the
 * peer is named in numeric form.
 */
#include "modbus_net.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "signals.h"

namespace zebcli::modbus_net {

namespace {

// Host and port are asked for as numbers, never looked up by name. An IPv6 host contains colons,
// so it is put in brackets to keep the port separate: [host]:port.
std::string peer_of(const sockaddr_storage& address, socklen_t length) {
    char host[NI_MAXHOST] = "?";
    char port[NI_MAXSERV] = "?";
    ::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, port, sizeof port,
                  NI_NUMERICHOST | NI_NUMERICSERV);
    const std::string h = host;
    return (h.find(':') != std::string::npos ? "[" + h + "]" : h) + ":" + port;
}

}  // namespace

// A true result from the signal wait means no connection is taken. The wait can also end by
// timeout, so a zero-timeout poll checks whether the listening socket is really readable.
bool wait_connection(const SignalWatch& signals, int listening, std::chrono::milliseconds timeout) {
    if (signals.wait(timeout, listening)) return false;
    pollfd fd{listening, POLLIN, 0};
    return ::poll(&fd, 1, 0) == 1 && (fd.revents & POLLIN) != 0;
}

int accept_client(int listening, std::string& peer, std::chrono::seconds send_wait) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // SOCK_CLOEXEC keeps the client socket out of any program this process later executes.
    const int s = ::accept4(listening, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    if (s < 0) return -1;
    // Each answer is one small segment: sent at once, not held for the next.
    const int on = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // The send timeout is whole seconds with no microseconds, so a send_wait of 5 s becomes {5,
    // 0}.
    const timeval wait{static_cast<time_t>(send_wait.count()), 0};
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    peer = peer_of(address, length);
    return s;
}

void wake(int socket) { ::shutdown(socket, SHUT_RDWR); }

void close_socket(int socket) { ::close(socket); }

}  // namespace zebcli::modbus_net
