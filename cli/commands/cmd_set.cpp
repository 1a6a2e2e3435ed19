// zeb set: one word.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "board.h"
#include "format.h"
#include "options.h"

namespace zebcli {

namespace {

struct SetOptions {
    std::uint32_t address = 0;
    std::uint16_t value = 0;
};

// Nothing is range-checked here: ADDR and VALUE are validated at parse time by word_address() and
// word_value(). On success the text mode prints nothing; only --json echoes the written word.
int run_set(const Common& c, const SetOptions& o) {
    Board board(c.board, through_editor(c));
    board.write_word(o.address, o.value);
    if (c.json) print_json(Json{{"board", board.index()}, {"address", o.address}, {"value", o.value}});
    return kExitOk;
}

}  // namespace

void setup_set(CLI::App& app, Common& common) {
    auto options = std::make_shared<SetOptions>();
    CLI::App* sub = add_board_subcommand(app, "set", "Write one word", common);
    // The same option accepts either a numeric word address or a register name, both resolved by
    // word_address().
    add_number(*sub, "ADDR", options->address, "word address or register name", word_address())->required();
    add_number(*sub, "VALUE", options->value, "16-bit value", word_value())->required();
    sub->callback([&common, options] { common.status = run_set(common, *options); });
}

}  // namespace zebcli
