/*
 * Reads and writes the tab-separated watch-list text. parse() splits the text into lines, skips
 * blank and # lines, sends "trigger" lines to parseTrigger and checks every other line's address,
 * format and plotted flag, then merges it into a row per address. Addresses go through
 * parseAddress, which tries chip-map register names before hex digits, and numbers go through
 * parseNumber for their format. The first bad line empties the list and reports a Problem. save()
 * writes the same columns back, so its output parses again, and a register word never keeps a
 * label because its name comes from the map.
 */
#include <zebcommon/watch_list.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include <zebcommon/chip_map.h>
#include <zebcommon/recording.h>

namespace zeb::watch_list {

namespace {

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

bool allOf(std::string_view text, int (*accept)(int)) {
    return std::all_of(text.begin(), text.end(), [&](char c) { return accept(static_cast<unsigned char>(c)) != 0; });
}

// Hex digits with an optional "0x" prefix or "h" suffix, at most four.
std::optional<unsigned long> hexDigits(std::string text) {
    // Callers pass upper-cased text, so the prefix and suffix are tested as "0X" and "H". For
    // example "100H" becomes "100", which is 256. A lone "H" is not stripped and then fails the
    // digit check.
    if (text.rfind("0X", 0) == 0)
        text = text.substr(2);
    else if (text.size() > 1 && text.back() == 'H')
        text.pop_back();
    // Four digits keep the value at or below 0xFFFF, so stoul can neither throw nor overflow here.
    if (text.empty() || text.size() > 4 || !allOf(text, [](int c) { return std::isxdigit(c); })) return std::nullopt;
    return std::stoul(text, nullptr, 16);
}

std::string hexAddress(std::uint16_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%03X", static_cast<unsigned>(address));
    return text;
}

std::string hex4(std::uint16_t word) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(word));
    return text;
}

// Always returns at least one field (an empty line gives one empty field), which is why parse()
// can read fields[0] without a size check.
std::vector<std::string_view> split(std::string_view line, char separator) {
    std::vector<std::string_view> fields;
    for (;;) {
        const auto at = line.find(separator);
        fields.push_back(line.substr(0, at));
        if (at == std::string_view::npos) return fields;
        line.remove_prefix(at + 1);
    }
}

// fields[0] holds "trigger"; fields past the eighth are ignored.
std::optional<Trigger> parseTrigger(const std::vector<std::string_view>& fields) {
    if (fields.size() < 8) return std::nullopt;
    const ParsedAddress address = parseAddress(fields[1]);
    const auto condition = parseNumber(fields[2], Format::Unsigned);
    // The level is tried as signed first and then as unsigned, so both -5 and 40000 are accepted.
    auto level = parseNumber(fields[4], Format::Signed);
    if (!level) level = parseNumber(fields[4], Format::Unsigned);
    const auto mask = parseNumber(fields[5], Format::Hex);
    const auto pattern = parseNumber(fields[6], Format::Hex);
    const auto pre = parseNumber(fields[7], Format::Unsigned);
    const std::string_view mode = trimmed(fields[3]);
    if (!address.address || !condition || *condition > 3 || !level || !mask || !pattern || !pre || *pre > 100 ||
        (mode != "single" && mode != "normal"))
        return std::nullopt;
    Trigger t;
    t.address = *address.address;
    t.condition = *condition;
    t.single = mode == "single";
    t.level = *level;
    t.mask = static_cast<std::uint16_t>(*mask);
    t.pattern = static_cast<std::uint16_t>(*pattern);
    t.prePercent = *pre;
    return t;
}

}  // namespace

std::string formatName(Format format) {
    switch (format) {
    case Format::Hex: return "hex";
    case Format::Unsigned: return "unsigned";
    case Format::Signed: return "signed";
    case Format::Binary: return "binary";
    }
    // Reached only for a value outside the four enumerators.
    return "hex";
}

std::optional<Format> formatFromName(std::string_view name) {
    for (Format f : {Format::Hex, Format::Unsigned, Format::Signed, Format::Binary})
        if (formatName(f) == name) return f;
    return std::nullopt;
}

ParsedAddress parseAddress(std::string_view input) {
    const std::string text = upper(trimmed(input));
    if (text.empty()) return {std::nullopt, AddressError::Empty};
    // Register names are matched before the hex reading, so a name always wins.
    for (const auto& r : zeb::chip_map::kRegisters)
        if (text == r.name) return {r.address, AddressError::None};
    const auto value = hexDigits(text);
    if (!value) return {std::nullopt, AddressError::NotAnAddress};
    // The odd check comes before the range check, so "7FF" reports Odd rather than OutOfRange.
    if (*value % 2 != 0) return {std::nullopt, AddressError::Odd};
    if (*value > kLastWatchable) return {std::nullopt, AddressError::OutOfRange};
    return {static_cast<std::uint16_t>(*value), AddressError::None};
}

