/*
 * Resolves a host and tries each of its addresses with a non-blocking connect, waiting
 * kConnectWaitMs for each. Every failing address overwrites the failure kind and words in the
 * result, so the last failure is the one reported. The first address that connects and passes
 * set_up is returned with its descriptor and a cleared failure.
 */
#include "tcp_connect_posix.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace zeb {

namespace {

struct AddrInfoFree {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

// wait_connected() when the server gave no answer in time.
constexpr int kNoAnswer = -1;

// Waits for a connect under way to end: 0 when connected, else the error.
int wait_connected(int fd) {
    pollfd socket_ready{fd, POLLOUT, 0};
    int ready;
    do {
        ready = ::poll(&socket_ready, 1, kConnectWaitMs);
    } while (ready < 0 && errno == EINTR);
    // A return of 0 from poll means the wait ran out. kNoAnswer is negative, so it cannot be
    // mistaken for an errno value.
    if (ready == 0) return kNoAnswer;
    int failure = 0;
    socklen_t size = sizeof failure;
    // Once the socket is writable, SO_ERROR holds the outcome of the connect: 0 on success,
    // otherwise the errno it failed with.
    if (ready < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &size) != 0) failure = errno;
    return failure;
}

}  // namespace

TcpConnection connect_tcp(const std::string& host, uint16_t port, const std::function<std::string(int fd)>& set_up) {
    TcpConnection result;
    const auto fail = [&](ConnectFailure failure, const std::string& detail) {
        result.failure = failure;
        result.words = connect_failure_words(failure, host, port, detail);
    };
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICSERV fits because the port is passed as decimal text. AI_ADDRCONFIG skips address
    // families the machine has no configured address for.
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    if (const int failure = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); failure != 0) {
        fail(ConnectFailure::Unresolved, ::gai_strerror(failure));
        return result;
    }
    const std::unique_ptr<addrinfo, AddrInfoFree> addresses(found);
    // This preset covers an empty address list, where the loop never runs; each later failure
    // replaces it.
    fail(ConnectFailure::Other, "no address");
    for (const addrinfo* a = addresses.get(); a != nullptr; a = a->ai_next) {
        // The socket belongs to fd and is closed whenever the iteration continues. Only the socket
        // moved into result outlives the loop.
        UniqueFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
        if (!fd.valid()) {
            fail(ConnectFailure::Other, std::strerror(errno));
            continue;
        }
        // A non-blocking connect normally gives EINPROGRESS. An immediate success leaves failure
        // at 0.
        int failure = ::connect(fd.get(), a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
        if (failure == EINPROGRESS) failure = wait_connected(fd.get());
        if (failure != 0) {
            // NoAnswer gets no detail because kNoAnswer is not an errno value that strerror could
            // describe.
            fail(failure == ECONNREFUSED ? ConnectFailure::Refused
                 : failure == kNoAnswer  ? ConnectFailure::NoAnswer
                                         : ConnectFailure::Other,
                 failure == kNoAnswer ? std::string() : std::strerror(failure));
            continue;
        }
        if (set_up) {
            if (std::string error = set_up(fd.get()); !error.empty()) {
                fail(ConnectFailure::Other, error);
                continue;
            }
        }
        result.fd = std::move(fd);
        result.failure = ConnectFailure::None;
        result.words.clear();
        return result;
    }
    return result;
}

}  // namespace zeb
