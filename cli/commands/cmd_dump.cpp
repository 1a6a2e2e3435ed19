// zeb dump: a hex dump of an area, of everything, or of COUNT words from ADDR.
#include <cstdio>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "areas.h"
#include "board.h"
#include "format.h"
#include "numbers.h"
#include "options.h"

namespace zebcli {

namespace {

struct DumpOptions {
    // Takes zero to two values, as expected(0, 2) allows below.
    std::vector<std::string> what;  // an area name, or ADDR COUNT
};

struct Range {
    const char* name;  // null for ADDR COUNT
    std::uint32_t address;
    std::uint32_t words;
};

// Two values give one unnamed range, checked by check_word_range; one value or none names an area,
// or "all", which is also the default. An unknown name throws before the board is opened.
std::vector<Range> ranges_of(const std::vector<std::string>& what) {
    std::vector<Range> ranges;
    if (what.size() == 2) {
        const std::uint32_t address = parse_address(what[0]);
        const std::uint32_t words = parse_number(what[1], "word count", 0xFFFF);
        check_word_range(address, words);
        ranges.push_back({nullptr, address, words});
        return ranges;
    }
    const std::string name = what.empty() ? "all" : what[0];
    if (name != "all" && !find_area(name))
        throw UsageError("unknown area \"" + name + "\" (areas: " + area_names() + ", all), or give ADDR COUNT");
    for (const Area& a : areas())
        if (name == "all" || &a == find_area(name)) ranges.push_back({a.name.data(), a.address, a.words});
    return ranges;
}

int run_dump(const Common& c, const DumpOptions& o) {
    const std::vector<Range> ranges = ranges_of(o.what);
    Board board(c.board, through_editor(c));
    // One read over the whole span: `all` is a single block below 800h.
    const std::uint32_t first = ranges.front().address;
    // Addresses count bytes and a word is 2 bytes; for example, a range at 0x200 of 8 words ends
    // at 0x210 and (0x210 − 0x200) / 2 = 8 words are read.
    const std::uint32_t end = ranges.back().address + 2 * ranges.back().words;
    const std::vector<std::uint16_t> words = board.read_range(first, (end - first) / 2);
    Json blocks = Json::array();
    for (const Range& r : ranges) {
        const auto part = std::span(words).subspan((r.address - first) / 2, r.words);
        if (c.json) {
            // The null name of an ADDR COUNT range becomes an empty string in the JSON.
            blocks.push_back(block_json(r.name != nullptr ? r.name : "", r.address, part));
            continue;
        }
        // Headings appear only for several ranges; an ADDR COUNT dump is one range, so its null
        // name is never printed.
        if (ranges.size() > 1) std::printf("%s%s\n", &r == &ranges.front() ? "" : "\n", r.name);
        print_dump(stdout, r.address, part);
    }
    if (c.json) print_json(Json{{"board", board.index()}, {"blocks", blocks}});
    return kExitOk;
}

}  // namespace

void setup_dump(CLI::App& app, Common& common) {
    auto options = std::make_shared<DumpOptions>();
    CLI::App* sub = add_board_subcommand(
        app, "dump", "Hex dump of an area (control, do, di, c1 ... c7, drc, regs, all) or of COUNT words from ADDR",
        common);
    sub->add_option("AREA_OR_ADDR_COUNT", options->what, "an area name (default all), or ADDR COUNT")->expected(0, 2);
    sub->callback([&common, options] { common.status = run_dump(common, *options); });
}

}  // namespace zebcli
