/*
 * Provides a line-based text control channel over a Unix stream socket for driving the emulated
 * test bed. Each request line is split into words and dispatched on its verb against the Testbed.
 * The answer is one line starting with ok or error; parse failures and thrown exceptions become
 * error replies. ControlServer makes a private temporary folder holding the socket and runs one
 * poll thread that serves the stop eventfd, the listener and each accepted connection.
 * control_request is the client side: it sends one line and waits for one reply line.
 */
#include "zebsim/control_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace zebsim {

namespace {

std::system_error sys_error(const char* what) { return std::system_error(errno, std::generic_category(), what); }

// Splits on spaces, tabs and carriage returns, so a request ending in CR LF still parses. Runs of
// separators yield no empty words.
std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = line.find_first_not_of(" \t\r", at);
        if (start == std::string_view::npos)
            break;
        // find_first_of gives npos for the final word; min turns that into the line end.
        const std::size_t end = std::min(line.find_first_of(" \t\r", start), line.size());
        words.push_back(line.substr(start, end - start));
        at = end;
    }
    return words;
}

// Request errors; run_control_command turns these, like any std::exception, into error replies.
struct BadRequest : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A number in decimal or, with 0x in front, hexadecimal; within [low, high].
long long number(std::string_view text, long long low, long long high, const char* what) {
    int base = 10;
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && digits.front() == '-') {
        negative = true;
        digits.remove_prefix(1);
    }
    // The prefix is stripped only when something follows it, so a bare 0x fails below as not a
    // number.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    long long value = 0;
    // from_chars sees no sign, and the whole remaining text must be consumed, so 12ab or an empty
    // string is rejected. For example, -0x10 parses as 16 and then becomes -16.
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
        throw BadRequest(std::string(what) + " is not a number: " + std::string(text));
    if (negative)
        value = -value;
    if (value < low || value > high)
        throw BadRequest(std::string(what) + " out of range: " + std::string(text));
    return value;
}

std::string hex4(unsigned value) {
    char buffer[8];
    // Masks to 16 bits and zero-pads to four uppercase digits, so 42 prints as 002A.
    std::snprintf(buffer, sizeof buffer, "%04X", value & 0xFFFFu);
    return buffer;
}

// The index is the second word, checked against the current board count. With 3 boards, only 0, 1
// and 2 pass.
std::size_t board_index(Testbed& testbed, const std::vector<std::string_view>& words) {
    if (words.size() < 2)
        throw BadRequest(std::string(words[0]) + " needs a board index");
    const auto count = static_cast<long long>(testbed.size());
    if (count == 0)
        throw BadRequest("no boards");
    return static_cast<std::size_t>(number(words[1], 0, count - 1, "board index"));
}

std::uint16_t word_address(std::string_view text) {
    // The range check runs before the cast, so the narrowing to 16 bits cannot wrap.
    const auto address = static_cast<std::uint16_t>(number(text, 0, Chip::kLastAddress, "address"));
    if (address % 2)
        throw BadRequest("address must be even: " + std::string(text));
    return address;
}

// Counts include the verb: need(words, 3, 4) allows verb, board, address and one optional extra.
void need(const std::vector<std::string_view>& words, std::size_t low, std::size_t high) {
    if (words.size() < low || words.size() > high)
        throw BadRequest("wrong number of arguments for " + std::string(words[0]));
}

// Searches every Fault value by its printed name, so the accepted names are exactly those
// fault_name returns.
Fault fault_by_name(std::string_view name) {
    for (std::size_t k = 0; k < kFaultKinds; ++k)
        if (fault_name(static_cast<Fault>(k)) == name)
            return static_cast<Fault>(k);
    throw BadRequest("unknown fault: " + std::string(name));
}

// Appends each entry after ok as sequence:seconds.microseconds:direction: followed by its bytes in
// uppercase hex, where tx marks bytes sent to the host. For example, entry 7 at 1.5 s sending 01
// AB gives " 7:1.500000:tx:01AB".
std::string describe_trace(const std::vector<WireTrace::Entry>& entries) {
    std::string out = "ok";
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (const WireTrace::Entry& e : entries) {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(e.when.time_since_epoch()).count();
        char head[64];
        std::snprintf(head, sizeof head, " %llu:%lld.%06lld:%s:", static_cast<unsigned long long>(e.sequence),
                      static_cast<long long>(us / 1'000'000), static_cast<long long>(us % 1'000'000),
                      e.to_host ? "tx" : "rx");
        out += head;
        for (const std::uint8_t b : e.bytes) {
            out += kDigits[b >> 4];
            out += kDigits[b & 0xF];
        }
    }
    return out;
}

