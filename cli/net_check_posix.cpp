/*
 * Finds out why a network board could not be opened by resolving the URL's host and trying a TCP
 * connect to each address in turn. Each attempt waits at most 3 s. It returns at the first address
 * that accepts, otherwise the last address's failure. use_only_board_url sets two environment
 * variables, replacing any values already there.
 */
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <zebcommon/unique_fd.h>

#include "net_check.h"

namespace zebcli {

std::string network_open_failure(const zeb::BoardUrl& url) {
    const std::string where = url.host + ":" + std::to_string(url.port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The port is passed as digits, so AI_NUMERICSERV skips a service-name lookup.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(url.port);
    if (const int failure = ::getaddrinfo(url.host.c_str(), port.c_str(), &hints, &found); failure != 0)
        return "cannot resolve host \"" + url.host + "\": " + ::gai_strerror(failure);
    // freeaddrinfo runs on every return after a successful lookup.
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);
    std::string reason = "no address";
    for (const addrinfo* a = addresses.get(); a != nullptr; a = a->ai_next) {
        // Non-blocking, so connect returns EINPROGRESS and poll can cap the wait; CLOEXEC keeps
        // the socket from child processes.
        zeb::UniqueFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
        // An address whose socket cannot be made is skipped without changing the reason.
        if (!fd.valid()) continue;
        int failure = 0;
        if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) != 0) {
            failure = errno;
            if (failure == EINPROGRESS) {
                pollfd ready{fd.get(), POLLOUT, 0};
                // A timeout or poll error records the reason and moves on to the next address.
                if (::poll(&ready, 1, 3000) <= 0) {
                    reason = "no answer from " + where + " within 3 s";
                    continue;
                }
                // After POLLOUT, SO_ERROR holds the connect result: 0 for accepted, else the
                // errno.
                socklen_t size = sizeof failure;
                ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &failure, &size);
            }
        }
        // An accepted connection means the server is up, so the board's failure is put down to the
        // server dropping this client.
        if (failure == 0)
            return "the server at " + where +
                   " took the connection and dropped it: it may serve another client already";
        // Each failing address overwrites reason, so the last one tried is reported; "no address"
        // remains only when no socket could be made.
        reason = failure == ECONNREFUSED ? "nothing serves " + where + " (connection refused)"
                                         : "cannot connect to " + where + ": " + std::strerror(failure);
    }
    return reason;
}

void use_only_board_url(const std::string& url) {
    ::setenv("ZEB_LOCAL_BOARDS", "0", 1);
    ::setenv("ZEB_BOARDS", url.c_str(), 1);
}

}  // namespace zebcli
