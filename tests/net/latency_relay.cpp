/*
 * A loopback TCP relay for tests that delays every byte by a fixed time each way between clients
 * and a server on a loopback port. The constructor binds an ephemeral loopback port and starts one
 * thread running State::run, and the destructor raises an eventfd to stop and join it. Each
 * accepted client becomes a Connection whose server connect is put off by the delay, with the
 * client's bytes held meanwhile. Bytes read in either direction are stamped with a due time and
 * sent in order once due, and a side's end is passed on as a write shutdown only after its held
 * bytes have gone. After construction only the relay thread touches State, except `port`, which is
 * set before the thread starts.
 */
#include "latency_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <list>
#include <stdexcept>
#include <thread>
#include <vector>

#include <zebcommon/unique_fd.h>

namespace zebtest {

namespace {

using Clock = std::chrono::steady_clock;
using zeb::UniqueFd;

// A direction stops reading while this much waits in it, so a peer that does not
// read cannot grow the relay without bound.
constexpr size_t kMostHeld = 256 * 1024;

// One chunk read from a side, sent no earlier than `due`; `sent` counts how far a partial send
// got.
struct Held {
    Clock::time_point due;
    std::vector<uint8_t> bytes;
    size_t sent = 0;
};

// `from` and `to` stay -1 until their sockets exist; `held_bytes` sums the chunks still in `held`.
struct Direction {
    int from = -1, to = -1;
    std::deque<Held> held;
    size_t held_bytes = 0;
    bool from_ended = false;
    bool done = false;  // ended and passed on: the other side's writing is shut
};

// Until the server connect comes due only `up.from` and `down.to`, the client's socket, are set.
struct Connection {
    UniqueFd client, server;  // the server's once its connect came due
    Clock::time_point connect_at;
    Direction up, down;  // client to server, server to client
    bool failed = false;
};

// Turns off send coalescing so a small chunk leaves at its due time; a failure is ignored.
void no_delay(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

}  // namespace

struct LatencyRelay::State {
    int target_port = 0;
    std::chrono::milliseconds each_way{};
    UniqueFd listener;
    UniqueFd stop;
    int port = 0;
    std::list<Connection> connections;
    std::thread thread;

    // Takes one pending client, non-blocking; if accept fails, nothing is added.
    void accept_one() {
        UniqueFd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!client.valid()) return;
        no_delay(client.get());
        Connection& c = connections.emplace_back();
        c.client = std::move(client);
        // The server hears of the client only as late as a connect would reach it.
        c.connect_at = Clock::now() + each_way;
        c.up.from = c.client.get();
        c.down.to = c.client.get();
    }

