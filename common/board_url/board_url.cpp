/*
 * Parses a network board's URL into a BoardUrl. The scheme picks the protocol, then any query
 * after '?' is cut off, the host and port are split (a bracketed IPv6 address, or NAME:PORT at the
 * last colon), and each query item is checked in turn. Any failure returns a message instead of a
 * URL, so a caller tests which alternative the variant holds. The host checks look only at
 * characters and length and resolve nothing. split_board_list separately breaks a
 * semicolon-separated list into trimmed entries.
 */
#include <zebcommon/board_url.h>

#include <charconv>

namespace zeb {

namespace {

// The text must be 1 to 10 characters long, and from_chars must consume all of it without error,
// with a result no greater than max. For example, "8080" with max 65535 passes, while "80x" (left
// over), "" and "70000" (over max) fail.
bool parse_number(std::string_view text, unsigned long max, unsigned long& out) {
    if (text.empty() || text.size() > 10) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc{} && end == text.data() + text.size() && out <= max;
}

bool host_name_ok(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    for (const char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == '_';
        if (!ok) return false;
    }
    return host.front() != '-';
}

// Checks characters only (hex digits, ':' and '.', which lets an IPv4 tail through), not the
// address's structure.
bool ipv6_ok(std::string_view host) {
    if (host.empty() || host.size() > 45) return false;
    for (const char c : host) {
        const bool ok = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' ||
                        c == '.';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

// Any "://" counts, whatever the scheme, so a mistyped URL reaches parse_board_url's message
// rather than being tried as a file path.
bool is_board_url(std::string_view text) { return text.find("://") != std::string_view::npos; }

std::variant<BoardUrl, std::string> parse_board_url(std::string_view text) {
    BoardUrl url;
    url.text = std::string(text);
    const auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos)
        return std::string("not a board URL: expected rfc2217://HOST:PORT or tcp://HOST:PORT");
    const std::string_view scheme = text.substr(0, scheme_end);
    if (scheme == "rfc2217") {
        url.protocol = BoardUrl::Protocol::Rfc2217;
    } else if (scheme == "tcp") {
        url.protocol = BoardUrl::Protocol::RawTcp;
    } else {
        return "unknown scheme \"" + std::string(scheme) + "\": a board URL starts with rfc2217:// or tcp://";
    }
    std::string_view rest = text.substr(scheme_end + 3);
    std::string_view query;
    if (const auto mark = rest.find('?'); mark != std::string_view::npos) {
        query = rest.substr(mark + 1);
        rest = rest.substr(0, mark);
    }
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    if (rest.find('/') != std::string_view::npos || rest.find('@') != std::string_view::npos)
        return std::string("a board URL has a host and a port only, no path or user");

    std::string_view host;
    std::string_view port;
    // Brackets take the host whole, colons included: "[::1]:4000" gives host "::1" and port
    // "4000".
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string_view::npos) return std::string("unclosed [ in the host");
        host = rest.substr(1, close - 1);
        if (!ipv6_ok(host)) return "\"" + std::string(host) + "\" is not an IPv6 address";
        rest = rest.substr(close + 1);
        if (rest.empty() || rest.front() != ':') return std::string("missing :PORT after the host");
        port = rest.substr(1);
    } else {
        // Splitting at the last colon means an unbracketed IPv6 address such as "::1:4000" yields
        // host "::1", which host_name_ok then refuses because of its ':'.
        const auto colon = rest.rfind(':');
        if (colon == std::string_view::npos) return std::string("missing :PORT after the host");
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (host.empty()) return std::string("missing host");
        if (!host_name_ok(host)) return "\"" + std::string(host) + "\" is not a host name or address";
    }
    unsigned long number = 0;
    // Port 0 passes parse_number but is refused here, so the port is always 1 to 65535.
    if (!parse_number(port, 65535, number) || number == 0)
        return "\"" + std::string(port) + "\" is not a TCP port (1 to 65535)";
    url.host = std::string(host);
    url.port = static_cast<uint16_t>(number);

    // Each '&' item is read as key=value. An item without '=' gets an empty value, which
    // parse_number refuses. When wait_ms is repeated, the last one wins.
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view item = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        const auto equals = item.find('=');
        const std::string_view key = item.substr(0, equals);
        const std::string_view value = equals == std::string_view::npos ? std::string_view{} : item.substr(equals + 1);
        if (key != "wait_ms") return "unknown setting \"" + std::string(key) + "\": only wait_ms is known";
        // Limits the wait to 1 to kLongestNetworkAnswerWait (10000 ms); "wait_ms=0" or
        // "wait_ms=20000" both give the range message.
        if (!parse_number(value, static_cast<unsigned long>(kLongestNetworkAnswerWait.count()), number) ||
            number == 0)
            return "wait_ms must be 1 to " + std::to_string(kLongestNetworkAnswerWait.count()) + " milliseconds";
        url.answer_wait = std::chrono::milliseconds(number);
        url.wait_given = true;
    }
    return url;
}

std::vector<std::string> split_board_list(std::string_view list) {
    std::vector<std::string> entries;
    while (!list.empty()) {
        const auto semicolon = list.find(';');
        std::string_view entry = list.substr(0, semicolon);
        list = semicolon == std::string_view::npos ? std::string_view{} : list.substr(semicolon + 1);
        while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
        while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
        if (!entry.empty()) entries.emplace_back(entry);
    }
    return entries;
}

}  // namespace zeb
