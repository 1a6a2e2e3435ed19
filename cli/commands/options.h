// Options shared by every subcommand, and the CLI11 checks that turn what the user
// typed into numbers once, at parse time: a refused value never reaches a subcommand.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// CLI11 is declared only: every file that builds options includes it (or gets it
// precompiled), and the rest stay light.
namespace CLI {
class App;
class Option;
}  // namespace CLI

#include "board.h"
#include "errors.h"

namespace zebcli {

struct Common {
    std::string board = "0";  // an index, a USB serial number or a device path
    bool json = false;
    bool no_editor = false;  // a board the editor holds is refused, not reached through it
    int status = kExitOk;  // the exit status the subcommand that ran left
};

// --board, --json and --no-editor, on the tool itself (before the subcommand) or on a subcommand.
void add_common_options(CLI::App& app, Common& common);
// Whether the board may be reached through the editor that holds it.
inline ThroughEditor through_editor(const Common& common) {
    return common.no_editor ? ThroughEditor::Refused : ThroughEditor::Allowed;
}
// A subcommand with the common options.
CLI::App* add_board_subcommand(CLI::App& app, const char* name, const std::string& about, Common& common);

// What the user typed turned into a number, once, at parse time; a refusal throws
// UsageError with its reason. A word address (number or register name: even, at most F02h):
using NumberParse = std::function<std::uint32_t(const std::string&)>;
NumberParse word_address();
// A number 0 to `max` ("0x1F0", "1F0h" or "496"), named `what` in messages:
NumberParse number(std::string what, std::uint32_t max);
// A 16-bit value:
NumberParse word_value(std::string what = "value");
// A number from `min` to `max` with its unit, e.g. "interval" 1 to 60000 "ms":
NumberParse number_in(std::string what, std::uint32_t min, std::uint32_t max, std::string unit);
// The automatic transfer's period, 8 to 800 ms:
NumberParse transfer_period();

// An option or positional whose text `parse` turns straight into `target`; CLI11 refuses
// a bad value as for any check ("ADDR: address 0x581 is odd"). The target is set only
// when the option is given.
CLI::Option* add_number(CLI::App& app, const std::string& name, std::uint32_t& target, const std::string& help,
                        NumberParse parse);
CLI::Option* add_number(CLI::App& app, const std::string& name, std::uint16_t& target, const std::string& help,
                        NumberParse parse);
// Several, each parsed so (with ->delimiter(',') one option may give a list).
CLI::Option* add_numbers(CLI::App& app, const std::string& name, std::vector<std::uint32_t>& target,
                         const std::string& help, NumberParse parse);

// Every subcommand's set-up, one file each (cmd_*.cpp).
void setup_list(CLI::App& app, Common& common);
void setup_get(CLI::App& app, Common& common);
void setup_set(CLI::App& app, Common& common);
void setup_dump(CLI::App& app, Common& common);
void setup_load(CLI::App& app, Common& common);
void setup_save(CLI::App& app, Common& common);
void setup_regs(CLI::App& app, Common& common);
void setup_snapshot(CLI::App& app, Common& common);
void setup_watch(CLI::App& app, Common& common);
void setup_wait(CLI::App& app, Common& common);
void setup_assert(CLI::App& app, Common& common);
void setup_record(CLI::App& app, Common& common);
void setup_doctor(CLI::App& app, Common& common);
// Only where libmosquitto is (ZEB_HAVE_MQTT): not in the Windows build.
void setup_mqtt(CLI::App& app, Common& common);
void setup_modbus(CLI::App& app, Common& common);
void setup_trace(CLI::App& app, Common& common);
void setup_share(CLI::App& app, Common& common);

}  // namespace zebcli