    // Connects to the server for a connection whose connect has come due; false
    // when the server cannot be reached (the client then sees its connection closed).
    bool connect_due(Connection& c, Clock::time_point now) {
        // Already connected, or not yet due: nothing to do and the connection stays.
        if (c.server.valid() || now < c.connect_at) return true;
        UniqueFd server(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const sockaddr_in target = loopback(target_port);
        // The connect blocks until done, since the socket is only made non-blocking after; on
        // failure `server` closes its socket as it goes out of scope.
        if (!server.valid() || ::connect(server.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0)
            return false;
        no_delay(server.get());
        // Non-blocking from here: a held chunk is sent as far as it goes.
        ::fcntl(server.get(), F_SETFL, ::fcntl(server.get(), F_GETFL) | O_NONBLOCK);
        c.server = std::move(server);
        c.up.to = c.server.get();
        c.down.from = c.server.get();
        return true;
    }

    // Reads up to 64 KiB at a time and holds it until now plus the delay. EAGAIN or EINTR leave
    // the side open; 0 or any other error marks it ended.
    void take(Direction& d) {
        std::vector<uint8_t> buffer(64 * 1024);
        const ssize_t got = ::recv(d.from, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got > 0) {
            buffer.resize(static_cast<size_t>(got));
            d.held_bytes += buffer.size();
            d.held.push_back({Clock::now() + each_way, std::move(buffer)});
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            d.from_ended = true;
        }
    }

    // Passes on what is due; false when the receiving side is gone.
    bool pass_on(Direction& d, Clock::time_point now) {
        // Chunks are due in the order read, so the first one not yet due stops the loop.
        while (!d.held.empty() && d.held.front().due <= now) {
            Held& h = d.held.front();
            const ssize_t n = ::send(d.to, h.bytes.data() + h.sent, h.bytes.size() - h.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            // A full peer buffer keeps the chunk for a later POLLOUT; any other error means the
            // receiver is gone.
            if (n < 0) return errno == EAGAIN || errno == EINTR;
            h.sent += static_cast<size_t>(n);
            // A partial send leaves the rest of the chunk at the front, so order is kept.
            if (h.sent < h.bytes.size()) return true;
            d.held_bytes -= h.bytes.size();
            d.held.pop_front();
        }
        // The end is passed on only after every held byte is sent, so it arrives after the data,
        // delayed the same way.
        if (d.from_ended && d.held.empty() && !d.done) {
            ::shutdown(d.to, SHUT_WR);
            d.done = true;
        }
        return true;
    }

    void run() {
        for (;;) {
            // Slot 0 is the stop eventfd and slot 1 the listener; the checks after poll rely on
            // these positions.
            std::vector<pollfd> watched{{stop.get(), POLLIN, 0}, {listener.get(), POLLIN, 0}};
            auto next_due = Clock::time_point::max();
            for (Connection& c : connections) {
                if (!c.server.valid()) {
                    // The pending connect time bounds the poll timeout.
                    next_due = std::min(next_due, c.connect_at);
                    // Until then only the client is read (and held).
                    if (!c.up.from_ended && c.up.held_bytes < kMostHeld) watched.push_back({c.up.from, POLLIN, 0});
                    continue;
                }
                for (Direction* d : {&c.up, &c.down}) {
                    short events = 0;
                    if (!d->from_ended && d->held_bytes < kMostHeld) events |= POLLIN;
                    // The source is watched even with no events asked, so poll still reports a
                    // hangup or error on it.
                    watched.push_back({d->from, events, 0});
                    if (d->held.empty()) continue;
                    // A chunk already due but still held means the last send found the peer's
                    // buffer full.
                    if (d->held.front().due <= Clock::now())
                        watched.push_back({d->to, POLLOUT, 0});  // due, but the peer's buffer was full
                    else
                        next_due = std::min(next_due, d->held.front().due);
                }
            }
            int timeout = -1;
            if (next_due != Clock::time_point::max()) {
                // Rounding up keeps poll from waking just before a due time; a due time already
                // past gives 0, and with nothing due the wait is unbounded (-1).
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(next_due - Clock::now());
                timeout = static_cast<int>(std::max<int64_t>(0, left.count()));
            }
            // Any poll failure but EINTR ends the thread.
            if (::poll(watched.data(), watched.size(), timeout) < 0 && errno != EINTR) return;
            // Any event on the eventfd stops the loop; the connections close with State.
            if (watched[0].revents != 0) return;
            if (watched[1].revents & POLLIN) accept_one();
            for (const pollfd& p : watched) {
                if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
                // Each ready fd is matched against every direction's source to find what to read.
                for (Connection& c : connections)
                    for (Direction* d : {&c.up, &c.down})
                        if (d->from == p.fd && !d->from_ended) take(*d);
            }
            const auto now = Clock::now();
            for (auto c = connections.begin(); c != connections.end();) {
                // A connect that fails removes the connection, closing the client, which sees its
                // connection closed.
                bool gone = !connect_due(*c, now);
                if (!gone && c->server.valid()) gone = !pass_on(c->up, now) || !pass_on(c->down, now);
                // A connection is dropped once both directions have passed on their end or either
                // receiver is gone.
                if (gone || (c->up.done && c->down.done))
                    c = connections.erase(c);
                else
                    ++c;
            }
        }
    }
};

LatencyRelay::LatencyRelay(int target_port, std::chrono::milliseconds each_way) : state_(std::make_unique<State>()) {
    state_->target_port = target_port;
    state_->each_way = each_way;
    // The destructor writes to this eventfd to stop the thread.
    state_->stop = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    state_->listener = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_in address = loopback(0);
    socklen_t size = sizeof address;
    // Binds to loopback port 0 and reads back the port the kernel chose.
    if (!state_->stop.valid() || !state_->listener.valid() ||
        ::bind(state_->listener.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(state_->listener.get(), 8) != 0 ||
        ::getsockname(state_->listener.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("the relay cannot listen on loopback");
    state_->port = ntohs(address.sin_port);
    // The thread gets the raw State, which lives until the destructor has joined it.
    state_->thread = std::thread([state = state_.get()] { state->run(); });
}

LatencyRelay::~LatencyRelay() {
    const uint64_t one = 1;
    // Writing 1 makes the eventfd readable, which wakes poll; the result is not needed.
    [[maybe_unused]] const ssize_t raised = ::write(state_->stop.get(), &one, sizeof one);
    // Joined before `state_` is destroyed, since the thread still uses it.
    state_->thread.join();
}

int LatencyRelay::port() const { return state_->port; }

}  // namespace zebtest
