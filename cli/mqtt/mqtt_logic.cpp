/*
 * Turns the zeb mqtt command's settings and messages into plain values and text without any I/O.
 * Broker URLs, serial numbers and word addresses become connection settings and topic names.
 * Sorted watched addresses become a short list of block or single-word reads. JSON payloads are
 * built, and set requests are checked field by field. WordSender holds one word's last published
 * value and time: a caller asks due before publishing, calls sent after a publish, and forget
 * makes the next due answer true.
 */
#include "mqtt_logic.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "errors.h"
#include "numbers.h"

namespace zebcli::mqtt {

BrokerUrl parse_broker(std::string_view url) {
    BrokerUrl out;
    std::string_view rest;
    if (url.rfind("mqtt://", 0) == 0) {
        rest = url.substr(7);
    } else if (url.rfind("mqtts://", 0) == 0) {
        out.tls = true;
        out.port = 8883;
        rest = url.substr(8);
    } else {
        throw UsageError("--broker takes mqtt://HOST[:PORT] or mqtts://HOST[:PORT], not \"" + std::string(url) + "\"");
    }
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    std::string_view port;
    // A bracketed IPv6 host such as "[::1]:1884" gives host "::1" and port "1884"; without
    // brackets the first colon splits host from port.
    if (rest.rfind('[', 0) == 0) {
        const auto close = rest.find(']');
        if (close == std::string_view::npos) throw UsageError("--broker: unclosed [ in \"" + std::string(url) + "\"");
        out.host = std::string(rest.substr(1, close - 1));
        rest.remove_prefix(close + 1);
        // After the closing bracket only nothing or a colon with a port may follow.
        if (!rest.empty() && rest.front() != ':') throw UsageError("--broker: \"" + std::string(url) + "\" is no HOST[:PORT]");
        if (!rest.empty()) port = rest.substr(1);
    } else {
        const auto colon = rest.find(':');
        out.host = std::string(rest.substr(0, colon));
        if (colon != std::string_view::npos) port = rest.substr(colon + 1);
    }
    // The host must be non-empty and hold none of / @ ? # or space, which refuses user info,
    // paths, queries and fragments.
    if (out.host.empty() || out.host.find_first_of("/@?# ") != std::string::npos)
        throw UsageError("--broker: \"" + std::string(url) + "\" names no host (mqtt://HOST[:PORT])");
    if (port.data() != nullptr) {
        // At most five digits keeps stoi from overflowing; "99999" passes the length test but
        // fails the 65535 limit.
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos ||
            std::stoi(std::string(port)) < 1 || std::stoi(std::string(port)) > 65535)
            throw UsageError("--broker: port \"" + std::string(port) + "\" is not 1 to 65535");
        out.port = std::stoi(std::string(port));
    }
    return out;
}

std::string topic_serial(std::string_view serial, int index) {
    // With no serial, index 2 gives "board2".
    if (serial.empty()) return "board" + std::to_string(index);
    std::string out(serial);
    for (char& c : out) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        // Each byte outside [A-Za-z0-9_-] becomes one underscore: "AB:12 x" gives "AB_12_x".
        if (!keep) c = '_';
    }
    return out;
}

std::string word_topic(std::string_view root, std::uint16_t address) {
    char text[8];
    // %03X pads to at least three digits: address 0x1A under root "zeb/S1" gives
    // "zeb/S1/word/01A".
    std::snprintf(text, sizeof text, "%03X", static_cast<unsigned>(address));
    return std::string(root) + "/word/" + text;
}

