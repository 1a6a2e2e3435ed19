/*
 * Implements the zeb subcommands declared in commands.h as free functions that return exit
 * statuses and leave through UsageError or BoardError. The commands that take arguments parse them
 * before they open a Board, so a usage mistake never touches the hardware. Each command then opens
 * a Board on the chosen index, reads or writes words or blocks, and prints plain text or, under
 * Common::json, one JSON document. ParsedCondition turns a Condition into an address, a mask, a
 * kind and a value for wait and assert. The wait and snapshot commands also hold a SignalWatch and
 * return the signal's exit status when one arrives.
 */
#include "commands.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "areas.h"
#include "board.h"
#include "discovery.h"
#include "errors.h"
#include "format.h"
#include "numbers.h"
#include "signals.h"

namespace zebcli {

namespace {

using Clock = std::chrono::steady_clock;

// Deleter for File, so that the FILE is closed on every exit, the throw after a failed write
// included; fclose's result is ignored, which is why cmd_save flushes explicitly.
struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Builds one block of the dump's JSON; a null area, as for an ADDR COUNT range, becomes JSON null
// instead of a string.
Json block_json(const char* area, std::uint32_t address, std::span<const std::uint16_t> words) {
    Json b;
    b["area"] = area != nullptr ? Json(area) : Json(nullptr);
    b["address"] = address;
    b["words"] = json_words(words);
    return b;
}

// Elapsed time as floating-point seconds; for example, 1500 ms gives 1.5.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The word condition of wait and assert, parsed and checked before the board is opened.
struct ParsedCondition {
    std::uint32_t address = 0;
    // The default 0xFFFF makes the comparison cover the whole word.
    std::uint16_t mask = 0xFFFF;
    enum class Kind { Equals, NotEquals, Changes } kind = Kind::Equals;
    std::uint16_t value = 0;

