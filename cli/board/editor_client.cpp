// The editor's answers read, and the board's requests as its commands: no I/O here but
// through the EditorLink.
#include "editor_client.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "areas.h"
#include "error_texts.h"

namespace zebcli {

namespace {

using Clock = std::chrono::steady_clock;

// The most words one `get` or `set` takes (editor_api::kMaxWords; that header is not
// part of the Windows build, which never reaches an editor).
constexpr std::uint32_t kEditorBlockWords = 1024;

// Formats a duration as seconds with two decimals, so 1500 ms gives "1.50 s"; snprintf truncates
// rather than overrun the 32 bytes.
std::string seconds_text(Clock::duration d) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", std::chrono::duration<double>(d).count());
    return text;
}

// Both checks go through int64, so a negative integer or one above 0xFFFF is refused before
// get<uint16_t> could wrap it.
bool is_word(const Json& j) {
    return j.is_number_integer() && j.get<std::int64_t>() >= 0 && j.get<std::int64_t>() <= 0xFFFF;
}

// The words of a result's `key`, exactly `count` of them; nullopt when the result has no such list.
std::optional<std::vector<std::uint16_t>> words_of(const Json& result, const char* key, std::size_t count) {
    const auto it = result.find(key);
    // A list of the wrong length counts as absent, so count 3 with [1,2] gives nullopt and a short
    // answer never reaches the caller.
    if (it == result.end() || !it->is_array() || it->size() != count) return std::nullopt;
    std::vector<std::uint16_t> words;
    words.reserve(count);
    for (const Json& w : *it) {
        // One element that is not a word discards the whole list rather than shortening it.
        if (!is_word(w)) return std::nullopt;
        words.push_back(w.get<std::uint16_t>());
    }
    return words;
}

// A read's age in ms; nullopt when the result does not say.
std::optional<std::int64_t> age_of(const Json& result) {
    const auto it = result.find("age_ms");
    // Any JSON number passes, so a fractional age such as 12.7 is truncated to 12 by the
    // conversion.
    if (it == result.end() || !it->is_number()) return std::nullopt;
    return it->get<std::int64_t>();
}

}  // namespace