std::optional<std::int32_t> parseNumber(std::string_view input, Format format, bool* outOfRange) {
    std::string text = upper(trimmed(input));
    // Cleared first so the flag is false on every path that does not set it.
    if (outOfRange != nullptr) *outOfRange = false;
    if (text.empty()) return std::nullopt;
    switch (format) {
    case Format::Hex: {
        const auto value = hexDigits(text);
        if (!value) return std::nullopt;
        return static_cast<std::int32_t>(*value);
    }
    case Format::Binary: {
        // Spaces and underscores may group the digits. For example "1010_0001b" becomes
        // "10100001B" after upper(), then "10100001", which is 161.
        std::erase_if(text, [](char c) { return c == ' ' || c == '_'; });
        if (text.size() > 1 && text.back() == 'B') text.pop_back();
        if (text.empty() || text.size() > 16 || !allOf(text, [](int c) { return c == '0' || c == '1' ? 1 : 0; }))
            return std::nullopt;
        return static_cast<std::int32_t>(std::stoul(text, nullptr, 2));
    }
    case Format::Unsigned:
    case Format::Signed: {
        const bool negative = text.front() == '-';
        const std::string digits = negative || text.front() == '+' ? text.substr(1) : text;
        // Six digits at most (999999) keep stol within long. A lone sign leaves the digits empty
        // and returns nullopt without setting outOfRange.
        if (digits.empty() || digits.size() > 6 || !allOf(digits, [](int c) { return std::isdigit(c); }))
            return std::nullopt;
        const long value = std::stol(digits) * (negative ? -1 : 1);
        const long low = format == Format::Signed ? -32768 : 0;
        const long high = format == Format::Signed ? 32767 : 65535;
        // For example "-40000" as Signed: -40000 is below -32768, so outOfRange is set. "70000" as
        // Unsigned is past 65535 and is flagged the same way.
        if (value < low || value > high) {
            if (outOfRange != nullptr) *outOfRange = true;
            return std::nullopt;
        }
        return static_cast<std::int32_t>(value);
    }
    }
    // Reached only for a format outside the enumerators.
    return std::nullopt;
}

std::string registerName(std::uint16_t address) {
    for (const auto& r : zeb::chip_map::kRegisters)
        if (r.address == address) return std::string(r.name);
    return {};
}

std::string defaultLabel(std::uint16_t address) {
    // A register gets an empty default, since its name comes from the chip map.
    return registerName(address).empty() ? zeb::recording::word_label(address) : std::string();
}

Parsed parse(std::string_view text) {
    Parsed out;
    int number = 0;
    // Records the current line number, which counts skipped lines too and starts at 1. It clears
    // the rows and trigger so that a caller cannot use a partial list.
    const auto fail = [&](Problem::Kind kind, std::string_view field = {}, AddressError address = AddressError::None) {
        out.problem = Problem{kind, number, address, std::string(field)};
        out.list = {};
        return out;
    };
    std::vector<std::string_view> lines = split(text, '\n');
    // Drops the empty piece that split() leaves after a final newline.
    if (!text.empty() && text.back() == '\n') lines.pop_back();
    for (std::string_view line : lines) {
        ++number;
        // Accepts CRLF line ends.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (trimmed(line).empty() || trimmed(line).front() == '#') continue;
        const std::vector<std::string_view> fields = split(line, '\t');
        // Trigger lines are recognised before the field-count check. A later trigger line replaces
        // an earlier one.
        if (trimmed(fields[0]) == "trigger") {
            const auto t = parseTrigger(fields);
            if (!t) return fail(Problem::Kind::BadTrigger);
            out.list.trigger = t;
            continue;
        }
        if (fields.size() < 3) return fail(Problem::Kind::TooFewFields);
        const ParsedAddress parsed = parseAddress(fields[0]);
        if (!parsed.address) return fail(Problem::Kind::BadAddress, fields[0], parsed.error);
        const auto format = formatFromName(trimmed(fields[1]));
        if (!format) return fail(Problem::Kind::UnknownFormat, fields[1]);
        const std::string_view plotted = trimmed(fields[2]);
        if (plotted != "0" && plotted != "1") return fail(Problem::Kind::BadPlotted, fields[2]);
        // A repeated address reuses its row, so its first format stays.
        auto row = std::find_if(out.list.rows.begin(), out.list.rows.end(),
                                [&](const Row& r) { return r.address == *parsed.address; });
        if (row == out.list.rows.end()) {
            // The limit counts distinct addresses; repeated lines for the same address never hit
            // it.
            if (out.list.rows.size() == kMaxRows) return fail(Problem::Kind::TooManyRows);
            row = out.list.rows.insert(out.list.rows.end(), Row{*parsed.address, *format, true, {}});
        }
        // Overwrites the default of true given at insertion, for new and repeated rows alike.
        row->plotted = plotted == "1";
        // The label is kept as written, untrimmed. An empty fourth field leaves an earlier label
        // in place, and a register word never takes a label.
        if (fields.size() > 3 && !fields[3].empty() && registerName(row->address).empty())
            row->label = std::string(fields[3]);
    }
    return out;
}

std::string save(const List& list) {
    // parse() skips this header as a # line.
    std::string out = "# ZEBeditor610J watch list: address, format, plotted, label\n";
    for (const Row& r : list.rows)
        out += hexAddress(r.address) + "\t" + formatName(r.format) + "\t" + (r.plotted ? "1" : "0") + "\t" +
               (registerName(r.address).empty() ? r.label : std::string()) + "\n";
    if (list.trigger) {
        const Trigger& t = *list.trigger;
        // A negative level written by to_string parses back through the signed reading. The mask
        // and pattern are written as four bare hex digits, which the Hex format reads back.
        out += "trigger\t" + hexAddress(t.address) + "\t" + std::to_string(t.condition) + "\t" +
               (t.single ? "single" : "normal") + "\t" + std::to_string(t.level) + "\t" + hex4(t.mask) + "\t" +
               hex4(t.pattern) + "\t" + std::to_string(t.prePercent) + "\n";
    }
    return out;
}

}  // namespace zeb::watch_list