    // Exactly one of the three forms must be given: --equals together with --changes counts 2 and
    // throws. The kind stays Equals unless --not-equals or --changes sets it.
    explicit ParsedCondition(const Condition& c) {
        const int given = (c.equals ? 1 : 0) + (c.not_equals ? 1 : 0) + (c.changes ? 1 : 0);
        if (given != 1) throw UsageError("give exactly one of --equals, --not-equals and --changes");
        address = parse_address(c.address);
        mask = parse_value(c.mask, "mask");
        if (c.equals) value = parse_value(*c.equals);
        if (c.not_equals) {
            kind = Kind::NotEquals;
            value = parse_value(*c.not_equals);
        }
        // For Changes, value stays 0; wait compares against the first word read instead.
        if (c.changes) kind = Kind::Changes;
    }
    const char* name() const {
        return kind == Kind::Equals ? "equals" : kind == Kind::NotEquals ? "not-equals" : "changes";
    }
    // Equals holds when the masked word equals value; every other kind returns the opposite. For
    // example, with mask 0x00FF and value 0x0012, the word 0x3412 masks to 0x0012 and Equals
    // holds.
    bool holds(std::uint16_t word) const {
        const bool equal = (word & mask) == value;
        return kind == Kind::Equals ? equal : !equal;
    }
};

}  // namespace

// The text is first bounded by parse_number, then held to 8–800, so "5" or "1000" throws
// UsageError.
unsigned parse_period(const std::string& text) {
    const std::uint32_t period = parse_number(text, "period", 0xFFFF);
    if (period < 8 || period > 800)
        throw UsageError("period " + text + " ms is outside 8 to 800 ms, the range the board accepts");
    return period;
}

// Enumerates the ports and opens each by its index to read its board number; a board that cannot
// be opened keeps board_number null. It returns kExitFailure when no board is found, even after
// printing "no board".
int cmd_list(const Common& c) {
    const auto ports = zeb::list_boards();
    if (!ports) throw BoardError("the system's device list is unavailable");
    Json boards = Json::array();
    for (std::size_t i = 0; i < ports->size(); ++i) {
        Json b;
        b["index"] = i;
        b["device"] = (*ports)[i].device_node;
        b["serial"] = (*ports)[i].serial;
        // The number needs the board open; one in use elsewhere cannot tell it.
        b["board_number"] = nullptr;
        try {
            Board board(static_cast<int>(i));
            b["board_number"] = board.board_number();
        } catch (const BoardError&) {
        }
        boards.push_back(std::move(b));
    }
    if (c.json) {
        print_json(Json{{"boards", boards}});
    } else if (boards.empty()) {
        std::puts("no board");
    } else {
        std::printf("%-5s  %-16s  %-16s  %s\n", "index", "device", "serial", "board");
        for (const Json& b : boards) {
            // A null number is shown as "- (cannot open)" in the text table.
            const std::string number = b["board_number"].is_null() ? "- (cannot open)" : std::to_string(int(b["board_number"]));
            std::printf("%-5d  %-16s  %-16s  %s\n", int(b["index"]), b["device"].get<std::string>().c_str(),
                        b["serial"].get<std::string>().c_str(), number.c_str());
        }
    }
    return boards.empty() ? kExitFailure : kExitOk;
}

// Parses the address before opening the board, then reads a single word.
int cmd_get(const Common& c, const std::string& address_text_in) {
    const std::uint32_t address = parse_address(address_text_in);
    Board board(c.board);
    const std::uint16_t value = board.read_word(address);
    if (c.json)
        print_json(Json{{"board", c.board}, {"address", address}, {"value", value}});
    else
        std::printf("%s\n", word_text(value).c_str());
    return kExitOk;
}

// Writes one word and prints nothing on success.
int cmd_set(const Common& c, const std::string& address_text_in, const std::string& value_text) {
    const std::uint32_t address = parse_address(address_text_in);
    const std::uint16_t value = parse_value(value_text);
    Board board(c.board);
    board.write_word(address, value);
    return kExitOk;
}

// Accepts ADDR COUNT, a single area name or "all", or nothing, which means all; every range is
// built before the board is opened.
int cmd_dump(const Common& c, const std::vector<std::string>& what) {
    struct Range {
        const char* name;
        std::uint32_t address;
        std::uint32_t words;
    };
    if (what.size() > 2) throw UsageError("dump takes an area, or an address and a word count");
    std::vector<Range> ranges;
    if (what.size() == 2) {
        const std::uint32_t address = parse_address(what[0]);
        const std::uint32_t words = parse_number(what[1], "word count", 0xFFFF);
        check_word_range(address, words);
        ranges.push_back({nullptr, address, words});
    } else if (what.size() == 1 && !find_area(what[0]) && what[0] != "all") {
        throw UsageError("unknown area \"" + what[0] + "\" (areas: " + area_names() + ", all), or give ADDR COUNT");
    } else {
        const std::string name = what.empty() ? "all" : what[0];
        for (const Area& a : areas())
            if (name == "all" || &a == find_area(name)) ranges.push_back({a.name.data(), a.address, a.words});
    }

    Board board(c.board);
    // One read over the whole span: `all` is a single block below 800h.
    const std::uint32_t first = ranges.front().address;
    // Addresses are in bytes and words are 2 bytes each. For example, a single range at 0x100 of
    // 16 words gives end 0x120 and (0x120 − 0x100) / 2 = 16 words read; for "all", the read also
    // covers any gap between the areas.
    const std::uint32_t end = ranges.back().address + 2 * ranges.back().words;
    const std::vector<std::uint16_t> words = board.read_range(first, (end - first) / 2);
    Json blocks = Json::array();
    for (const Range& r : ranges) {
        // Each range's words start (address − first) / 2 words into the single read.
        const auto part = std::span(words).subspan((r.address - first) / 2, r.words);
        if (c.json) {
            blocks.push_back(block_json(r.name, r.address, part));
            continue;
        }
        // Headings appear only when there are several ranges, with a blank line before every
        // heading but the first.
        if (ranges.size() > 1) std::printf("%s%s\n", &r == &ranges.front() ? "" : "\n", r.name);
        print_dump(stdout, r.address, part);
    }
    if (c.json) print_json(Json{{"board", c.board}, {"blocks", blocks}});
    return kExitOk;
}

// Reads the whole file, requires an even byte count that fits a block, checks the block range, and
// only then opens the board.
int cmd_load(const Common& c, const std::string& file, const std::string& address_text_in) {
    const std::uint32_t address = parse_number(address_text_in, "address", 0xFFFF);
    std::ifstream in(file, std::ios::binary);
    if (!in) throw UsageError("cannot read " + file + ": " + std::strerror(errno));
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.size() % 2 != 0)
        throw UsageError(file + " holds " + std::to_string(bytes.size()) + " bytes, an odd number: blocks are whole words");
    if (bytes.size() > 2 * kBlockLimit)
        throw UsageError(file + " holds " + std::to_string(bytes.size()) + " bytes, more than a block can (0x800)");
    check_block(address, static_cast<std::uint32_t>(bytes.size() / 2));
    // The file's bytes go to the board as they are: the library carries block data unchanged.
    std::vector<std::uint16_t> words(bytes.size() / 2);
    // Two bytes make one word in the host's byte order, with no conversion.
    std::memcpy(words.data(), bytes.data(), bytes.size());
    Board board(c.board);
    board.write_block(address, words);
    return kExitOk;
}

