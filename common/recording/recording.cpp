/*
 * Turns recorded words into text: utc_text stamps times, word_label and columns_for name words
 * from the chip map, jsonl_line writes one sample as JSON, and CsvWriter writes a header and one
 * line per sample. CsvWriter maps each word index to its column through a table built once in its
 * constructor, so a line costs one lookup per sample word. Every function only builds strings;
 * nothing here writes a file.
 */
#include <zebcommon/recording.h>

#include <cstdio>
#include <utility>

#include <zebcommon/chip_map.h>

namespace zeb::recording {

std::string utc_text(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // Truncating to microseconds first makes the day split and the six fractional digits come from
    // one value; the remainder since midnight is always under a day, so hours stay below 24.
    const auto micros = floor<microseconds>(when);
    const auto day = floor<days>(micros);
    const year_month_day date{day};
    const hh_mm_ss time{micros - day};
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02ld.%06ldZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                  static_cast<long>(time.seconds().count()), static_cast<long>(time.subseconds().count()));
    return text;
}

namespace {

// A slot per word of the chip.
constexpr std::size_t kWordSlots = zeb::chip_map::kLastWordAddress / 2 + 1;

std::string fixed6(double seconds)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.6f", seconds);
    return text;
}

std::string hex3(std::uint16_t address)
{
    char text[8];
    std::snprintf(text, sizeof text, "%03X", static_cast<unsigned>(address));
    return text;
}

// A JSON string; the names and times written here are plain ASCII, but any text is
// escaped as JSON needs it (UTF-8 passes through).
std::string json_string(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

std::string json_text_or_null(std::string_view text) { return text.empty() ? std::string("null") : json_string(text); }

std::string value_text(std::uint16_t word, bool is_signed)
{
    // Signed columns read words from 0x8000 up as negative: 0xFFFF gives 65535 - 65536 = -1,
    // 0x8000 gives -32768.
    const int value = is_signed && word >= 0x8000 ? static_cast<int>(word) - 0x10000 : static_cast<int>(word);
    return std::to_string(value);
}

}  // namespace

std::string word_label(std::uint16_t address)
{
    // A named register wins over any area that also covers the address, and the first matching
    // register is used.
    for (const auto& r : zeb::chip_map::kRegisters)
        if (r.address == address)
            return std::string(r.name);
    for (const auto& a : zeb::chip_map::kAreas) {
        // Areas count words, so the covered byte range is 2 * words long: an area at 0x100 of 8
        // words covers 0x100 to 0x10F, and 0x10A gets index 05h.
        if (address < a.address || address >= a.address + 2u * a.words)
            continue;
        char index[16];
        std::snprintf(index, sizeof index, " %02Xh", static_cast<unsigned>((address - a.address) / 2u));
        return std::string(a.label) + index;
    }
    return {};
}

std::vector<Column> columns_for(std::uint16_t address, std::size_t words)
{
    std::vector<Column> out;
    out.reserve(words);
    for (std::size_t k = 0; k < words; ++k) {
        const auto a = static_cast<std::uint16_t>(address + 2 * k);
        out.push_back({word_label(a), a, false});
    }
    return out;
}

std::string csv_field(std::string_view text)
{
    // Labels are typed by users and travel in watch-list files: a spreadsheet would run
    // a cell that starts like a formula, so such a cell starts with ' and stays text.
    std::string cell;
    if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos)
        cell = "'";
    cell += text;
    // Quoting is needed only for commas, quotes and line breaks; inside quotes each quote is
    // doubled, so a"b becomes "a""b".
    if (cell.find_first_of(",\"\r\n") == std::string::npos)
        return cell;
    std::string out = "\"";
    for (const char c : cell) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

std::string jsonl_line(const Sample& sample)
{
    std::string out = "{\"mono_s\":" + fixed6(sample.mono_s) + ",\"utc\":" + json_string(sample.utc) +
                      ",\"area\":" + json_text_or_null(sample.area) + ",\"register\":" + json_text_or_null(sample.reg) +
                      ",\"address\":" + std::to_string(sample.address) + ",\"words\":[";
    for (std::size_t k = 0; k < sample.words.size(); ++k) {
        if (k != 0)
            out += ',';
        out += std::to_string(sample.words[k]);
    }
    return out + "]}\n";
}

// m_column_of holds one slot per chip word, all -1 at first; each column claims the slot of its
// address divided by two, so the byte address's low bit is dropped.
CsvWriter::CsvWriter(std::vector<Column> columns, double origin)
    : m_columns(std::move(columns)), m_column_of(kWordSlots, -1), m_origin(origin)
{
    for (std::size_t c = 0; c < m_columns.size(); ++c) {
        const std::size_t slot = m_columns[c].address / 2u;
        // When two columns watch the same word the first keeps the slot, so a Sample fills only
        // that column; addresses beyond the chip map stay unmapped.
        if (slot < kWordSlots && m_column_of[slot] < 0)
            m_column_of[slot] = static_cast<int>(c);
    }
}

std::string CsvWriter::header() const
{
    std::string out = "t_s,utc,mono_s,area,trigger";
    for (const Column& c : m_columns) {
        const std::string address = "(" + hex3(c.address) + "h)";
        // A column with no label is headed by its address alone; label SSR at 0x1A gives "SSR
        // (01Ah)".
        out += ',' + csv_field(c.label.empty() ? address : c.label + " " + address);
    }
    return out + "\n";
}

std::string CsvWriter::line(double mono_s, std::string_view utc, std::string_view area, bool trigger,
                            std::span<const std::optional<std::uint16_t>> values) const
{
    // t_s is relative to the constructor's origin while mono_s stays absolute; trigger is 1 or an
    // empty cell.
    std::string out = fixed6(mono_s - m_origin) + "," + csv_field(utc) + "," + fixed6(mono_s) + "," + csv_field(area) +
                      (trigger ? ",1" : ",");
    for (std::size_t c = 0; c < m_columns.size(); ++c) {
        out += ',';
        // Absent values and values past the end of the span leave an empty cell, so every line has
        // one cell per column.
        if (c < values.size() && values[c])
            out += value_text(*values[c], m_columns[c].is_signed);
    }
    return out + "\n";
}

std::string CsvWriter::line(const Sample& sample, bool trigger) const
{
    std::vector<std::optional<std::uint16_t>> values(m_columns.size());
    for (std::size_t k = 0; k < sample.words.size(); ++k) {
        // Sample words are placed by word index: a sample at 0x20 with three words fills the
        // columns of slots 0x10, 0x11 and 0x12, where such columns exist.
        const std::size_t slot = sample.address / 2u + k;
        if (slot < kWordSlots && m_column_of[slot] >= 0)
            values[static_cast<std::size_t>(m_column_of[slot])] = sample.words[k];
    }
    return line(sample.mono_s, sample.utc, sample.area, trigger, values);
}

}  // namespace zeb::recording
