/*
 * Opens a TCP connection to a named host and port. The name is resolved through GetAddrInfoW, and
 * each address found is tried in order with a non-blocking connect whose wait wait_socket bounds.
 * A connected socket may still be turned away by the caller's set_up callback, which moves the
 * loop on to the next address. Each failure overwrites the one before, so the result holds either
 * a ready socket or the last address's failure.
 */
#include "tcp_connect_win32.h"

#include <ws2tcpip.h>

#include <memory>

#include <zebcommon/system_words_win32.h>

namespace zeb {

namespace {

// Deleter that frees the address list on every return path, including the return with a connected
// socket.
struct AddrInfoFree {
    void operator()(addrinfoW* list) const { ::FreeAddrInfoW(list); }
};

// UTF-8 never needs more UTF-16 units than it has bytes, so size() + 1 leaves room for the
// terminator. n counts that terminator, hence n - 1, and a failed conversion (n is 0) gives an
// empty string.
std::wstring widen(const std::string& text) {
    std::wstring wide(text.size() + 1, L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
    wide.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
    return wide;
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

int wait_socket(SOCKET socket, int wait_ms, bool connecting) {
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket, &writable);
    FD_SET(socket, &failed);
    // Splits milliseconds into seconds and microseconds, e.g. 2500 ms becomes {2, 500000}.
    timeval timeout{wait_ms / 1000, (wait_ms % 1000) * 1000};
    // Winsock ignores select's first argument. A failed connect shows up in the exception set, so
    // that set is watched only while connecting.
    const int ready = ::select(0, nullptr, &writable, connecting ? &failed : nullptr, &timeout);
    if (ready == 0) return WSAETIMEDOUT;
    if (ready < 0) return WSAGetLastError();
    if (!connecting || !FD_ISSET(socket, &failed)) return 0;
    int failure = 0;
    int size = sizeof failure;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&failure), &size) != 0)
        failure = WSAGetLastError();
    // A socket flagged as failed but with no error code is still reported as refused, so it never
    // counts as ready.
    return failure != 0 ? failure : WSAECONNREFUSED;
}

TcpConnection connect_tcp(const std::string& host, uint16_t port,
                          const std::function<std::string(SOCKET socket)>& set_up) {
    TcpConnection result;
    const auto fail = [&](ConnectFailure failure, const std::string& detail) {
        result.failure = failure;
        result.words = connect_failure_words(failure, host, port, detail);
    };
    if (!start_winsock()) {
        fail(ConnectFailure::Other, "cannot start Winsock");
        return result;
    }
    addrinfoW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    addrinfoW* found = nullptr;
    if (const int failure = ::GetAddrInfoW(widen(host).c_str(), widen(std::to_string(port)).c_str(), &hints, &found);
        failure != 0) {
        fail(ConnectFailure::Unresolved, system_words(static_cast<DWORD>(failure)));
        return result;
    }
    const std::unique_ptr<addrinfoW, AddrInfoFree> addresses(found);
    // Preset so an empty address list still reports a failure.
    fail(ConnectFailure::Other, "no address");
    for (const addrinfoW* a = addresses.get(); a != nullptr; a = a->ai_next) {
        UniqueSocket socket(
            ::WSASocketW(a->ai_family, a->ai_socktype, a->ai_protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
        if (!socket.valid()) {
            fail(ConnectFailure::Other, system_words(static_cast<DWORD>(WSAGetLastError())));
            continue;
        }
        // Non-blocking, so connect returns WSAEWOULDBLOCK at once and kConnectWaitMs bounds the
        // wait.
        u_long non_blocking = 1;
        ::ioctlsocket(socket.get(), FIONBIO, &non_blocking);
        int failure = ::connect(socket.get(), a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0 ? 0 : WSAGetLastError();
        if (failure == WSAEWOULDBLOCK) failure = wait_socket(socket.get(), kConnectWaitMs, true);
        if (failure != 0) {
            fail(failure == WSAECONNREFUSED ? ConnectFailure::Refused
                 : failure == WSAETIMEDOUT  ? ConnectFailure::NoAnswer
                                            : ConnectFailure::Other,
                 system_words(static_cast<DWORD>(failure)));
            continue;
        }
        if (set_up) {
            if (std::string error = set_up(socket.get()); !error.empty()) {
                fail(ConnectFailure::Other, error);
                // Ending the iteration destroys the UniqueSocket, which closes the rejected socket
                // before the next address is tried.
                continue;
            }
        }
        result.socket = std::move(socket);
        result.failure = ConnectFailure::None;
        // Clears the preset failure text, so words is empty whenever a socket is returned.
        result.words.clear();
        return result;
    }
    return result;
}

}  // namespace zeb