// Verbs without a board come first. Any other verb must be in the list and then needs a valid
// board index before its own argument count is checked.
std::string execute(Testbed& testbed, const std::vector<std::string_view>& words) {
    const std::string_view verb = words[0];
    if (verb == "boards") {
        need(words, 1, 1);
        return "ok " + std::to_string(testbed.size());
    }
    if (verb == "plug") {
        need(words, 1, 1);
        return "ok " + std::to_string(testbed.add_board());
    }
    static constexpr std::string_view kBoardVerbs[] = {"info", "read", "write", "network", "fault",
                                                       "clear", "unplug", "replug", "frames"};
    if (std::find(std::begin(kBoardVerbs), std::end(kBoardVerbs), verb) == std::end(kBoardVerbs))
        throw BadRequest("unknown command: " + std::string(verb));
    const std::size_t i = board_index(testbed, words);
    if (verb == "info") {
        need(words, 2, 2);
        return "ok plugged=" + std::to_string(testbed.plugged(i) ? 1 : 0) + " node=" + testbed.device_node(i) +
               " serial=" + testbed.serial(i) + " number=" + std::to_string(testbed.chip(i).board_number()) +
               " transfer=" + std::to_string(testbed.board(i).auto_period()) +
               " trace=" + std::to_string(testbed.wire_trace(i).last_sequence());
    }
    if (verb == "read") {
        need(words, 3, 4);
        const std::uint16_t address = word_address(words[2]);
        // Words from the address through the last word inclusive. An address 4 bytes below
        // kLastAddress leaves room for 3.
        const long long room = (Chip::kLastAddress - address) / 2 + 1;
        const long long count = words.size() == 4 ? number(words[3], 1, room, "word count") : 1;
        std::string out = "ok";
        Chip& chip = testbed.chip(i);
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count) * 2);
        chip.read_bytes(address, bytes);  // one lock: a consistent picture
        for (std::size_t k = 0; k < bytes.size(); k += 2)
            out += " " + hex4(static_cast<unsigned>(bytes[k] | (bytes[k + 1] << 8)));
        return out;
    }
    if (verb == "write") {
        if (words.size() < 4)
            throw BadRequest("write needs a board, an address and at least one word");
        const std::uint16_t address = word_address(words[2]);
        // Every word after the address is a value. The last one lands at address + 2 * (count -
        // 1), which must not pass the last word.
        const std::size_t count = words.size() - 3;
        if (address + 2 * count - 2 > Chip::kLastAddress)
            throw BadRequest("write runs past the last word");
        std::vector<std::uint8_t> bytes;
        for (std::size_t k = 3; k < words.size(); ++k) {
            // Each value is limited to 16 bits and split low byte first, matching write_bytes.
            const auto value = static_cast<unsigned>(number(words[k], 0, 0xFFFF, "word"));
            bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
            bytes.push_back(static_cast<std::uint8_t>(value >> 8));
        }
        testbed.chip(i).write_bytes(address, bytes);
        return "ok";
    }
    if (verb == "network") {
        need(words, 3, 3);
        if (words[2] != "start" && words[2] != "stop")
            throw BadRequest("network takes start or stop");
        Chip& chip = testbed.chip(i);
        // Read-modify-write of the control word changes only the run bit; store_locked then
        // mirrors it into the status word.
        const std::uint16_t scr = chip.read_word(Chip::kScr);
        chip.write_word(Chip::kScr, words[2] == "start" ? static_cast<std::uint16_t>(scr | Chip::kScrRun)
                                                        : static_cast<std::uint16_t>(scr & ~Chip::kScrRun));
        return "ok";
    }
    if (verb == "fault") {
        need(words, 3, 5);
        const Fault fault = fault_by_name(words[2]);
        // The count may be -1 up to a million and defaults to 1; inject_fault decides what it
        // means.
        const int count = words.size() >= 4 ? static_cast<int>(number(words[3], -1, 1'000'000, "count")) : 1;
        // A fifth word is a delay in milliseconds. It is allowed only with late-answer and is set
        // before the fault is injected.
        if (words.size() == 5) {
            if (fault != Fault::LateAnswer)
                throw BadRequest("only late-answer takes a delay");
            testbed.board(i).set_late_delay(std::chrono::milliseconds(number(words[4], 0, 60'000, "delay (ms)")));
        }
        testbed.board(i).inject_fault(fault, count);
        return "ok";
    }
    if (verb == "clear") {
        need(words, 2, 2);
        testbed.board(i).clear_faults();
        return "ok";
    }
    if (verb == "unplug") {
        need(words, 2, 2);
        testbed.unplug(i);
        return "ok";
    }
    if (verb == "replug") {
        need(words, 2, 2);
        return "ok " + std::to_string(testbed.replug(i));
    }
    if (verb == "frames") {
        need(words, 2, 3);
        // Without a sequence number, entries since 0 are requested.
        const auto after = words.size() == 3 ? number(words[2], 0, (1LL << 62), "sequence number") : 0;
        return describe_trace(testbed.wire_trace(i).since(static_cast<std::uint64_t>(after)));
    }
    throw BadRequest("unknown command: " + std::string(verb));  // not reached: listed above
}

// Per-client state: bytes read but not yet answered, and the reply still to send. An empty fd
// marks the connection for removal.
struct Connection {
    UniqueFd fd;
    std::string in;
    std::string out;
};

}  // namespace

// A blank line gives "error empty request". Any std::exception from parsing or the Testbed gives
// error plus its message, so a request never throws out of here.
std::string run_control_command(Testbed& testbed, std::string_view line) {
    const auto words = split_words(line);
    if (words.empty())
        return "error empty request";
    try {
        return execute(testbed, words);
    } catch (const std::exception& e) {
        return std::string("error ") + e.what();
    }
}

ControlServer::ControlServer(Testbed& testbed) : testbed_(testbed) {
    std::string base;
    // Uses the first of XDG_RUNTIME_DIR and TMPDIR that is absolute, shorter than 60 characters
    // and an existing directory; otherwise /tmp.
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char* value = std::getenv(name);
        struct stat st {};
        // A socket path must fit in sun_path (108 bytes): skip a base that is too long.
        if (value && *value == '/' && std::strlen(value) < 60 && ::stat(value, &st) == 0 && S_ISDIR(st.st_mode)) {
            base = value;
            break;
        }
    }
    if (base.empty())
        base = "/tmp";
    // mkdtemp replaces the six X characters in place, so pattern then holds the created folder's
    // name.
    std::string pattern = base + "/zeb-sim-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)  // mode 0700
        throw sys_error("control channel: mkdtemp");
    folder_ = pattern;
    socket_path_ = folder_ + "/control";

    try {
        // Non-blocking, so an accept with nothing pending returns instead of holding up the poll
        // loop.
        listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!listener_)
            throw sys_error("control channel: socket");
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The base is under 60 characters and the suffix is fixed, so the path and its terminator
        // fit sun_path.
        std::memcpy(address.sun_path, socket_path_.c_str(), socket_path_.size() + 1);
        if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw sys_error("control channel: bind");
        if (::listen(listener_.get(), 16) != 0)
            throw sys_error("control channel: listen");
        // The destructor writes to this eventfd to make run return.
        stop_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!stop_)
            throw sys_error("control channel: eventfd");
        // The thread starts only after every descriptor exists. Any failure before this point
        // removes the socket and folder and rethrows.
        thread_ = std::thread([this] { run(); });
    } catch (...) {
        ::unlink(socket_path_.c_str());
        ::rmdir(folder_.c_str());
        throw;
    }
}

