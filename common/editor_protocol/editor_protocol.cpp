/*
 * Implements the editor's line protocol. LineFramer cuts incoming bytes into lines, and
 * handle_line parses each line as one JSON object. It looks the cmd up in the commands() table,
 * checks the argument names against that entry, and runs the entry's function with an Args
 * wrapper, the connection's Session and the Backend. A command rejects a request by throwing
 * Refusal (through usage or refuse); handle_line turns that, or any other std::exception, into an
 * error line carrying the request's id, and otherwise answers {id, ok, result}. watch_event and
 * link_event build the unrequested event lines.
 */
#include <zebcommon/editor_protocol.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <utility>

#include <nlohmann/json.hpp>
#include <zebcommon/chip_map.h>
#include <zebcommon/recording.h>

namespace zeb::editor_api {

using nlohmann::json;
using zeb::watch_list::Format;

// m_line carries a partial line from one call to the next. m_discarding drops everything up to the
// next newline after a line grew too long. A line may hold at most kMaxLine - 1 bytes before its
// newline, a trailing carriage return included.
void LineFramer::feed(std::string_view bytes, std::vector<Item>& out) {
    while (!bytes.empty()) {
        const std::size_t lf = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, lf);
        const bool ends = lf != std::string_view::npos;
        // While discarding, a chunk without a newline is dropped whole. At the newline, the piece
        // before it is dropped too, and framing resumes right after it.
        if (m_discarding) {
            if (!ends) return;
            m_discarding = false;
        } else if (m_line.size() + piece.size() > kMaxLine - 1) {
            // Said once, as soon as the line is too long; the rest of it is dropped.
            out.push_back({Item::Kind::TooLong, {}});
            m_line.clear();
            // The too-long text is freed, not just emptied, so one huge line does not keep its
            // memory for the connection's life.
            m_line.shrink_to_fit();
            if (!ends) {
                m_discarding = true;
                return;
            }
        } else {
            m_line.append(piece);
            if (!ends) return;
            // Dropping a final '\r' lets lines ending in CR LF read the same as lines ending in
            // LF.
            if (!m_line.empty() && m_line.back() == '\r') m_line.pop_back();
            out.push_back({Item::Kind::Line, std::exchange(m_line, {})});
        }
        // Every branch returns when no newline was found, so lf is a real position here and lf + 1
        // steps past the newline.
        bytes.remove_prefix(lf + 1);
    }
}

std::string_view code_name(ErrorCode code) {
    switch (code) {
    case ErrorCode::Usage: return "usage";
    case ErrorCode::Refused: return "refused";
    case ErrorCode::Failure: return "failure";
    }
    // Reached only for a value outside the enumerators; it then reads as a failure, as link_name
    // and trigger_state_name fall back to gone and off.
    return "failure";
}

std::string_view link_name(Link link) {
    switch (link) {
    case Link::Live: return "live";
    case Link::Silent: return "silent";
    case Link::Gone: return "gone";
    }
    return "gone";
}

std::string_view trigger_state_name(TriggerState state) {
    switch (state) {
    case TriggerState::Off: return "off";
    case TriggerState::Armed: return "armed";
    case TriggerState::Filling: return "filling";
    case TriggerState::Captured: return "captured";
    }
    return "off";
}

std::string word_words(std::uint16_t address) {
    char hex[8];
    // Three hex digits at least, e.g. 0x1A gives "01Ah". The answer is the recording label with
    // that hex in brackets, or "word 01Ah" when the label is empty.
    std::snprintf(hex, sizeof hex, "%03Xh", static_cast<unsigned>(address));
    const std::string label = zeb::recording::word_label(address);
    return label.empty() ? "word " + std::string(hex) : label + " (" + hex + ")";
}