// Validates the block before opening the board, reads it, then writes the words raw, 2 bytes each
// in host order; the "e" in the mode is the glibc close-on-exec flag.
int cmd_save(const Common& c, const std::string& file, const std::string& address_text_in, const std::string& count) {
    const std::uint32_t address = parse_number(address_text_in, "address", 0xFFFF);
    const std::uint32_t words = parse_number(count, "word count", 0xFFFF);
    check_block(address, words);
    Board board(c.board);
    const std::vector<std::uint16_t> data = board.read_block(address, words);
    File out(std::fopen(file.c_str(), "wbe"));
    if (!out) throw BoardError("cannot write " + file + ": " + std::strerror(errno));
    // A short fwrite or a failed flush throws; the flush surfaces buffered errors that the ignored
    // fclose would otherwise hide.
    if (std::fwrite(data.data(), 2, data.size(), out.get()) != data.size() || std::fflush(out.get()) != 0)
        throw BoardError("cannot write " + file + ": " + std::strerror(errno));
    return kExitOk;
}

// Reads every register in one block that starts at the first register's address and spans
// regs.size() words; value_of maps an address back to its index, so a register at first + 4 is
// values[2].
int cmd_regs(const Common& c) {
    Board board(c.board);
    const auto regs = registers();
    const std::vector<std::uint16_t> values = board.read_block(regs.front().address, static_cast<std::uint32_t>(regs.size()));
    auto value_of = [&](std::uint16_t address) { return values[(address - regs.front().address) / 2]; };
    // SSR gives the network state and BCR gives the speed, duplex and LF fields, both taken from
    // the same block.
    const bool running = network_running(value_of(kSsrAddress));
    const BcrFields bcr = decode_bcr(value_of(kBcrAddress));
    if (c.json) {
        Json list = Json::array();
        for (std::size_t i = 0; i < regs.size(); ++i)
            list.push_back(Json{{"name", regs[i].name}, {"address", regs[i].address}, {"value", values[i]}});
        print_json(Json{{"board", c.board},
                        {"registers", list},
                        {"network", running ? "RUN" : "STOP"},
                        {"speed", bcr.speed},
                        {"duplex", bcr.full_duplex ? "FULL" : "HALF"},
                        {"lf", bcr.lf}});
        return kExitOk;
    }
    for (std::size_t i = 0; i < regs.size(); ++i) {
        std::printf("%-7s %03Xh  %s", std::string(regs[i].name).c_str(), regs[i].address, hex4(values[i]).c_str());
        if (regs[i].address == kSsrAddress) std::printf("  %s", running ? "RUN" : "STOP");
        if (regs[i].address == kBcrAddress)
            std::printf("  BPS: %s  duplex: %s  LF: %u%s", std::string(bcr.speed).c_str(), bcr.full_duplex ? "FULL" : "HALF",
                        bcr.lf, bcr.lf != 0 ? " (warning)" : "");
        std::putchar('\n');
    }
    return kExitOk;
}

// Follows the same flow as the snapshot subcommand, but parses its period from text: it waits for
// the first snapshot, stops the transfer, then prints ctl, di and drc.
int cmd_snapshot(const Common& c, const std::string& period_text) {
    const auto period = static_cast<std::uint16_t>(parse_period(period_text));
    SignalWatch signals;
    Board board(c.board);
    std::optional<Snapshot> snapshot;
    {
        AutoTransfer transfer(board, period);
        // The first snapshot comes one period after the start; allow for a slow board.
        const auto deadline = Clock::now() + std::max(std::chrono::milliseconds(2000), std::chrono::milliseconds(20 * period));
        while (!(snapshot = transfer.latest())) {
            if (signals.wait(std::chrono::milliseconds(2))) return signals.exit_status();  // the transfer stops on the way out
            if (Clock::now() > deadline) throw BoardError("board " + std::to_string(c.board) + " sent no snapshot");
        }
        transfer.stop();
    }
    static constexpr std::array<std::pair<const char*, SnapshotPart>, 3> kParts{
        {{"ctl", SnapshotPart::Ctl}, {"di", SnapshotPart::Di}, {"drc", SnapshotPart::Drc}}};
    if (c.json) {
        Json doc{{"board", c.board}, {"period", period}};
        for (const auto& [name, part] : kParts) doc[name] = json_words(snapshot->part(part));
        print_json(doc);
        return kExitOk;
    }
    for (const auto& [name, part] : kParts) {
        const Area* area = find_area(name);
        std::printf("%s%s\n", part == SnapshotPart::Ctl ? "" : "\n", name);
        print_dump(stdout, area->address, snapshot->part(part));
    }
    return kExitOk;
}

