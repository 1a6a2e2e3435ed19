// Boards reached over the network: a serial-port server (RFC 2217, or the port's
// raw bytes over TCP) in front of a board plugged into another PC.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zeb {

// The least a call waits for its answer from a network board unless the URL says
// otherwise: the local 20 ms plus room for the network and the server. A slower
// link lengthens it (see the library's link pace).
inline constexpr auto kNetworkAnswerWait = std::chrono::milliseconds(50);
inline constexpr auto kLongestNetworkAnswerWait = std::chrono::milliseconds(10'000);
// A server opens and sets up the board's port only once a client has connected: the
// first exchange on a new connection waits up to this long for that as well.
inline constexpr auto kServerSetUpWait = std::chrono::milliseconds(1000);

struct BoardUrl {
    enum class Protocol { Rfc2217, RawTcp };
    Protocol protocol = Protocol::Rfc2217;
    std::string host;  // a name, an IPv4 address, or an IPv6 address without its brackets
    uint16_t port = 0;
    std::chrono::milliseconds answer_wait = kNetworkAnswerWait;
    // ?wait_ms=N was given: the wait is N, outright. Otherwise answer_wait is the
    // least wait, and the library lengthens it to follow the link.
    bool wait_given = false;
    std::string text;  // the URL as given
};

// Whether `text` names a network board rather than a local port: it has a scheme.
// Such a text is never opened as a local path, even when it is malformed.
bool is_board_url(std::string_view text);

// Parses rfc2217://HOST:PORT or tcp://HOST:PORT, optionally followed by
// ?wait_ms=N. On failure gives a message that says what is wrong.
std::variant<BoardUrl, std::string> parse_board_url(std::string_view text);

// The entries of a `;`-separated list (the ZEB_BOARDS variable), blanks around
// each entry dropped and empty entries skipped.
std::vector<std::string> split_board_list(std::string_view list);

}  // namespace zeb
