// zeb get: one word.
#include <cstdio>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "board.h"
#include "format.h"
#include "numbers.h"
#include "options.h"

namespace zebcli {

namespace {

struct GetOptions {
    // add_number fills this at parse time through word_address(), so run_get receives a number
    // even when a register name was given.
    std::uint32_t address = 0;
};

int run_get(const Common& c, const GetOptions& o) {
    // The board is opened only after parsing has produced the address.
    Board board(c.board, through_editor(c));
    const std::uint16_t value = board.read_word(o.address);
    if (c.json)
        print_json(Json{{"board", board.index()}, {"address", o.address}, {"value", value}});
    else
        std::printf("%s\n", word_text(value).c_str());
    return kExitOk;
}

}  // namespace

void setup_get(CLI::App& app, Common& common) {
    auto options = std::make_shared<GetOptions>();
    CLI::App* sub = add_board_subcommand(app, "get", "Read one word", common);
    add_number(*sub, "ADDR", options->address, "word address or register name", word_address())->required();
    sub->callback([&common, options] { common.status = run_get(common, *options); });
}

}  // namespace zebcli