namespace {

// A request that cannot be carried out, thrown out of a command to handle_line.
struct Refusal {
    Error error;
};

[[noreturn]] void refuse(ErrorCode code, std::string message) { throw Refusal{{code, std::move(message)}}; }
[[noreturn]] void usage(std::string message) { refuse(ErrorCode::Usage, std::move(message)); }

std::string line_of(const json& j) {
    // Compact output (indent -1) keeps the answer on one line, and the replace handler substitutes
    // invalid UTF-8 in strings instead of throwing. Each answer is therefore exactly one protocol
    // line.
    return j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string error_line(const json& id, const Error& e) {
    return line_of(json{{"id", id}, {"ok", false}, {"error", {{"code", code_name(e.code)}, {"message", e.message}}}});
}

std::string hex_text(unsigned value) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%Xh", value);
    return hex;
}

using zeb::chip_map::area_names;
using zeb::chip_map::find_area;
using zeb::chip_map::find_register;

// A command's arguments, checked as they are taken.
class Args {
public:
    Args(std::string_view cmd, const json& args) : m_cmd(cmd), m_args(args) {}

    // Commands call has() before integer(), text() or raw(), because those go through at() and
    // throw on a missing key.
    bool has(const char* name) const { return m_args.contains(name); }

    std::int64_t integer(const char* name, std::int64_t low, std::int64_t high) const {
        const json& v = m_args.at(name);
        return integer_of(v, name, low, high);
    }
    std::int64_t integer_of(const json& v, const std::string& what, std::int64_t low, std::int64_t high) const {
        std::int64_t n = 0;
        if (v.is_number_unsigned()) {
            const auto u = v.get<std::uint64_t>();
            // Unsigned values beyond high are mapped to high + 1, so the range check below refuses
            // them without overflowing int64. For example, 2^63 with high 65535 becomes 65536.
            n = u > static_cast<std::uint64_t>(high) ? high + 1 : static_cast<std::int64_t>(u);
        } else if (v.is_number_integer()) {
            n = v.get<std::int64_t>();
        } else {
            // Fractions, texts, booleans and null all land here, and their JSON text is echoed in
            // the message.
            usage(m_cmd + ": " + what + " must be a whole number, not " + v.dump(-1, ' ', false, json::error_handler_t::replace));
        }
        if (n < low || n > high)
            usage(m_cmd + ": " + what + " must be from " + std::to_string(low) + " to " + std::to_string(high) +
                  " (got " + v.dump() + ")");
        return n;
    }
    std::string text(const char* name) const {
        const json& v = m_args.at(name);
        if (!v.is_string()) usage(m_cmd + ": " + name + " must be a text");
        return v.get<std::string>();
    }
    const json& raw(const char* name) const { return m_args.at(name); }
    const std::string& cmd() const { return m_cmd; }

private:
    std::string m_cmd;
    // Only a reference to the request's args object is held, so an Args lives no longer than the
    // request it was built from, as in handle_line.
    const json& m_args;
};

// The word `address` or `register` names (exactly one of them).
std::uint16_t word_of(const Args& a) {
    // Exactly one of address or register must be given. A register name resolves to that
    // register's address without the evenness and range checks below.
    if (a.has("address") && a.has("register")) usage(a.cmd() + ": give address or register, not both");
    if (a.has("register")) {
        const std::string name = a.text("register");
        const auto* r = find_register(name);
        if (r == nullptr) usage(a.cmd() + ": no register is called '" + name + "'");
        return r->address;
    }
    if (!a.has("address")) usage(a.cmd() + ": missing argument address (or register)");
    const auto address = a.integer("address", 0, 0xFFFF);
    // Words sit at even byte addresses up to kLastWordAddress: 0x101 is refused as odd, and an
    // even address past the last word is refused as too high.
    if (address % 2 != 0) usage(a.cmd() + ": address must be even: words are at even byte addresses (got " +
                                std::to_string(address) + ")");
    if (address > kLastWordAddress)
        usage(a.cmd() + ": address " + hex_text(static_cast<unsigned>(address)) + " is above " +
              hex_text(kLastWordAddress) + ", the chip's last word");
    return static_cast<std::uint16_t>(address);
}

std::uint16_t watchable_word_of(const Args& a) {
    const std::uint16_t address = word_of(a);
    // Narrows word_of to the polled words that the watch list and the trigger accept.
    if (address > zeb::watch_list::kLastWatchable)
        usage(a.cmd() + ": only words below 800h can be watched (the poll's words), not " + hex_text(address));
    return address;
}

// The area that is exactly this block, if any.
const zeb::chip_map::AreaEntry* area_exactly(std::uint16_t address, std::size_t count) {
    // Only an exact match of start and length counts. A block that is part of an area gets a null
    // area in cmd_get's answer.
    for (const auto& a : zeb::chip_map::kAreas)
        if (a.address == address && a.words == count) return &a;
    return nullptr;
}

void check_block(const Args& a, std::uint16_t address, std::size_t count) {
    // The last word is at address + 2 * (count - 1), e.g. 4 words from 100h end at 106h. Callers
    // pass a count of at least 1.
    if (address + 2 * (count - 1) > kLastWordAddress)
        usage(a.cmd() + ": " + std::to_string(count) + " words from " + hex_text(address) + " pass " +
              hex_text(kLastWordAddress) + ", the chip's last word");
}

struct Read {
    std::vector<std::uint16_t> words;
    double age_ms = 0;
    bool from_poll = false;
};

// Words below 800h from the last poll, the others from the board while the link is
// live. A block with words
// of both kinds says "poll" with the poll's age: its oldest words are that old.
Read read_words(Backend& backend, std::uint16_t address, std::size_t count) {
    Read r;
    std::size_t polled = 0;
    if (address < kPolledEnd) {
        // The polled part runs from address up to kPolledEnd. With address = kPolledEnd - 4 and
        // count 4, the first 2 words come from the poll and the other 2 from the board, starting
        // at kPolledEnd.
        polled = std::min(count, static_cast<std::size_t>((kPolledEnd - address) / 2));
        PollWords p = backend.poll_words(address, polled);
        r.words = std::move(p.words);
        r.age_ms = p.age_ms;
        r.from_poll = true;
    }
    if (polled < count) {
        // A read would wait out the library's timeout on the editor's thread, and the
        // windows with it.
        const Link link = backend.state().link;
        // Refusing before board_read keeps a silent or missing board from stalling the answer; a
        // block wholly below kPolledEnd never reaches this check.
        if (link != Link::Live)
            refuse(ErrorCode::Refused, link == Link::Silent ? "the board does not answer: no read from 800h on until it does"
                                                            : "no board is attached: no read from 800h on until one is");
        auto board = backend.board_read(static_cast<std::uint16_t>(address + 2 * polled), count - polled);
        // The board's own error becomes the answer's error unchanged.
        if (auto* e = std::get_if<Error>(&board)) throw Refusal{std::move(*e)};
        const auto& words = std::get<std::vector<std::uint16_t>>(board);
        r.words.insert(r.words.end(), words.begin(), words.end());
    }
    // Pads with zeros (or trims) so the result always holds exactly count words, whatever the poll
    // and the board returned.
    r.words.resize(count);
    return r;
}

// Rounds to whole milliseconds and clamps negatives to 0, e.g. 12.6 gives 13 and -0.4 gives 0.
json age_of(double ms) { return static_cast<std::int64_t>(std::llround(std::max(0.0, ms))); }

json cmd_get(const Args& a, Session&, Backend& backend) {
    std::uint16_t address = 0;
    std::size_t count = 1;
    bool block = false;
    if (a.has("area")) {
        // An area fixes both start and length, so it excludes address, register and count.
        if (a.has("address") || a.has("register") || a.has("count"))
            usage("get: area takes no address, register or count");
        const std::string name = a.text("area");
        const auto* area = find_area(name);
        if (area == nullptr) usage("get: no area is called '" + name + "' (areas: " + area_names() + ")");
        address = area->address;
        count = area->words;
        block = true;
    } else {
        address = word_of(a);
        if (a.has("count")) {
            count = static_cast<std::size_t>(a.integer("count", 1, kMaxWords));
            block = true;
        }
    }
    check_block(a, address, count);
    const Read r = read_words(backend, address, count);
    // Only a block read wholly from the board reports age 0 and source "board". A mixed block
    // reports the poll's age.
    const json age = r.from_poll ? age_of(r.age_ms) : json(0);
    const char* source = r.from_poll ? "poll" : "board";
    // A single word answers with value. An area or any given count, even 1, answers with a words
    // list.
    if (!block) return {{"address", address}, {"value", r.words.front()}, {"age_ms", age}, {"source", source}};
    const auto* area = area_exactly(address, count);
    return {{"address", address},
            {"area", area != nullptr ? json(area->name) : json(nullptr)},
            {"words", r.words},
            {"age_ms", age},
            {"source", source}};
}

std::uint16_t word_value(const Args& a, const json& v, const std::string& what) {
    // Accepts both signed and unsigned 16-bit forms: -1 & 0xFFFF gives FFFFh, and 65535 stays
    // FFFFh.
    return static_cast<std::uint16_t>(a.integer_of(v, what, -32768, 65535) & 0xFFFF);
}

// Di and C1 to C7: the words the keyboard may not change while the network runs.
bool protected_while_running(std::uint16_t address) { return address >= 0x100 && address < 0x500; }

json cmd_set(const Args& a, Session&, Backend& backend) {
    const std::uint16_t address = word_of(a);
    // The two has() results are equal when both value and words or neither were given, and either
    // case is refused.
    if (a.has("value") == a.has("words")) usage("set: give value or words (one of them)");
    std::vector<std::uint16_t> words;
    if (a.has("value")) {
        words.push_back(word_value(a, a.raw("value"), "value"));
    } else {
        const json& list = a.raw("words");
        if (!list.is_array() || list.empty() || list.size() > kMaxWords)
            usage("set: words must be a list of 1 to " + std::to_string(kMaxWords) + " numbers");
        for (std::size_t i = 0; i < list.size(); ++i)
            words.push_back(word_value(a, list[i], "words[" + std::to_string(i) + "]"));
    }
    check_block(a, address, words.size());
    const BoardState state = backend.state();
    if (state.link == Link::Silent) refuse(ErrorCode::Refused, "the board does not answer: no write until it does");
    if (state.link == Link::Gone) refuse(ErrorCode::Refused, "no board is attached: no write until one is");
    // Every word of the block is checked before anything is written. A block that only reaches
    // into 100h to 4FFh is refused whole.
    if (state.network_running)
        for (std::size_t i = 0; i < words.size(); ++i) {
            const auto at = static_cast<std::uint16_t>(address + 2 * i);
            if (protected_while_running(at))
                refuse(ErrorCode::Refused, word_words(at) + " is write-protected while the network runs");
        }
    // board_write gives an error only on failure; an empty result means the write went through.
    if (auto e = backend.board_write(address, words)) throw Refusal{std::move(*e)};
    return {{"address", address}, {"count", words.size()}};
}

json cmd_snapshot(const Args&, Session&, Backend& backend) {
    json blocks = json::array();
    double age = 0;
    // Only areas with a non-empty snapshot entry are included. The reported age is the largest of
    // their poll ages, so it speaks for the oldest block.
    for (const auto& area : zeb::chip_map::kAreas) {
        if (area.snapshot.empty()) continue;
        PollWords p = backend.poll_words(area.address, area.words);
        // Padded to the area's length, as read_words does.
        p.words.resize(area.words);
        age = std::max(age, p.age_ms);
        blocks.push_back({{"area", area.name}, {"address", area.address}, {"words", p.words}});
    }
    return {{"board", 0}, {"period", backend.state().period_ms}, {"from", "poll"}, {"age_ms", age_of(age)},
            {"blocks", blocks}};
}

std::optional<Format> format_of(const Args& a) {
    if (!a.has("format")) return std::nullopt;
    const std::string name = a.text("format");
    const auto format = zeb::watch_list::formatFromName(name);
    if (!format) usage(a.cmd() + ": format is hex, unsigned, signed or binary, not '" + name + "'");
    return format;
}

json cmd_watch_add(const Args& a, Session&, Backend& backend) {
    const std::uint16_t address = watchable_word_of(a);
    std::optional<std::string> label;
    if (a.has("label")) {
        label = a.text("label");
        // Leaving label out gives the word its own name; an empty text is refused rather than
        // taken as that default.
        if (label->empty()) usage("watch.add: label must not be empty (leave it out for the word's own name)");
    }
    auto added = backend.watch_add(address, label, format_of(a));
    if (auto* e = std::get_if<Error>(&added)) throw Refusal{std::move(*e)};
    const WatchRow& row = std::get<WatchRow>(added);
    return {{"address", row.address}, {"label", row.label}};
}

json cmd_watch_remove(const Args& a, Session&, Backend& backend) {
    const std::uint16_t address = word_of(a);
    if (!backend.watch_remove(address)) usage("watch.remove: " + word_words(address) + " is not watched");
    return {{"address", address}};
}

json cmd_watch_list(const Args&, Session&, Backend& backend) {
    json rows = json::array();
    for (const WatchRow& r : backend.watch_list())
        rows.push_back({{"address", r.address},
                        {"label", r.label},
                        {"format", zeb::watch_list::formatName(r.format)},
                        {"value", r.value ? json(*r.value) : json(nullptr)}});
    return {{"watch", rows}};
}

json cmd_trigger_arm(const Args& a, Session&, Backend& backend) {
    TriggerRequest t;
    t.address = watchable_word_of(a);
    if (!a.has("condition")) usage("trigger.arm: missing argument condition");
    const std::string condition = a.text("condition");
    struct Named {
        std::string_view name;
        TriggerCondition condition;
        std::vector<const char*> takes;
    };
    // Each condition lists the extra arguments it accepts, and the loop below refuses any other.
    // For example, changes with level gives "level does not go with changes".
    static const Named kConditions[] = {
        {"rises-above", TriggerCondition::RisesAbove, {"level"}},
        {"falls-below", TriggerCondition::FallsBelow, {"level"}},
        {"equals", TriggerCondition::Equals, {"value", "mask"}},
        {"changes", TriggerCondition::Changes, {}},
    };
    const auto it = std::find_if(std::begin(kConditions), std::end(kConditions),
                                 [&](const Named& n) { return n.name == condition; });
    if (it == std::end(kConditions))
        usage("trigger.arm: condition is rises-above, falls-below, equals or changes, not '" + condition + "'");
    t.condition = it->condition;
    for (const char* extra : {"level", "value", "mask"})
        if (a.has(extra) && std::find_if(it->takes.begin(), it->takes.end(), [&](const char* n) {
                                return std::string_view(n) == extra;
                            }) == it->takes.end())
            usage("trigger.arm: " + std::string(extra) + " does not go with " + condition);
    if (t.condition == TriggerCondition::RisesAbove || t.condition == TriggerCondition::FallsBelow) {
        if (!a.has("level")) usage("trigger.arm: " + condition + " needs level");
        // The level may be signed or unsigned 16-bit, so it is kept as int32 rather than masked
        // like value.
        t.level = static_cast<std::int32_t>(a.integer("level", -32768, 65535));
    }
    if (t.condition == TriggerCondition::Equals) {
        if (!a.has("value")) usage("trigger.arm: equals needs value");
        t.value = word_value(a, a.raw("value"), "value");
        // Without mask, t.mask keeps the default that TriggerRequest gives it.
        if (a.has("mask")) t.mask = static_cast<std::uint16_t>(a.integer("mask", 0, 0xFFFF));
    }
    if (a.has("mode")) {
        const std::string mode = a.text("mode");
        if (mode != "single" && mode != "normal") usage("trigger.arm: mode is single or normal, not '" + mode + "'");
        // Without mode, t.single keeps TriggerRequest's default.
        t.single = mode == "single";
    }
    auto armed = backend.trigger_arm(t);
    if (auto* e = std::get_if<Error>(&armed)) throw Refusal{std::move(*e)};
    return {{"state", trigger_state_name(std::get<TriggerState>(armed))}};
}

json cmd_trigger_state(const Args&, Session&, Backend& backend) {
    const TriggerStatus s = backend.trigger_status();
    return {{"state", trigger_state_name(s.state)}, {"fired", s.fired}};
}

json cmd_trigger_disarm(const Args&, Session&, Backend& backend) {
    backend.trigger_disarm();
    return {{"state", "off"}};
}

json cmd_record_start(const Args& a, Session&, Backend& backend) {
    RecordRequest r;
    if (!a.has("file")) usage("record.start: missing argument file");
    r.file = a.text("file");
    // The editor runs in a folder of its own: only an absolute path means the same to both.
    if (r.file.empty() || r.file.front() != '/') usage("record.start: file must be an absolute path, not '" + r.file + "'");
    if (a.has("format")) {
        const std::string format = a.text("format");
        if (format != "csv" && format != "jsonl") usage("record.start: format is csv or jsonl, not '" + format + "'");
        r.jsonl = format == "jsonl";
    }
    if (a.has("area") && a.has("register")) usage("record.start: give area or register, not both");
    if (a.has("register")) {
        const std::string name = a.text("register");
        const auto* reg = find_register(name);
        if (reg == nullptr) usage("record.start: no register is called '" + name + "'");
        r.reg = reg->name;
        r.address = reg->address;
        r.words = 1;
    } else {
        // With neither area nor register given, the area "di" is recorded.
        const std::string name = a.has("area") ? a.text("area") : "di";
        const auto* area = find_area(name);
        if (area == nullptr) usage("record.start: no area is called '" + name + "' (areas: " + area_names() + ")");
        r.area = area->name;
        r.address = area->address;
        r.words = area->words;
    }
    if (auto e = backend.record_start(r)) throw Refusal{std::move(*e)};
    return {{"file", r.file},
            {"area", r.area.empty() ? json(nullptr) : json(r.area)},
            {"register", r.reg.empty() ? json(nullptr) : json(r.reg)},
            {"from", "poll"}};
}

json cmd_record_stop(const Args&, Session&, Backend& backend) {
    auto stopped = backend.record_stop();
    if (auto* e = std::get_if<Error>(&stopped)) throw Refusal{std::move(*e)};
    const RecordSummary& s = std::get<RecordSummary>(stopped);
    return {{"file", s.file}, {"count", s.count}};
}

json events_of(const Session& s) {
    json events = json::array();
    if (s.watch_events) events.push_back("watch");
    if (s.link_events) events.push_back("link");
    return events;
}

json cmd_subscribe(const Args& a, Session& session, Backend&) {
    if (!a.has("events")) usage("subscribe: missing argument events");
    const json& list = a.raw("events");
    if (!list.is_array()) usage("subscribe: events must be a list of \"watch\" and \"link\"");
    // The new set is built in a copy, so a bad entry anywhere in the list leaves the session as it
    // was. Subscribing adds to the events already chosen.
    Session next = session;
    for (const json& e : list) {
        if (e == "watch")
            next.watch_events = true;
        else if (e == "link")
            next.link_events = true;
        else
            usage("subscribe: events are \"watch\" and \"link\", not " +
                  e.dump(-1, ' ', false, json::error_handler_t::replace));
    }
    session = next;
    return {{"events", events_of(session)}};
}

json cmd_unsubscribe(const Args&, Session& session, Backend&) {
    // Resetting to a default Session turns off every subscription at once.
    session = Session{};
    return {{"events", json::array()}};
}

json cmd_info(const Args&, Session&, Backend& backend) {
    const BoardState s = backend.state();
    return {{"board", 0},
            {"serial", s.serial ? json(*s.serial) : json(nullptr)},
            {"link", link_name(s.link)},
            {"network", s.network_running ? "RUN" : "STOP"},
            {"period", s.period_ms},
            {"versions", {{"editor", s.editor_version}, {"wrapper", s.wrapper_version}, {"api", kApiVersion}}}};
}

// Declared ahead because the table below refers to it, while its body reads that table.
json cmd_commands(const Args&, Session&, Backend&);

struct Command {
    std::string_view cmd;
    std::vector<std::string_view> args;
    std::string_view summary;
    json (*run)(const Args&, Session&, Backend&);
};

const std::vector<Command>& commands() {
    // A function-local static, built once on first use and shared by every connection.
    static const std::vector<Command> kCommands = {
        {"commands", {}, "the commands with their arguments", cmd_commands},
        {"info", {}, "board 0's serial number, the link, the network, the versions", cmd_info},
        {"get", {"address", "register", "count", "area"}, "words: below 800h from the last poll, else from the board",
         cmd_get},
        {"set", {"address", "register", "value", "words"}, "writes words, as the keyboard may", cmd_set},
        {"snapshot", {}, "the control, Di and DRC areas from the last poll", cmd_snapshot},
        {"watch.add", {"address", "register", "label", "format"}, "adds a word to the Watch & Trend window",
         cmd_watch_add},
        {"watch.remove", {"address", "register"}, "removes a word from the Watch & Trend window", cmd_watch_remove},
        {"watch.list", {}, "the watched words with their last values", cmd_watch_list},
        {"trigger.arm", {"address", "register", "condition", "level", "value", "mask", "mode"},
         "arms the Watch & Trend window's trigger", cmd_trigger_arm},
        {"trigger.state", {}, "the trigger's state and how often it fired", cmd_trigger_state},
        {"trigger.disarm", {}, "turns the trigger off", cmd_trigger_disarm},
        {"record.start", {"file", "format", "area", "register"}, "records an area or a register at every poll",
         cmd_record_start},
        {"record.stop", {}, "ends the recording", cmd_record_stop},
        {"subscribe", {"events"}, "sends watch and link events on this connection", cmd_subscribe},
        {"unsubscribe", {}, "sends no more events on this connection", cmd_unsubscribe},
    };
    return kCommands;
}

json cmd_commands(const Args&, Session&, Backend&) {
    json list = json::array();
    for (const Command& c : commands()) list.push_back({{"cmd", c.cmd}, {"args", c.args}, {"summary", c.summary}});
    return {{"commands", list}};
}

std::string joined(const std::vector<std::string_view>& names) {
    std::string out;
    // Commands with no arguments report "none" in the unknown-argument message.
    for (std::string_view n : names) out += (out.empty() ? "" : ", ") + std::string(n);
    return out.empty() ? "none" : out;
}

}  // namespace

