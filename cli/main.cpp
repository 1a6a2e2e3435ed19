// zeb: the ZEB-U610 board from the shell, in the manner of i2c-tools.
#include <signal.h>

#include <cstdio>
#include <exception>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "errors.h"

namespace {

using namespace zebcli;

constexpr const char* kNumbers = "Numbers: 0x1F0, 1F0h or 496. Addresses are even byte addresses 0 to 0xF02 "
                                 "(blocks below 0x800); registers may be given by name (SCR, SSR, BCR, ...).";

CLI::App* subcommand(CLI::App& app, const char* name, const char* about, Common& common, bool reading) {
    CLI::App* sub = app.add_subcommand(name, about);
    sub->add_option("--board", common.board, "board index (default 0)")->check(CLI::Range(0, 255));
    if (reading) sub->add_flag("--json", common.json, "print one JSON document");
    return sub;
}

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

    Common common;
    std::string address, value, file, count, area, period = "100", interval;
    std::vector<std::string> dump_what;
    Condition condition;
    double timeout_s = 10.0;
    RecordOptions record;
    int status = kExitOk;

    auto condition_options = [&](CLI::App* sub, bool with_changes) {
        sub->add_option("ADDR", condition.address, "word address or register name")->required();
        sub->add_option("--mask", condition.mask, "compare (word & MASK) (default 0xFFFF)");
        sub->add_option("--equals", condition.equals, "holds when (word & MASK) == V");
        sub->add_option("--not-equals", condition.not_equals, "holds when (word & MASK) != V");
        if (with_changes) sub->add_flag("--changes", condition.changes, "holds when the word differs from the first value read");
    };

    CLI::App* list = subcommand(app, "list", "List the attached boards: index, device node, USB serial number, board number", common, true);
    list->callback([&] { status = cmd_list(common); });

    CLI::App* get = subcommand(app, "get", "Read one word", common, true);
    get->add_option("ADDR", address, "word address or register name")->required();
    get->callback([&] { status = cmd_get(common, address); });

    CLI::App* set = subcommand(app, "set", "Write one word", common, false);
    set->add_option("ADDR", address, "word address or register name")->required();
    set->add_option("VALUE", value, "16-bit value")->required();
    set->callback([&] { status = cmd_set(common, address, value); });

    CLI::App* dump = subcommand(app, "dump", "Hex dump of an area (control, do, di, c1 ... c7, drc, regs, all) or of COUNT words from ADDR", common, true);
    dump->add_option("AREA_OR_ADDR_COUNT", dump_what, "an area name (default all), or ADDR COUNT")->expected(0, 2);
    dump->callback([&] { status = cmd_dump(common, dump_what); });

    CLI::App* load = subcommand(app, "load", "Write a binary file to the chip as one block", common, false);
    load->add_option("FILE", file, "binary file, an even number of bytes")->required();
    load->add_option("ADDR", address, "first byte address; the block must end by 0x800")->required();
    load->callback([&] { status = cmd_load(common, file, address); });

    CLI::App* save = subcommand(app, "save", "Read a block of COUNT words into a binary file", common, false);
    save->add_option("FILE", file, "file to write")->required();
    save->add_option("ADDR", address, "first byte address")->required();
    save->add_option("COUNT", count, "number of words; the block must end by 0x800")->required();
    save->callback([&] { status = cmd_save(common, file, address, count); });

    CLI::App* regs = subcommand(app, "regs", "The eleven registers by name, with RUN/STOP and BCR's speed, duplex and LF", common, true);
    regs->callback([&] { status = cmd_regs(common); });

    CLI::App* snapshot = subcommand(app, "snapshot", "Start the automatic transfer, print CTL, DI and DRC, stop it again", common, true);
    snapshot->add_option("--period", period, "transfer period in ms, 8 to 800 (default 100)");
    snapshot->callback([&] { status = cmd_snapshot(common, period); });

    CLI::App* watch = subcommand(app, "watch", "Live view of an area; changed words highlighted; q or Ctrl-C ends", common, false);
    watch->add_option("AREA", area, "control, do, di, c1 ... c7, drc or regs")->required();
    watch->add_option("--interval", interval, "refresh interval in ms (default 100)")->default_str("100");
    watch->callback([&] { status = cmd_watch(common, area, interval.empty() ? "100" : interval); });

    CLI::App* wait = subcommand(app, "wait", "Poll a word until a condition holds (exit 0), or time out (exit 3)", common, true);
    condition_options(wait, true);
    wait->add_option("--timeout", timeout_s, "seconds to wait (default 10)");
    wait->add_option("--interval", interval, "polling interval in ms (default 10)");
    wait->callback([&] { status = cmd_wait(common, condition, timeout_s, interval.empty() ? "10" : interval); });

    CLI::App* assert_cmd = subcommand(app, "assert", "Read a word once: exit 0 when the condition holds, 1 when not", common, true);
    condition_options(assert_cmd, false);
    assert_cmd->callback([&] { status = cmd_assert(common, condition); });

    CLI::App* rec = subcommand(app, "record", "Record areas over time as CSV or JSON lines", common, false);
    rec->add_option("AREA", record.areas, "areas (ctl, di and drc from the automatic transfer) or register names")->required();
    rec->add_option("--period", record.period, "transfer and sampling period in ms, 8 to 800 (default 10)");
    auto* duration = rec->add_option("--duration", record.duration_s, "seconds to record");
    rec->add_option("--count", record.count, "lines to record")->excludes(duration);
    rec->add_option("--format", record.format, "csv (default) or jsonl")->check(CLI::IsMember({"csv", "jsonl"}));
    rec->add_option("-o,--output", record.output, "file to write (default standard output)");
    rec->add_option("--plot", record.plot, "also draw the words over time into this PNG (gnuplot)");
    rec->add_option("--words", record.words, "words to plot, at most 16 (default the first 16)")->delimiter(',');
    rec->callback([&] { status = cmd_record(common, record); });

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);
        std::fprintf(stderr, "zeb: %s\nRun with --help for more information.\n", e.what());
        return kExitUsage;
    } catch (const UsageError& e) {
        std::fprintf(stderr, "zeb: %s\n", e.what());
        return kExitUsage;
    } catch (const BoardError& e) {
        std::fprintf(stderr, "zeb: %s\n", e.what());
        return kExitFailure;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zeb: %s\n", e.what());
        return kExitFailure;
    }
    return status;
}
