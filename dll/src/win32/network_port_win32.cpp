#include "network_port_win32.h"

#include <mstcpip.h>
#include <ws2tcpip.h>

#include <chrono>
#include <utility>

#include <zebcommon/system_words_win32.h>

#include "telnet_stream.h"

namespace zeb {

namespace {

// A connection whose peer stopped answering is dropped after idling this long and
// then some unanswered probes, so a pulled cable ends as an unplugged board would.
constexpr ULONG kKeepIdleMs = 5000, kKeepIntervalMs = 2000;

bool send_all(SOCKET socket, std::span<const uint8_t> bytes, int deadline_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
    size_t sent = 0;
    while (sent < bytes.size()) {
        const int n = ::send(socket, reinterpret_cast<const char*>(bytes.data() + sent),
                             static_cast<int>(bytes.size() - sent), 0);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && WSAGetLastError() != WSAEWOULDBLOCK) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        wait_socket(socket, static_cast<int>(left.count()), false);
    }
    return true;
}

}  // namespace

NetworkPort open_network_port(const BoardUrl& url, std::string& error) {
    UniqueHandle readable(::WSACreateEvent());
    if (!readable.valid()) {
        error = system_words(static_cast<DWORD>(WSAGetLastError()));
        return {};
    }
    TcpConnection connection = connect_tcp(url.host, url.port, [&](SOCKET s) -> std::string {
        const BOOL on = TRUE;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
        ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
        tcp_keepalive keepalive{1, kKeepIdleMs, kKeepIntervalMs};
        DWORD returned = 0;
        ::WSAIoctl(s, SIO_KEEPALIVE_VALS, &keepalive, sizeof keepalive, nullptr, 0, &returned, nullptr, nullptr);
        // Acknowledge every segment at once: a server that holds a block's later
        // segments until the first is acknowledged (ser2net without tcp(nodelay))
        // would otherwise wait for our delayed ACK each time. Unlike Linux's quick
        // mode this stays set. Older systems (and Wine) refuse it: the wait then
        // follows the slower link.
        DWORD every_segment = 1;
        ::WSAIoctl(s, SIO_TCP_SET_ACK_FREQUENCY, &every_segment, sizeof every_segment, nullptr, 0, &returned, nullptr,
                   nullptr);
        // The receive side is watched through the event from now on; the socket stays
        // non-blocking. An address tried before may have left the event raised.
        ::WSAResetEvent(readable.get());
        if (::WSAEventSelect(s, readable.get(), FD_READ | FD_CLOSE) != 0)
            return system_words(static_cast<DWORD>(WSAGetLastError()));
        if (url.protocol == BoardUrl::Protocol::Rfc2217 && !send_all(s, TelnetStream::opening(), kConnectWaitMs))
            return "the server closed the connection";
        return {};
    });
    error = std::move(connection.words);
    if (!connection.socket.valid()) return {};
    return {std::move(connection.socket), std::move(readable)};
}

int read_network_port(const NetworkPort& port, std::span<uint8_t> buffer) {
    // Clears the event and the recorded events; the recv below re-arms FD_READ, so
    // bytes left behind or arriving later raise the event again.
    WSANETWORKEVENTS seen{};
    ::WSAEnumNetworkEvents(port.socket.get(), port.readable.get(), &seen);
    const int got = ::recv(port.socket.get(), reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()), 0);
    if (got > 0) return got;
    if (got < 0 && WSAGetLastError() == WSAEWOULDBLOCK) return 0;
    return -1;  // closed by the peer (0) or failed
}

bool write_network_port(const NetworkPort& port, std::span<const uint8_t> bytes, int deadline_ms) {
    return send_all(port.socket.get(), bytes, deadline_ms);
}

}  // namespace zeb