std::string handle_line(std::string_view line, Session& session, Backend& backend) {
    json id = nullptr;
    try {
        // With exceptions off, bad JSON gives a discarded value instead of throwing, which the
        // next check reports as "no JSON".
        const json request = json::parse(line, nullptr, false);
        if (!request.is_object())
            usage(request.is_discarded() ? "a request is one JSON object per line; this line is no JSON"
                                         : "a request is one JSON object per line, not " +
                                               std::string(request.type_name()));
        // The id is taken before the other checks, so their errors still answer with it. An id of
        // the wrong type answers with null.
        if (request.contains("id")) {
            const json& given = request.at("id");
            if (!given.is_number() && !given.is_string()) usage("id must be a number or a text");
            id = given;
        }
        for (const auto& [key, value] : request.items())
            if (key != "id" && key != "cmd" && key != "args")
                usage("unknown key '" + key + "' in the request (it takes id, cmd and args)");
        if (!request.contains("cmd") || !request.at("cmd").is_string()) usage("missing cmd (a text)");
        const std::string cmd = request.at("cmd").get<std::string>();
        const auto& table = commands();
        const auto command = std::find_if(table.begin(), table.end(), [&](const Command& c) { return c.cmd == cmd; });
        if (command == table.end()) usage("unknown command '" + cmd + "' (the command commands lists them)");
        // A missing or null args reads as an empty object, so commands without arguments may leave
        // it out.
        static const json kNoArgs = json::object();
        const json* args = &kNoArgs;
        if (request.contains("args") && !request.at("args").is_null()) {
            args = &request.at("args");
            if (!args->is_object()) usage(cmd + ": args must be an object");
        }
        // Argument names are checked against the table before the command runs, while their values
        // are checked inside the command through Args.
        for (const auto& [key, value] : args->items())
            if (std::find(command->args.begin(), command->args.end(), key) == command->args.end())
                usage(cmd + ": unknown argument '" + key + "' (it takes " + joined(command->args) + ")");
        json result = command->run(Args(cmd, *args), session, backend);
        return line_of(json{{"id", id}, {"ok", true}, {"result", std::move(result)}});
    } catch (const Refusal& r) {
        return error_line(id, r.error);
    } catch (const std::exception& e) {
        // Any other exception, e.g. from a backend call, becomes a failure answer instead of
        // ending the connection's handling.
        return error_line(id, {ErrorCode::Failure, std::string("internal error: ") + e.what()});
    }
}

std::string too_long_answer() {
    // The dropped line's id is unknown, so the answer carries a null id.
    return error_line(nullptr, {ErrorCode::Usage, "line longer than " + std::to_string(kMaxLine) +
                                                      " bytes: dropped up to its end"});
}

std::string watch_event(double mono_s, std::string_view utc, std::span<const WatchValue> values) {
    json list = json::array();
    // Each value goes out as address and value, in the order given, all in a single event line.
    for (const WatchValue& v : values) list.push_back({{"address", v.address}, {"value", v.value}});
    return line_of(json{{"event", "watch"}, {"mono_s", mono_s}, {"utc", utc}, {"values", list}});
}

std::string link_event(Link link) { return line_of(json{{"event", "link"}, {"link", link_name(link)}}); }

}  // namespace zeb::editor_api
