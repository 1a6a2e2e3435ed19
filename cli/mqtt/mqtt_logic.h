// zeb mqtt without I/O: the broker URL, topic names, the payloads, the set requests,
// which reads cover the words and when a word is sent again.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>  // Json is held by value below

#include "format.h"

namespace zebcli::mqtt {

struct BrokerUrl {
    bool tls = false;
    std::string host;
    int port = 1883;
};
// "mqtt://HOST[:PORT]" or "mqtts://HOST[:PORT]" (default ports 1883 and 8883; an IPv6
// host in brackets). Throws UsageError saying what is wrong.
BrokerUrl parse_broker(std::string_view url);

// The USB serial number as a topic level: [A-Za-z0-9_-] kept, anything else "_";
// "board<N>" when the board has none.
std::string topic_serial(std::string_view serial, int index);
// "<prefix>/<serial>/word/<addr>", the address as three upper-case hex digits.
std::string word_topic(std::string_view root, std::uint16_t address);

// A watched word and the label its payload carries (none: null).
struct Word {
    std::uint16_t address = 0;
    std::optional<std::string> label;
};

// One request that reads words from `address` on: a block below 800h, a single word
// from 800h on.
struct Read {
    std::uint16_t address = 0;
    std::uint16_t words = 1;
    bool block = false;
    bool operator==(const Read&) const = default;
};
// The requests that cover `addresses`: words below 800h in blocks, a block going on
// over gaps of up to kBlockGap unwatched words (one request costs more than their
// bytes), words from 800h on one by one.
inline constexpr std::uint16_t kBlockGap = 32;
std::vector<Read> plan_reads(std::vector<std::uint16_t> addresses);


// {"value":N,"label":...,"utc":...}
std::string word_payload(std::uint16_t value, const std::optional<std::string>& label, std::string_view utc);

// When a word is sent: on a change, on a forced round (a new broker connection), and
// at least every kResend.
inline constexpr auto kResend = std::chrono::seconds(10);
class WordSender {
public:
    bool due(std::uint16_t value, std::chrono::steady_clock::time_point now) const;
    void sent(std::uint16_t value, std::chrono::steady_clock::time_point now);
    void forget() { last_.reset(); }  // the next value is sent whatever it is

private:
    std::optional<std::uint16_t> last_;
    std::chrono::steady_clock::time_point at_{};
};

// A request on <prefix>/<serial>/set: {"id":TEXT,"address":N,"value":N}.
struct SetRequest {
    Json id;  // the text the requester gave, or null
    std::uint16_t address = 0;
    std::uint16_t value = 0;
};
// The request, or the reason it is malformed (the id is kept when it could be read,
// so that the answer can name it).
struct ParsedSet {
    std::optional<SetRequest> request;
    Json id;
    std::string error;
};
ParsedSet parse_set(std::string_view payload);

// The answer on <prefix>/<serial>/set/result: {"id":...,"ok":true,"error":null}, or
// ok false with error {"kind":KIND,"message":TEXT}: kind "usage" for a malformed
// request, "refused" for a word not allowed or a board that is away, "failure" for
// one the board did not confirm.
std::string set_result(const Json& id, const char* kind = nullptr, std::string_view message = {});

}  // namespace zebcli::mqtt
