// zeb assert: read a word once and check a condition.
#include <cstdio>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "board.h"
#include "condition.h"
#include "format.h"
#include "numbers.h"
#include "options.h"

namespace zebcli {

namespace {

struct AssertOptions {
    // Returned by add_condition_options and called at run time to yield the parsed Condition.
    std::function<Condition()> condition;
};

int run_assert(const Common& c, const AssertOptions& o) {
    // Obtained before the Board is constructed, so a bad condition fails without touching the
    // board.
    const Condition cond = o.condition();
    Board board(c.board, through_editor(c));
    const std::uint16_t actual = board.read_word(cond.address);
    const bool passed = cond.holds(actual);
    if (c.json) {
        // The JSON document reports board.index() from the opened board, not the index that was
        // requested.
        print_json(condition_json(board.index(), cond, actual, passed));
    } else if (passed) {
        std::printf("%s = %s\n", address_text(cond.address).c_str(), word_text(actual).c_str());
    } else {
        std::fprintf(stderr, "zeb: assertion failed at address %s: expected %s%s, actual %s (mask %s, masked %s)\n",
                     address_text(cond.address).c_str(), cond.kind == Condition::Kind::NotEquals ? "not " : "",
                     word_text(cond.value).c_str(), word_text(actual).c_str(), word_text(cond.mask).c_str(),
                     word_text(static_cast<std::uint16_t>(actual & cond.mask)).c_str());
    }
    // A condition that does not hold gets its own status, kExitConditionNotMet, distinct from
    // kExitOk.
    return passed ? kExitOk : kExitConditionNotMet;
}

}  // namespace

void setup_assert(CLI::App& app, Common& common) {
    auto options = std::make_shared<AssertOptions>();
    CLI::App* sub =
        add_board_subcommand(app, "assert",
                             "Read a word once: exit " + std::to_string(kExitOk) + " when the condition holds, " +
                                 std::to_string(kExitConditionNotMet) + " when not",
                             common);
    options->condition = add_condition_options(sub, false);
    // Captures common by reference and the shared options by value, so both are alive when CLI
    // runs the callback.
    sub->callback([&common, options] { common.status = run_assert(common, *options); });
}

}  // namespace zebcli
