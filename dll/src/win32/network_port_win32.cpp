#include "network_port_win32.h"

#include <mstcpip.h>
#include <ws2tcpip.h>

#include <chrono>
#include <memory>

#include <zebcommon/system_words_win32.h>

#include "telnet_stream.h"

namespace zeb {

namespace {

// A server that takes longer than this to accept is as good as absent.
constexpr int kConnectWaitMs = 3000;
// A connection whose peer stopped answering is dropped after idling this long and
// then some unanswered probes, so a pulled cable ends as an unplugged board would.
constexpr ULONG kKeepIdleMs = 5000, kKeepIntervalMs = 2000;

struct AddrInfoFree {
    void operator()(addrinfoW* list) const { ::FreeAddrInfoW(list); }
};

std::wstring widen(const std::string& text) {
    std::wstring wide(text.size() + 1, L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
    wide.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
    return wide;
}

// Waits until `socket` has room to write or, when `connecting`, until its connect
// has ended. Gives the failure (0: ready), WSAETIMEDOUT when the wait ran out.
int wait_socket(SOCKET socket, int wait_ms, bool connecting) {
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket, &writable);
    FD_SET(socket, &failed);
    timeval timeout{wait_ms / 1000, (wait_ms % 1000) * 1000};
    const int ready = ::select(0, nullptr, &writable, connecting ? &failed : nullptr, &timeout);
    if (ready == 0) return WSAETIMEDOUT;
    if (ready < 0) return WSAGetLastError();
    if (!connecting || !FD_ISSET(socket, &failed)) return 0;
    int failure = 0;
    int size = sizeof failure;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&failure), &size) != 0)
        failure = WSAGetLastError();
    return failure != 0 ? failure : WSAECONNREFUSED;
}

}  // namespace

bool start_winsock() {
    // Left started for the life of the process: WSACleanup would belong in the
    // library's unloading, where the loader lock forbids it.
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

NetworkPort open_network_port(const BoardUrl& url, std::string& error) {
    if (!start_winsock()) {
        error = "cannot start Winsock";
        return {};
    }
    addrinfoW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    addrinfoW* found = nullptr;
    const std::string port = std::to_string(url.port);
    if (const int failure = ::GetAddrInfoW(widen(url.host).c_str(), widen(port).c_str(), &hints, &found);
        failure != 0) {
        error = "cannot resolve host \"" + url.host + "\": " + system_words(static_cast<DWORD>(failure));
        return {};
    }
    const std::unique_ptr<addrinfoW, AddrInfoFree> addresses(found);
    error = "no address for \"" + url.host + "\"";
    for (const addrinfoW* a = addresses.get(); a != nullptr; a = a->ai_next) {
        NetworkPort opened{UniqueSocket(::WSASocketW(a->ai_family, a->ai_socktype, a->ai_protocol, nullptr, 0,
                                                     WSA_FLAG_NO_HANDLE_INHERIT)),
                           UniqueHandle(::WSACreateEvent())};
        if (!opened.valid()) {
            error = system_words(static_cast<DWORD>(WSAGetLastError()));
            continue;
        }
        const SOCKET s = opened.socket.get();
        u_long non_blocking = 1;
        ::ioctlsocket(s, FIONBIO, &non_blocking);
        if (::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0) {
            int failure = WSAGetLastError();
            if (failure == WSAEWOULDBLOCK) failure = wait_socket(s, kConnectWaitMs, true);
            if (failure == WSAETIMEDOUT) {
                error = "no answer from the server within " + std::to_string(kConnectWaitMs / 1000) + " s";
                continue;
            }
            if (failure != 0) {
                error = system_words(static_cast<DWORD>(failure));
                continue;
            }
        }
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
        // The receive side is watched through the event from now on; the socket stays non-blocking.
        if (::WSAEventSelect(s, opened.readable.get(), FD_READ | FD_CLOSE) != 0) {
            error = system_words(static_cast<DWORD>(WSAGetLastError()));
            continue;
        }
        if (url.protocol == BoardUrl::Protocol::Rfc2217 &&
            !write_network_port(opened, TelnetStream::opening(), kConnectWaitMs)) {
            error = "the server closed the connection";
            continue;
        }
        error.clear();
        return opened;
    }
    error = "cannot connect to " + url.host + ":" + port + ": " + error;
    return {};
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
    size_t sent = 0;
    while (sent < bytes.size()) {
        const int n = ::send(port.socket.get(), reinterpret_cast<const char*>(bytes.data() + sent),
                             static_cast<int>(bytes.size() - sent), 0);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && WSAGetLastError() != WSAEWOULDBLOCK) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        wait_socket(port.socket.get(), static_cast<int>(left.count()), false);
    }
    return true;
}

}  // namespace zeb
