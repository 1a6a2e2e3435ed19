// zeb: the ZEB-U610 board from the shell, in the manner of i2c-tools.
#include <signal.h>

#include <cstdio>
#include <exception>

#include <CLI/CLI.hpp>

#include "errors.h"
#include "options.h"

namespace {

constexpr const char* kNumbers =
    "Numbers: 0x1F0, 1F0h or 496. Addresses are even byte addresses 0 to 0xF02 "
    "(blocks below 0x800); registers may be given by name (SCR, SSR, BCR, ...).";

}  // namespace

int main(int argc, char** argv) {
    // A closed pipe shows as a write error and ends a command cleanly (the automatic
    // transfer is still stopped), not as a signal that ends the process at once.
    ::signal(SIGPIPE, SIG_IGN);

    CLI::App app{"zeb: read and write the TQ610 chip of ZEB-U610 boards from the shell."};
    app.footer(std::string(kNumbers) +
               "\nExit status: 0 success, 1 board or library failure (or a failed assert), 2 bad argument, "
               "3 time-out of wait.");
    app.set_version_flag("--version", "zeb 2.0.0");
    app.set_help_all_flag("--help-all", "print help for every subcommand");
    app.require_subcommand(1);

    zebcli::Common common;
    for (auto setup : {zebcli::setup_list, zebcli::setup_get, zebcli::setup_set, zebcli::setup_dump, zebcli::setup_load,
                       zebcli::setup_save, zebcli::setup_regs, zebcli::setup_snapshot, zebcli::setup_watch,
                       zebcli::setup_wait, zebcli::setup_assert, zebcli::setup_record})
        setup(app, common);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);
        std::fprintf(stderr, "zeb: %s\nRun with --help for more information.\n", e.what());
        return zebcli::kExitUsage;
    } catch (const zebcli::UsageError& e) {
        std::fprintf(stderr, "zeb: %s\n", e.what());
        return zebcli::kExitUsage;
    } catch (const zebcli::BoardError& e) {
        std::fprintf(stderr, "zeb: %s\n", e.what());
        return zebcli::kExitFailure;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zeb: %s\n", e.what());
        return zebcli::kExitFailure;
    }
    return common.status;
}