// The thread is signalled and joined first, so it is out of poll before the socket file and folder
// are removed.
ControlServer::~ControlServer() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto w = ::write(stop_.get(), &one, sizeof one);
    if (thread_.joinable())
        thread_.join();
    ::unlink(socket_path_.c_str());
    ::rmdir(folder_.c_str());
}

void ControlServer::run() {
    std::vector<std::unique_ptr<Connection>> connections;
    std::vector<pollfd> fds;
    // The poll list is rebuilt each pass: index 0 is the stop eventfd, 1 the listener, and index k
    // from 2 maps to connections[k - 2]. A connection waits for output while a reply is pending,
    // otherwise for input.
    for (;;) {
        fds.clear();
        fds.push_back({stop_.get(), POLLIN, 0});
        fds.push_back({listener_.get(), POLLIN, 0});
        for (const auto& c : connections)
            fds.push_back({c->fd.get(), static_cast<short>(c->out.empty() ? POLLIN : POLLOUT), 0});
        // Any poll failure other than EINTR ends the thread.
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents)
            return;
        if (fds[1].revents & POLLIN) {
            // If accept4 fails, client stays empty and nothing is added. A peer with another user
            // id is closed when client goes out of scope.
            UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            ucred peer{};
            socklen_t size = sizeof peer;
            // The folder's mode already keeps other users out; the credentials check
            // holds even where someone could reach the path (root, a moved socket).
            if (client && ::getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
                peer.uid == ::geteuid())
                connections.push_back(std::make_unique<Connection>(Connection{std::move(client), {}, {}}));
        }
        // A connection accepted in this pass has no pollfd yet, so the loop covers only the
        // connections that were polled.
        for (std::size_t k = 2; k < fds.size(); ++k) {
            Connection& c = *connections[k - 2];
            bool drop = (fds[k].revents & (POLLERR | POLLNVAL)) != 0;
            if (!drop && (fds[k].revents & POLLOUT)) {
                const ssize_t n = ::send(c.fd.get(), c.out.data(), c.out.size(), MSG_NOSIGNAL);
                if (n > 0)
                    c.out.erase(0, static_cast<std::size_t>(n));
                else if (n < 0 && errno != EAGAIN && errno != EINTR)
                    drop = true;
            } else if (!drop && (fds[k].revents & (POLLIN | POLLHUP))) {
                char buffer[4096];
                // POLLHUP is handled by reading, so data still buffered is taken before the
                // zero-length read that drops the connection.
                const ssize_t n = ::read(c.fd.get(), buffer, sizeof buffer);
                if (n > 0)
                    c.in.append(buffer, static_cast<std::size_t>(n));
                else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                    drop = true;
            }
            // Requests are answered in order; the next one is read once a reply is out.
            for (std::size_t end; !drop && c.out.empty() && (end = c.in.find('\n')) != std::string::npos;) {
                // The line excludes its newline; split_words discards a carriage return before it.
                c.out = run_control_command(testbed_, std::string_view(c.in).substr(0, end)) + "\n";
                c.in.erase(0, end + 1);
            }
            // This is checked after answering, so only an unterminated remainder longer than
            // kMaxLine drops the client.
            if (c.in.size() > kMaxLine)
                drop = true;  // no request is that long
            if (drop)
                c.fd.reset();
        }
        // Dropped connections are removed only after the loop, so fds indices stay matched to
        // connections during it.
        std::erase_if(connections, [](const auto& c) { return !c->fd; });
    }
}

// Blocking client: sends the whole line plus a newline, retrying short sends and EINTR, then reads
// until a newline arrives. The reply is returned without the newline, and end of stream before it
// throws ECONNRESET.
std::string control_request(const std::string& path, std::string_view line) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        throw sys_error("socket");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path with no room for its terminator is rejected rather than cut short.
    if (path.size() >= sizeof address.sun_path)
        throw std::system_error(ENAMETOOLONG, std::generic_category(), path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw sys_error(("connect " + path).c_str());
    std::string request(line);
    request += '\n';
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n = ::send(fd.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw sys_error("send");
        sent += static_cast<std::size_t>(n);
    }
    std::string reply;
    char buffer[4096];
    while (reply.find('\n') == std::string::npos) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw sys_error("read");
        if (n == 0)
            throw std::system_error(ECONNRESET, std::generic_category(), "the emulator closed the control channel");
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    // Any bytes after the first newline are discarded.
    reply.resize(reply.find('\n'));
    return reply;
}

}  // namespace zebsim
