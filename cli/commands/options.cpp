#include "options.h"

#include <functional>

#include <CLI/CLI.hpp>

#include "format.h"
#include "numbers.h"

namespace zebcli {

namespace {

// A validator from a parse function that throws UsageError: the error's words become
// CLI11's refusal, the parsed number the option's text.
CLI::Validator parsing(std::string name, std::function<std::uint32_t(const std::string&)> parse) {
    return CLI::Validator(
        [parse = std::move(parse)](std::string& text) {
            try {
                text = std::to_string(parse(text));
                return std::string();
            } catch (const UsageError& e) {
                return std::string(e.what());
            }
        },
        "", std::move(name));
}

// A negative number is a bad index, never a serial number or a path.
CLI::Validator board_selector() {
    return CLI::Validator(
        [](std::string& text) {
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
    sub->parse_complete_callback([&common] {
        if (common.json) reserve_stdout_for_json();
    });
    return sub;
}

CLI::Validator word_address() {
    return parsing("ADDRESS", [](const std::string& text) { return parse_address(text); });
}

CLI::Validator number(std::string what, std::uint32_t max) {
    return parsing("NUMBER", [what, max](const std::string& text) { return parse_number(text, what, max); });
}

CLI::Validator word_value(std::string what) { return number(std::move(what), 0xFFFF); }

CLI::Validator number_in(std::string what, std::uint32_t min, std::uint32_t max, std::string unit) {
    return parsing("NUMBER", [what, min, max, unit](const std::string& text) {
        const std::uint32_t value = parse_number(text, what, 0xFFFFFFFF);
        if (value < min) throw UsageError(what + " must be at least " + std::to_string(min) + " " + unit);
        if (value > max) throw UsageError(what + " must be at most " + std::to_string(max) + " " + unit);
        return value;
    });
}

CLI::Validator transfer_period() {
    return parsing("PERIOD", [](const std::string& text) {
        const std::uint32_t period = parse_number(text, "period", 0xFFFF);
        if (period < 8 || period > 800)
            throw UsageError("period " + text + " ms is outside 8 to 800 ms, the range the board accepts");
        return period;
    });
}

}  // namespace zebcli
