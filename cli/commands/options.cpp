/*
 * Turns command-line texts into numbers at parse time and attaches the common options. add_parsed
 * is the core: it registers a CLI11 option whose callback runs a NumberParse over each text,
 * converts a UsageError into CLI11's ValidationError, and hands each value to a store function.
 * add_number and add_numbers differ only in that store. The NumberParse makers wrap parse_address
 * and parse_number with their ranges. add_board_subcommand gives each subcommand the common
 * options and, under --json, reserves stdout once that subcommand's parsing is complete.
 */
#include "options.h"

#include <CLI/CLI.hpp>

#include "format.h"
#include "numbers.h"

namespace zebcli {

namespace {

// The option's texts through `parse` into `store`; a refusal in CLI11's form for a check
// that failed, "NAME: reason".
template <class Store>
CLI::Option* add_parsed(CLI::App& app, const std::string& name, const std::string& help, NumberParse parse,
                        Store store) {
    // The callback needs the option's name for its error, but the option exists only after
    // add_option returns; the lambda therefore captures this shared slot, which is filled right
    // after.
    auto option = std::make_shared<CLI::Option*>(nullptr);
    *option = app.add_option(
        name,
        [option, parse = std::move(parse), store = std::move(store)](const CLI::results_t& texts) {
            // Each text is parsed and stored in turn, so a multi-value option appends its values
            // in the order given.
            for (const std::string& text : texts) {
                std::uint32_t value = 0;
                try {
                    value = parse(text);
                } catch (const UsageError& e) {
                    // Rethrown as CLI11's ValidationError with the option's name, so the user sees
                    // "NAME: reason" as for any other check.
                    throw CLI::ValidationError((*option)->get_name(), e.what());
                }
                store(value);
            }
            // Returning true tells CLI11 that the texts were accepted.
            return true;
        },
        help);
    // "UINT" is the type shown for the option in the help text.
    return (*option)->type_name("UINT");
}

// A negative number is a bad index, never a serial number or a path.
CLI::Validator board_selector() {
    return CLI::Validator(
        [](std::string& text) {
            // Only a minus sign followed by digits alone is refused: "-3" is refused, while "-" or
            // "-x1" pass on as a serial number or path.
            const bool negative = text.size() > 1 && text[0] == '-' &&
                                  text.find_first_not_of("0123456789", 1) == std::string::npos;
            return negative ? "board index " + text + " is negative: --board takes an index 0 to 255, a USB serial "
                                                      "number or a device path"
                            : std::string();
        },
        "", "BOARD");
}

}  // namespace

void add_common_options(CLI::App& app, Common& common) {
    app.add_option("--board", common.board,
                   "the board: its index (0 to 255, default 0), its USB serial number or its device path")
        ->check(board_selector());
    app.add_flag("--json", common.json, "print one JSON document (an error as {\"error\": ...})");
    app.add_flag("--no-editor", common.no_editor,
                 "refuse a board that the running editor holds, instead of going through the editor's socket");
}

CLI::App* add_board_subcommand(CLI::App& app, const char* name, const std::string& about, Common& common) {
    CLI::App* sub = app.add_subcommand(name, about);
    add_common_options(*sub, common);
    // Runs once this subcommand's arguments are parsed, so a --json given either before or after
    // the subcommand name is seen before the subcommand's callback prints anything.
    sub->parse_complete_callback([&common] {
        if (common.json) reserve_stdout_for_json();
    });
    return sub;
}

CLI::Option* add_number(CLI::App& app, const std::string& name, std::uint32_t& target, const std::string& help,
                        NumberParse parse) {
    return add_parsed(app, name, help, std::move(parse), [&target](std::uint32_t value) { target = value; });
}

CLI::Option* add_number(CLI::App& app, const std::string& name, std::uint16_t& target, const std::string& help,
                        NumberParse parse) {
    // Every parse that feeds a 16-bit target stops at FFFFh.
    return add_parsed(app, name, help, std::move(parse),
                      [&target](std::uint32_t value) { target = static_cast<std::uint16_t>(value); });
}

CLI::Option* add_numbers(CLI::App& app, const std::string& name, std::vector<std::uint32_t>& target,
                         const std::string& help, NumberParse parse) {
    // Lets one option take any number of values, each going through parse and push_back.
    return add_parsed(app, name, help, std::move(parse), [&target](std::uint32_t value) { target.push_back(value); })
        ->expected(CLI::detail::expected_max_vector_size);
}

NumberParse word_address() {
    return [](const std::string& text) { return parse_address(text); };
}

// `max` is passed to parse_number as the ceiling, and `what` names the value in its messages.
NumberParse number(std::string what, std::uint32_t max) {
    return [what, max](const std::string& text) { return parse_number(text, what, max); };
}

// A ceiling of 0xFFFF keeps the value within a 16-bit target, so the narrowing store loses
// nothing.
NumberParse word_value(std::string what) { return number(std::move(what), 0xFFFF); }

NumberParse number_in(std::string what, std::uint32_t min, std::uint32_t max, std::string unit) {
    return [what, min, max, unit](const std::string& text) {
        // Parsed against the full 32-bit range first, so that the range errors below carry the
        // unit: "0" for the interval gives "interval must be at least 1 ms".
        const std::uint32_t value = parse_number(text, what, 0xFFFFFFFF);
        // An empty unit leaves no trailing space in the message.
        const std::string in = unit.empty() ? "" : " " + unit;
        if (value < min) throw UsageError(what + " must be at least " + std::to_string(min) + in);
        if (value > max) throw UsageError(what + " must be at most " + std::to_string(max) + in);
        return value;
    };
}

NumberParse transfer_period() {
    return [](const std::string& text) {
        // Parsed up to 0xFFFF and then narrowed to 8 to 800: "5" is refused with the board's range
        // in the message, as is "900".
        const std::uint32_t period = parse_number(text, "period", 0xFFFF);
        if (period < 8 || period > 800)
            throw UsageError("period " + text + " ms is outside 8 to 800 ms, the range the board accepts");
        return period;
    };
}

}  // namespace zebcli
