// The watch-list file of the editor's Watch & Trend window, without Qt: the format, the
// parsing of its fields and the default labels. The editor and zeb both read lists
// through here; each says a problem in its own words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zeb::watch_list {

// How a row shows and compares its word.
enum class Format { Hex, Unsigned, Signed, Binary };

std::string formatName(Format format);
std::optional<Format> formatFromName(std::string_view name);

// Words a list can hold: those of the wrapper's cache, 000h to 7FEh.
inline constexpr std::uint16_t kLastWatchable = 0x7FE;
// At most this many words in one list.
inline constexpr std::size_t kMaxRows = 16;

// Why a text is not a watchable word address.
enum class AddressError { None, Empty, NotAnAddress, Odd, OutOfRange };
struct ParsedAddress {
    std::optional<std::uint16_t> address;
    AddressError error = AddressError::None;
};
// "SSR", "ccr(1)", "100", "100h", "0x100": a register name or a hex byte address.
ParsedAddress parseAddress(std::string_view text);

// A number as a row of `format` shows it: hex digits ("h" suffix or "0x" prefix
// allowed), 0..65535, -32768..32767, or up to 16 binary digits. nullopt when the text
// is no such number; `outOfRange` tells a decimal number past the format's range.
std::optional<std::int32_t> parseNumber(std::string_view text, Format format, bool* outOfRange = nullptr);

// The chip map's name of a register word ("SSR"), or empty.
std::string registerName(std::uint16_t address);
// The label of a word outside the registers: its area and index, "Di 05h"; empty
// outside the areas.
std::string defaultLabel(std::uint16_t address);

struct Row {
    std::uint16_t address = 0;
    Format format = Format::Hex;
    bool plotted = true;
    std::string label;  // as saved: empty for a register (its name comes from the map)
};

struct Trigger {
    std::uint16_t address = 0;
    int condition = 0;  // rises above, falls below, equals masked, changes
    bool single = true;
    std::int32_t level = 0;
    std::uint16_t mask = 0xFFFF;
    std::uint16_t pattern = 0;
    int prePercent = 25;
};

struct List {
    std::vector<Row> rows;  // each address once, in the order first listed
    std::optional<Trigger> trigger;
};

// The first bad line of a file.
struct Problem {
    enum class Kind { TooFewFields, BadAddress, UnknownFormat, BadPlotted, BadTrigger, TooManyRows };
    Kind kind = Kind::TooFewFields;
    int line = 0;
    AddressError address = AddressError::None;  // for BadAddress
    std::string field;                           // the field at fault, as written
};

struct Parsed {
    List list;
    std::optional<Problem> problem;  // set: the list is not to be used
};

// One line per row, "address<TAB>format<TAB>plotted<TAB>label", and an optional line
// "trigger<TAB>address<TAB>condition<TAB>mode<TAB>level<TAB>mask<TAB>pattern<TAB>
// pre-trigger %". Blank lines and lines starting with # are skipped. A word listed
// twice keeps its first format and takes the later line's plotted flag and label.
Parsed parse(std::string_view text);
std::string save(const List& list);

}  // namespace zeb::watch_list
