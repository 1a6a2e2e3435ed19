// The one recording format of zeb record, the editor's Watch export and the Python
// module: CSV for spreadsheets and JSON lines in the vocabulary of zeb --json. Pure
// formatting: every function returns text, the caller writes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zeb::recording {

// A wall-clock time as every recording, trace and message writes it: ISO-8601 in UTC
// with microseconds and Z, "2026-12-14T04:15:50.123456Z".
std::string utc_text(std::chrono::system_clock::time_point when);

// A word's name as the tools label it: a register's name ("SSR"), else its area's label
// and index ("Di 05h"); empty for a word in no area.
std::string word_label(std::uint16_t address);

// A CSV column: one word, headed "<label> (<address>h)". A signed column writes the word
// as two's complement (-32768 to 32767), the others as 0 to 65535.
struct Column {
    std::string label;
    std::uint16_t address = 0;
    bool is_signed = false;
};

// The columns of `words` words from `address` on, labelled by word_label().
std::vector<Column> columns_for(std::uint16_t address, std::size_t words);

// One recorded block of words. area and reg are empty for none (null in JSON).
struct Sample {
    double mono_s = 0;     // CLOCK_MONOTONIC seconds
    std::string_view utc;  // "2026-12-14T04:15:50.123456Z"
    std::string_view area;
    std::string_view reg;  // the register recorded alone
    std::uint16_t address = 0;
    std::span<const std::uint16_t> words;
};

// The sample as one JSON line, newline included.
std::string jsonl_line(const Sample& sample);

// The CSV of a recording: the header line "t_s,utc,mono_s,area,trigger" and a column per
// word, then a line per sample. t_s counts seconds from `origin` (monotonic seconds).
class CsvWriter {
public:
    CsvWriter(std::vector<Column> columns, double origin);

    const std::vector<Column>& columns() const { return m_columns; }
    std::string header() const;
    // A line of a sample: its words fill their columns, the other columns stay empty.
    std::string line(const Sample& sample, bool trigger = false) const;
    // A line with a value, or none, for each column (in the order of columns()).
    std::string line(double mono_s, std::string_view utc, std::string_view area, bool trigger,
                     std::span<const std::optional<std::uint16_t>> values) const;

private:
    std::vector<Column> m_columns;
    std::vector<int> m_column_of;  // by word index (address / 2): the column, or -1
    double m_origin;
};

// A CSV text field: a leading ' when it starts with =, +, -, @, a tab or a carriage
// return (a spreadsheet runs such a cell as a formula), then quoted when it holds a
// comma, a quote or a line break. Numbers are not written through it.
std::string csv_field(std::string_view text);

}  // namespace zeb::recording
