/*
 * Windows versions of the gateway's socket calls, with each int turned back into a SOCKET. The
 * wait for a connection polls in 50 ms slices and checks for a signal between slices. Accepted
 * sockets get the same TCP_NODELAY and send timeout as on POSIX, and the peer is formatted the
 * same way.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>

#include "modbus_net.h"
#include "signals.h"

namespace zebcli::modbus_net {

namespace {

SOCKET as_socket(int s) { return static_cast<SOCKET>(s); }

}  // namespace

// Winsock cannot wait on the console's event and a socket at once: short slices.
bool wait_connection(const SignalWatch& signals, int listening, std::chrono::milliseconds timeout) {
    // The deadline can be passed by up to one 50 ms slice. With a 200 ms timeout and no client,
    // the loop runs about four polls and then returns false.
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!signals.raised()) {
        WSAPOLLFD fd{as_socket(listening), POLLRDNORM, 0};
        // Any readiness other than POLLRDNORM (an error on the socket, for example) also ends the
        // wait, but it returns false.
        if (WSAPoll(&fd, 1, 50) == 1) return (fd.revents & POLLRDNORM) != 0;
        if (std::chrono::steady_clock::now() >= end) return false;
    }
    return false;
}

int accept_client(int listening, std::string& peer, std::chrono::seconds send_wait) {
    sockaddr_storage address{};
    int length = sizeof address;
    const SOCKET s = ::accept(as_socket(listening), reinterpret_cast<sockaddr*>(&address), &length);
    if (s == INVALID_SOCKET) return -1;
    const BOOL on = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    // Winsock takes SO_SNDTIMEO as a DWORD of milliseconds, so a send_wait of 5 s is passed as
    // 5000.
    const DWORD wait = static_cast<DWORD>(send_wait.count() * 1000);
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&wait), sizeof wait);
    char host[NI_MAXHOST] = "?";
    char port[NI_MAXSERV] = "?";
    ::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, port, sizeof port,
                  NI_NUMERICHOST | NI_NUMERICSERV);
    // IPv6 hosts contain colons and are put in brackets, so the port after the last colon is not
    // mistaken for part of the address.
    const std::string h = host;
    peer = (h.find(':') != std::string::npos ? "[" + h + "]" : h) + ":" + port;
    return static_cast<int>(s);
}

void wake(int socket) { ::shutdown(as_socket(socket), SD_BOTH); }

void close_socket(int socket) { ::closesocket(as_socket(socket)); }

}  // namespace zebcli::modbus_net