std::vector<Read> plan_reads(std::vector<std::uint16_t> addresses) {
    // Sorting and removing duplicates lets each address either extend the last block or start a
    // new read.
    std::sort(addresses.begin(), addresses.end());
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    std::vector<Read> out;
    for (const std::uint16_t a : addresses) {
        // Addresses at or above kBlockLimit each get a one-word read that is never extended.
        if (a >= kBlockLimit) {
            out.push_back({a, 1, false});
            continue;
        }
        if (!out.empty() && out.back().block) {
            Read& last = out.back();
            // end is the byte address just past the block: a block at 0x100 of 1 word ends at
            // 0x102.
            const std::uint32_t end = last.address + 2u * last.words;  // the first word after the block
            // With kBlockGap 32, the limit for that block is 0x102 + 64 + 2 = 0x144, so 0x142
            // joins after a gap of 32 words and becomes word 34, while 0x144 starts a new block.
            if (a < end + 2u * kBlockGap + 2u) {
                last.words = static_cast<std::uint16_t>((a - last.address) / 2u + 1u);
                continue;
            }
        }
        out.push_back({a, 1, true});
    }
    return out;
}

std::string word_payload(std::uint16_t value, const std::optional<std::string>& label, std::string_view utc) {
    // A missing label is written as null; ordered_json keeps the keys in the order value, label,
    // utc.
    return Json{{"value", value}, {"label", label ? Json(*label) : Json(nullptr)}, {"utc", utc}}.dump();
}

bool WordSender::due(std::uint16_t value, std::chrono::steady_clock::time_point now) const {
    // True when nothing has been sent since construction or forget, when the value changed, or
    // when kResend has passed: a value sent at t is not due again at t+9 s but is at t+10 s.
    return !last_ || *last_ != value || now - at_ >= kResend;
}

void WordSender::sent(std::uint16_t value, std::chrono::steady_clock::time_point now) {
    last_ = value;
    at_ = now;
}

ParsedSet parse_set(std::string_view payload) {
    ParsedSet out;
    // allow_exceptions false makes bad JSON a discarded value instead of an exception.
    const Json doc = Json::parse(payload.begin(), payload.end(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        out.error = "the request is not a JSON object";
        return out;
    }
    // The id is kept before any other check, so a request refused later, even for an unknown key,
    // is still answered under its id.
    if (const auto id = doc.find("id"); id != doc.end() && id->is_string() && !id->get_ref<const std::string&>().empty())
        out.id = *id;
    // Any key besides id, address and value refuses the whole request.
    for (const auto& [key, value] : doc.items())
        if (key != "id" && key != "address" && key != "value") {
            out.error = "unknown key \"" + key + "\" (a request has id, address and value)";
            return out;
        }
    // Only non-negative integers pass is_number_unsigned, so -1 and 3.0 are refused; on failure
    // out.error is set and nullopt returned.
    const auto number = [&](const char* key, std::uint32_t max) -> std::optional<std::uint32_t> {
        const auto it = doc.find(key);
        if (it == doc.end()) {
            out.error = std::string("\"") + key + "\" is missing";
            return std::nullopt;
        }
        if (!it->is_number_unsigned() || it->get<std::uint64_t>() > max) {
            out.error = std::string("\"") + key + "\" must be a number 0 to " + std::to_string(max);
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(it->get<std::uint64_t>());
    };
    // Checked after the unknown-key test, so that test's message comes first when both apply.
    if (const auto id = doc.find("id"); id == doc.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) {
        out.error = "\"id\" must be a non-empty text";
        return out;
    }
    const auto address = number("address", kLastWordAddress);
    if (!address) return out;
    // Words sit at even addresses, so an odd one is refused even when in range.
    if (*address % 2 != 0) {
        out.error = "\"address\" " + std::to_string(*address) + " is odd: words are at even addresses";
        return out;
    }
    const auto value = number("value", 0xFFFF);
    if (!value) return out;
    // The id goes into the request as well as into out.id.
    out.request = SetRequest{out.id, static_cast<std::uint16_t>(*address), static_cast<std::uint16_t>(*value)};
    return out;
}

std::string set_result(const Json& id, const char* kind, std::string_view message) {
    Json error = nullptr;
    // A null kind means success: ok is true and error stays null; any kind gives ok false with a
    // kind and message object.
    if (kind != nullptr) error = Json{{"kind", kind}, {"message", message}};
    return Json{{"id", id}, {"ok", kind == nullptr}, {"error", error}}.dump();
}

}  // namespace zebcli::mqtt