std::string editor_request_line(std::int64_t id, std::string_view cmd, const Json& args) {
    Json request{{"id", id}, {"cmd", cmd}};
    // args is left out when null or empty, so a command without arguments is sent with only id and
    // cmd.
    if (!args.is_null() && !args.empty()) request["args"] = args;
    // Replaces bytes that are not UTF-8 rather than throwing: the line stays a line.
    return request.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

EditorLine parse_editor_line(std::string_view line) {
    // A CR before the stripped LF is dropped, so CRLF line ends parse the same.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    EditorLine out;
    // Parsing does not throw: bad JSON gives a discarded value, and the line stays Malformed, the
    // default kind.
    const Json j = Json::parse(line.begin(), line.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return out;
    // A line is an event only with an event key and no id; a line with both is judged as an
    // answer.
    if (!j.contains("id") && j.contains("event")) {
        out.kind = EditorLine::Kind::Event;
        return out;
    }
    const auto ok = j.find("ok");
    // An answer needs a boolean ok and an id; anything else stays Malformed.
    if (ok == j.end() || !ok->is_boolean() || !j.contains("id")) return out;
    out.kind = EditorLine::Kind::Answer;
    // The id is kept as whatever JSON it is, and matching it to the request is left to the caller.
    out.id = j["id"];
    out.ok = ok->get<bool>();
    if (out.ok) {
        // A missing result becomes an empty object; a result that is not an object makes the line
        // Malformed, though ok and id stay set.
        out.result = j.value("result", Json::object());
        if (!out.result.is_object()) out.kind = EditorLine::Kind::Malformed;
        return out;
    }
    // A failure stays an Answer even without a usable error object: code falls back to "failure"
    // and message to a fixed text, so callers always have words to show.
    const Json error = j.value("error", Json::object());
    out.code = error.is_object() && error.contains("code") && error["code"].is_string() ? error["code"].get<std::string>()
                                                                                         : "failure";
    out.message = error.is_object() && error.contains("message") && error["message"].is_string()
                      ? error["message"].get<std::string>()
                      : "the editor gave no reason";
    return out;
}

EditorBoard::EditorBoard(std::unique_ptr<EditorLink> link, int board) : link_(std::move(link)), board_(board) {}

// Prefixes each message with the board index, so board 2 and "x" give "board 2, through the
// editor: x".
std::string EditorBoard::words(const std::string& message) const {
    return "board " + std::to_string(board_) + ", through the editor: " + message;
}

std::optional<Json> EditorBoard::attempt(std::string_view cmd, const Json& args, std::string& why) {
    const EditorLine answer = link_->exchange(cmd, args);
    if (!answer.ok) {
        // The editor checks each request as zeb would: a malformed one is zeb's fault.
        if (answer.code == "usage") throw UsageError(words(answer.message));
        if (answer.code == "refused") throw BoardRefused(words(answer.message));
        why = answer.message;
        return std::nullopt;
    }
    // A value from a poll long past is no value: the editor's link has gone silent.
    if (const auto age = age_of(answer.result); age && *age > kEditorStalePoll.count()) {
        why = "its last poll of the board is " + seconds_text(std::chrono::milliseconds(*age)) + " old";
        return std::nullopt;
    }
    return answer.result;
}

Json EditorBoard::call(std::string_view cmd, const Json& args) {
    // The retry rule of the library's requests (error_texts.h): every command here is
    // idempotent, so one the board did not confirm is sent again.
    const auto start = Clock::now();
    // sent counts the requests made; the loop ends only with a result or a throw, and EditorGone
    // from the link passes straight out.
    for (int sent = 1;; ++sent) {
        const auto at = Clock::now();
        std::string why;
        if (auto result = attempt(cmd, args, why)) return std::move(*result);
        const auto elapsed = Clock::now() - start;
        // Gives up only once both kRetryAttempts sends and kRetryPatience have passed: quick
        // failures go on until the patience runs out, slow ones until the set number of attempts
        // is reached.
        if (sent >= kRetryAttempts && elapsed >= kRetryPatience)
            throw BoardError(words(why + " (" + std::to_string(sent) + " attempts in " + seconds_text(elapsed) + ")"));
        // The spacing is counted from each attempt's start, so a slow answer shortens the sleep
        // and a time already past returns at once.
        std::this_thread::sleep_until(at + kRetrySpacing);
    }
}

std::uint16_t EditorBoard::read_word(std::uint32_t address) {
    const Json result = call("get", {{"address", address}});
    const auto value = result.find("value");
    // A confirmed answer that holds no word is not retried; it throws at once.
    if (value == result.end() || !is_word(*value)) throw BoardError(words("its answer to get holds no word"));
    return value->get<std::uint16_t>();
}

std::optional<std::uint16_t> EditorBoard::try_read_word(std::uint32_t address) {
    std::string why;
    // A single attempt with no retry: an unconfirmed or stale answer gives nullopt, while usage,
    // refusal and EditorGone still throw.
    const auto result = attempt("get", {{"address", address}}, why);
    if (!result) return std::nullopt;
    const auto value = result->find("value");
    if (value == result->end() || !is_word(*value)) throw BoardError(words("its answer to get holds no word"));
    return value->get<std::uint16_t>();
}

std::optional<std::vector<std::uint16_t>> EditorBoard::try_read_block(std::uint32_t address, std::uint32_t count) {
    // The bound is kEditorBlockWords, the same 1024 that the message gives.
    if (count == 0 || count > kEditorBlockWords) throw UsageError("a block read takes 1 to 1024 words");
    std::string why;
    const auto result = attempt("get", {{"address", address}, {"count", count}}, why);
    if (!result) return std::nullopt;
    auto got = words_of(*result, "words", count);
    if (!got) throw BoardError(words("its answer to get does not hold the " + std::to_string(count) + " words asked for"));
    return got;
}

std::vector<std::uint16_t> EditorBoard::read_block(std::uint32_t address, std::uint32_t words_wanted) {
    std::vector<std::uint16_t> out;
    out.reserve(words_wanted);
    // Zero words wanted sends no request and returns an empty vector.
    while (out.size() < words_wanted) {
        // Requests carry at most 1024 words each, so 2500 words go as 1024, 1024 and 452.
        const auto count = std::min<std::uint32_t>(kEditorBlockWords, words_wanted - static_cast<std::uint32_t>(out.size()));
        // Addresses advance by 2 per word, so in that example the second request starts at address
        // + 2048.
        const std::uint32_t at = address + 2 * static_cast<std::uint32_t>(out.size());
        const Json result = call("get", {{"address", at}, {"count", count}});
        const auto got = words_of(result, "words", count);
        if (!got) throw BoardError(words("its answer to get does not hold the " + std::to_string(count) + " words asked for"));
        out.insert(out.end(), got->begin(), got->end());
    }
    return out;
}

void EditorBoard::write_word(std::uint32_t address, std::uint16_t value) {
    call("set", {{"address", address}, {"value", value}});
}

void EditorBoard::write_block(std::uint32_t address, std::span<const std::uint16_t> words_given) {
    for (std::size_t done = 0; done < words_given.size();) {
        const auto part = words_given.subspan(done, std::min<std::size_t>(kEditorBlockWords, words_given.size() - done));
        // The same chunking and address step as read_block; an empty span sends nothing.
        call("set", {{"address", address + 2 * done}, {"words", json_words(part)}});
        done += part.size();
    }
}

std::string EditorBoard::link_state() {
    const EditorLine answer = link_->exchange("info", Json::object());
    // No retry and no stale check here: any failure, usage included, becomes a BoardError.
    if (!answer.ok) throw BoardError(words(answer.message));
    const auto link = answer.result.find("link");
    // A missing or non-string link reads as "gone".
    return link != answer.result.end() && link->is_string() ? link->get<std::string>() : "gone";
}

std::optional<std::array<std::uint16_t, 192>> EditorBoard::snapshot(std::chrono::milliseconds max_age) {
    const EditorLine answer = link_->exchange("snapshot", Json::object());
    if (!answer.ok) {
        if (answer.code == "usage") throw UsageError(words(answer.message));
        return std::nullopt;  // none to be had now (the link is down): as a transfer that sent nothing yet
    }
    // A snapshot without age_ms counts as too old, unlike attempt, which takes such an answer.
    if (const auto age = age_of(answer.result); !age || *age > max_age.count()) return std::nullopt;
    const auto blocks = answer.result.find("blocks");
    if (blocks == answer.result.end() || !blocks->is_array()) throw BoardError(words("its snapshot holds no blocks"));
    std::array<std::uint16_t, 192> out{};
    std::size_t offset = 0;
    // The areas are copied in this fixed order at a running offset, so the array holds the Ctl, Di
    // and Drc words back to back, each area's length taken from area_of.
    for (const SnapshotPart part : {SnapshotPart::Ctl, SnapshotPart::Di, SnapshotPart::Drc}) {
        const Area& area = area_of(part);
        // Blocks are matched by area name, the first match winning, so their order in the answer
        // does not matter.
        const auto block = std::find_if(blocks->begin(), blocks->end(), [&](const Json& b) {
            return b.is_object() && b.value("area", std::string()) == area.name;
        });
        const auto got = block == blocks->end() ? std::nullopt : words_of(*block, "words", area.words);
        // The block must also carry the area's own address; a missing address reads as -1 and
        // fails.
        if (!got || block->value("address", -1) != area.address)
            throw BoardError(words("its snapshot lacks the " + std::string(area.name) + " words"));
        std::copy(got->begin(), got->end(), out.begin() + static_cast<std::ptrdiff_t>(offset));
        offset += area.words;
    }
    return out;
}

}  // namespace zebcli