// Checks the condition, the time-out and the interval before opening the board, then reads the
// word repeatedly until the condition is met, the time-out runs out, or a signal arrives.
int cmd_wait(const Common& c, const Condition& condition, double timeout_s, const std::string& interval_text) {
    const ParsedCondition cond(condition);
    // The negated test also rejects NaN, since NaN >= 0 is false.
    if (!(timeout_s >= 0) || timeout_s > 86400.0) throw UsageError("time-out must lie between 0 and 86400 seconds");
    const std::uint32_t interval_ms = parse_number(interval_text, "interval", 60000);
    if (interval_ms == 0) throw UsageError("interval must be at least 1 ms");
    SignalWatch signals;
    Board board(c.board);
    const auto start = Clock::now();
    // A time-out of 0 puts the deadline at the start, yet one read still happens before the loop
    // reports a time-out.
    const auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout_s));
    // The first value read is the reference for --changes; last holds the most recent value for
    // the report.
    std::optional<std::uint16_t> first;
    std::optional<std::uint16_t> last;
    int error = 0;
    // Dereferences last; it is called only after at least one successful read, because the met
    // path has just set last and the time-out path checks it first.
    auto report = [&](bool met) {
        const double waited = seconds_since(start);
        if (c.json) {
            print_json(Json{{"board", c.board}, {"address", cond.address}, {"condition", cond.name()},
                            {"met", met}, {"value", *last}, {"waited_s", waited}});
        } else if (met) {
            std::printf("%s = %s after %.3f s\n", address_text(cond.address).c_str(), word_text(*last).c_str(), waited);
        } else {
            std::printf("timed out after %.3f s: %s = %s (last value seen)\n", waited, address_text(cond.address).c_str(),
                        word_text(*last).c_str());
        }
    };
    for (;;) {
        if (const auto value = board.try_read_word(cond.address, error)) {
            last = value;
            if (!first) first = value;
            // Changes is met by any difference from the first value, masked bits included; the
            // other kinds go through holds.
            const bool met = cond.kind == ParsedCondition::Kind::Changes ? *value != *first : cond.holds(*value);
            if (met) {
                report(true);
                return kExitOk;
            }
        } else if (error != ZEB_ERR_NO_ANSWER || !board.plugged()) {
            // A single lost answer is tried again; a board that is gone is not.
            throw BoardError(board.plugged() ? error_words(c.board, error)
                                             : "board " + std::to_string(c.board) + " was unplugged");
        }
        // The deadline is checked after each attempt, so the final read happens before giving up.
        if (Clock::now() >= deadline) {
            // If no read succeeded at all, the last error code is reported instead of a value.
            if (!last) throw BoardError(error_words(c.board, error) + " during the whole time-out");
            report(false);
            return kExitTimeout;
        }
        // The last sleep is cut to the time left; for example, with an interval of 500 ms and 120
        // ms remaining, it waits 120 ms.
        const auto pause = std::min<Clock::duration>(std::chrono::milliseconds(interval_ms), deadline - Clock::now());
        // A signal ends the wait with the signal's status and no report.
        if (signals.wait(std::chrono::duration_cast<std::chrono::microseconds>(pause))) return signals.exit_status();
    }
}

// Reads once and checks; --changes is rejected before parsing because one read has nothing to
// compare with.
int cmd_assert(const Common& c, const Condition& condition) {
    if (condition.changes) throw UsageError("assert takes --equals or --not-equals, not --changes");
    const ParsedCondition cond(condition);
    Board board(c.board);
    const std::uint16_t actual = board.read_word(cond.address);
    const bool passed = cond.holds(actual);
    if (c.json) {
        print_json(Json{{"board", c.board}, {"address", cond.address}, {"condition", cond.name()},
                        {"expected", cond.value}, {"mask", cond.mask}, {"actual", actual}, {"passed", passed}});
    } else if (passed) {
        std::printf("%s = %s\n", address_text(cond.address).c_str(), word_text(actual).c_str());
    } else {
        // A failure goes to standard error with the mask and the masked actual value, so a
        // mismatch outside the mask can be told apart.
        std::fprintf(stderr, "zeb: assertion failed at address %s: expected %s%s, actual %s (mask %s, masked %s)\n",
                     address_text(cond.address).c_str(), cond.kind == ParsedCondition::Kind::NotEquals ? "not " : "",
                     word_text(cond.value).c_str(), word_text(actual).c_str(), word_text(cond.mask).c_str(),
                     word_text(static_cast<std::uint16_t>(actual & cond.mask)).c_str());
    }
    // A failed assertion exits with kExitFailure, the same status as a board error.
    return passed ? kExitOk : kExitFailure;
}

}  // namespace zebcli
