// The C++ recording writer writes the fixed samples of tests/golden/record_samples.json
// and must give the golden files byte for byte, as the Python writer must.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <zebcommon/recording.h>

namespace {

using zeb::recording::Column;
using zeb::recording::CsvWriter;
using Json = nlohmann::json;

// The file is read in binary mode so line endings compare byte for byte. A file that cannot be
// opened gives an empty string and a failed expectation.
std::string file_text(const std::string& name)
{
    std::ifstream in(std::string(ZEB_GOLDEN_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The fixture is parsed once on first use and shared by every test.
const Json& fixed()
{
    static const Json document = Json::parse(file_text("record_samples.json"));
    return document;
}

// The samples with their words and texts kept alive for the views of Sample.
struct Held {
    std::vector<std::vector<std::uint16_t>> words;
    std::vector<std::string> texts;
    std::vector<zeb::recording::Sample> samples;
};

Held samples()
{
    Held held;
    const Json& list = fixed()["record"]["samples"];
    // Both vectors get their full capacity first, so push_back never reallocates. A reallocation
    // could move a short string held inside its object and leave the string_view in Sample
    // dangling. A null area or register becomes an empty string.
    held.words.reserve(list.size());
    held.texts.reserve(3 * list.size());
    for (const Json& s : list) {
        held.words.push_back(s["words"].get<std::vector<std::uint16_t>>());
        held.texts.push_back(s["utc"].get<std::string>());
        const std::string_view utc = held.texts.back();
        held.texts.push_back(s["area"].is_null() ? std::string() : s["area"].get<std::string>());
        const std::string_view area = held.texts.back();
        held.texts.push_back(s["register"].is_null() ? std::string() : s["register"].get<std::string>());
        const std::string_view reg = held.texts.back();
        held.samples.push_back({s["mono_s"].get<double>(), utc, area, reg, s["address"].get<std::uint16_t>(), held.words.back()});
    }
    return held;
}

// SSR is one column at 582h, then Di gives 64 columns from 100h. The fixture's source list must
// name them in the same order.
std::vector<Column> columns_of_sources()
{
    // The sources as zeb record takes them: here the register SSR alone, then Di.
    std::vector<Column> columns = zeb::recording::columns_for(0x582, 1);
    const std::vector<Column> di = zeb::recording::columns_for(0x100, 64);
    columns.insert(columns.end(), di.begin(), di.end());
    EXPECT_EQ(fixed()["record"]["sources"], Json::parse(R"(["ssr", "di"])"));
    return columns;
}

TEST(RecordingGolden, Csv)
{
    const Held held = samples();
    // The origin comes from the fixture; the writer takes it with the columns.
    const CsvWriter writer(columns_of_sources(), fixed()["record"]["origin"].get<double>());
    std::ostringstream out;
    out << writer.header();
    for (const auto& s : held.samples)
        out << writer.line(s);
    EXPECT_EQ(out.str(), file_text("record.csv"));
}

TEST(RecordingGolden, JsonLines)
{
    std::string out;
    for (const auto& s : samples().samples)
        out += zeb::recording::jsonl_line(s);
    EXPECT_EQ(out, file_text("record.jsonl"));
}

TEST(RecordingGolden, WatchCsv)
{
    const Json& watch = fixed()["watch"];
    std::vector<Column> columns;
    for (const Json& c : watch["columns"])
        columns.push_back({c["label"].get<std::string>(), c["address"].get<std::uint16_t>(), c["signed"].get<bool>()});
    // Lines are built from loose values instead of Samples; a null in the fixture becomes an empty
    // optional.
    const CsvWriter writer(columns, watch["origin"].get<double>());
    std::string out = writer.header();
    for (const Json& line : watch["lines"]) {
        std::vector<std::optional<std::uint16_t>> values;
        for (const Json& v : line["values"])
            values.push_back(v.is_null() ? std::nullopt : std::optional<std::uint16_t>(v.get<std::uint16_t>()));
        out += writer.line(line["mono_s"].get<double>(), line["utc"].get<std::string>(), "", line["trigger"].get<bool>(), values);
    }
    EXPECT_EQ(out, file_text("watch.csv"));
}

// A text cell that a spreadsheet would run as a formula stays text; the cases are the
// fixture's, which the Python writer meets too.
TEST(RecordingGolden, CsvFieldsThatLookLikeFormulas)
{
    // Each fixture entry is a pair of the text and the cell expected for it.
    for (const Json& c : fixed()["csv_fields"])
        EXPECT_EQ(zeb::recording::csv_field(c[0].get<std::string>()), c[1].get<std::string>()) << c[0];
}

TEST(Recording, WordLabels)
{
    // Names follow the area and a two-digit hex word index: 10Ah is Di 05h, because Di starts at
    // 100h. Addresses with no name, such as 596h or F02h, give an empty label.
    const std::pair<std::uint16_t, const char*> cases[] = {
        {0x000, "Control 00h"}, {0x0FE, "Do 3Fh"}, {0x10A, "Di 05h"}, {0x17E, "Di 3Fh"}, {0x500, "DRC 00h"},
        {0x582, "SSR"},         {0x590, "CCR(1)"}, {0x596, ""},       {0xF02, ""},
    };
    for (const auto& [address, label] : cases)
        EXPECT_EQ(zeb::recording::word_label(address), label) << address;
}

TEST(Recording, TextIsEscapedForJsonAndCsv)
{
    const std::uint16_t word = 1;
    const zeb::recording::Sample s{1.0, "t\"\\\n\x01", "", "", 0x80, {&word, 1}};
    EXPECT_EQ(zeb::recording::jsonl_line(s),
              "{\"mono_s\":1.000000,\"utc\":\"t\\\"\\\\\\n\\u0001\",\"area\":null,\"register\":null,\"address\":128,\"words\":[1]}\n");
    // A field with a comma, quote or CR LF is put in quotes with its quotes doubled; a plain field
    // stays as it is.
    EXPECT_EQ(zeb::recording::csv_field("a,\"b\"\r\n"), "\"a,\"\"b\"\"\r\n\"");
    EXPECT_EQ(zeb::recording::csv_field("Di 00h"), "Di 00h");
}

}  // namespace
