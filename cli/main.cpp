// zeb: the ZEB-U610 board from the shell, in the manner of i2c-tools.
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "errors.h"
#include "files.h"
#include "format.h"
#include "options.h"
#include "process_env.h"

namespace {

using namespace zebcli;

constexpr const char* kNumbers =
    "Numbers: 0x1F0, 1F0h or 496. Addresses are even byte addresses 0 to 0xF02 (blocks below 0x800); registers "
    "may be given by name: SCR, SSR, HPR, INT0R, INT1R, C1CR, C2CR, BCR, CCR(1), CCR(2), CCR(3) (also ccr1, "
    "any case).\n--board and --json may stand before the subcommand or after it. --board takes an index (0 to 255), "
    "a USB serial number (zeb list shows them) or a device path such as /dev/ttyACM0 (on Windows COM5 or \\\\.\\COM5).";

// The word the user typed where a subcommand belongs, when it is none: skips options
// and --board's value.
std::string unknown_subcommand(const CLI::App& app, int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--board") {
            ++i;
            continue;
        }
        if (arg.empty() || arg[0] == '-') continue;
        for (const CLI::App* sub : app.get_subcommands({}))
            if (sub->get_name() == arg) return {};
        return arg;
    }
    return {};
}

std::size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t next = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = row[j];
            row[j] = next;
        }
    }
    return row[b.size()];
}

std::string unknown_subcommand_words(const CLI::App& app, const std::string& word) {
    std::string names;
    std::string closest;
    std::size_t best = 3;  // suggest only a near miss
    for (const CLI::App* sub : app.get_subcommands({})) {
        names += (names.empty() ? "" : ", ") + sub->get_name();
        if (const std::size_t d = edit_distance(word, sub->get_name()); d < best) {
            best = d;
            closest = sub->get_name();
        }
    }
    return "unknown subcommand \"" + word + "\"" + (closest.empty() ? "" : " (did you mean " + closest + "?)") +
           "; the subcommands are " + names;
}

// One option or argument as a man page's tag: "--period UINT", "-o,--output TEXT", "AREA ...".
std::string option_tag(const CLI::Option& opt) {
    if (!opt.nonpositional()) return opt.get_name() + (opt.get_expected_max() > 1 ? " ..." : "");
    std::string tag = opt.get_name(false, true);
    if (opt.get_type_size_max() != 0 && !opt.get_type_name().empty()) tag += " " + opt.get_type_name();
    return tag + (opt.get_expected_max() > 1 ? " ..." : "");
}

// The help as help2man lays out the man page (zeb --help-man, for the build only): the
// tool's options under Options; then a section of subcommands, each a subsection with
// its description, its arguments and its own options; then numbers and exit statuses,
// each a section. help2man takes "Options:" and "*Name*" lines as sections, "Name:"
// followed by an indented line as a subsection, and an indented line with two spaces
// inside as a tag and its description.
std::string man_help(const CLI::App& app) {
    const auto line = [](const std::string& tag, const std::string& text) {
        return "  " + tag + std::string(tag.size() < 28 ? 28 - tag.size() : 2, ' ') + text + "\n";
    };
    // The tool's own options, which every subcommand takes as well: listed once.
    const auto common = [&app](const CLI::Option* o) { return app.get_option_no_throw(o->get_name()) != nullptr; };
    std::string out = "Usage: zeb [--board BOARD] [--json] SUBCOMMAND [ARGUMENTS] [OPTIONS]\n\n" +
                      app.get_description() + "\n\nOptions:\n";
    for (const CLI::Option* o : app.get_options()) out += line(option_tag(*o), o->get_description());
    out += "\n*Subcommands*\n";
    for (const CLI::App* sub : app.get_subcommands({})) {
        std::string title = "zeb " + sub->get_name();
        for (const CLI::Option* o : sub->get_options([](const CLI::Option* o) { return !o->nonpositional(); }))
            title += " " + std::string(o->get_required() ? "" : "[") + o->get_name() + (o->get_expected_max() > 1 ? " ..." : "") +
                     (o->get_required() ? "" : "]");
        // The blank line ends the description's paragraph before the first tag.
        out += title + ":\n  " + sub->get_description() + ".\n\n";
        for (const CLI::Option* o : sub->get_options([&](const CLI::Option* o) { return !common(o); }))
            out += line(option_tag(*o), o->get_description());
        out += "\n";
    }
    // The footer: "Numbers: ..." and "Exit status:" become sections of their own.
    std::string footer = app.get_footer();
    const std::size_t numbers = footer.find("Numbers: ");
    if (numbers != std::string::npos) footer.replace(numbers, 9, "*Numbers*\n");
    const std::size_t status = footer.find("Exit status:\n");
    if (status != std::string::npos) footer.replace(status, 13, "*Exit status*\n");
    return out + footer + "\n";
}

// The failure on standard error and, under --json, as a document on standard output.
int report(const Common& common, bool json, int status, const char* kind, const std::string& message, bool usage) {
    std::fprintf(stderr, "zeb: %s\n%s", message.c_str(), usage ? "Run with --help for more information.\n" : "");
    if (json || common.json)
        print_json(Json{{"error", {{"kind", kind}, {"message", message}, {"exit_status", status}}}});
    return status;
}

// Standard output's last buffered words: a reader that went away ends the run with
// 141, like a command that found it so while writing; another write error is a failure.
int finish_stdout(const Common& common, bool json, int status) {
    for (std::FILE* out : {stdout, json_out()}) {
        errno = 0;
        if (std::fflush(out) == 0 && std::ferror(out) == 0) continue;
        if (errno == EPIPE || output_reader_gone(out)) return kExitOutputClosed;
        return report(common, json, kExitFailure, "failure",
                      std::string("cannot write standard output: ") + std::strerror(errno != 0 ? errno : EIO), false);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef SIGPIPE
    // A closed pipe shows as a write error and ends a command cleanly (the automatic
    // transfer is still stopped), not as a signal that ends the process at once; the
    // command then ends with the status the signal would have given (kExitOutputClosed).
    ::signal(SIGPIPE, SIG_IGN);
#endif

    // Named here: from argv[0] the help would show the whole path (Z:\...\zeb.exe under Wine).
    CLI::App app{"zeb: read and write the TQ610 chip of ZEB-U610 boards from the shell.", "zeb"};
    app.footer(std::string(kNumbers) + "\n\n" + kExitStatusHelp);
    app.set_version_flag("--version", "zeb 2.0.0");
    app.set_help_all_flag("--help-all", "print help for every subcommand");
    app.require_subcommand(1);

    Common common;
    add_common_options(app, common);
    for (auto setup : {setup_list, setup_get, setup_set, setup_dump, setup_load, setup_save, setup_regs, setup_snapshot,
                       setup_watch, setup_wait, setup_assert, setup_record, setup_doctor, setup_trace, setup_share})
        setup(app, common);
#ifdef ZEB_HAVE_MQTT
    setup_mqtt(app, common);
#endif
#ifdef ZEB_HAVE_MODBUS
    setup_modbus(app, common);
#endif
    // --trace FILE: this run's library calls and frames go to FILE. The library reads
    // ZEB_TRACE at its first call, so it is set before any subcommand runs.
    std::string trace_file;
    app.add_option("--trace", trace_file, "write a trace of this command's calls and frames to FILE (see zeb trace)")
        ->type_name("FILE");
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string_view(argv[i]) == "--trace") {
            set_trace_file(argv[i + 1]);
            break;
        }
    }

    if (argc == 2 && std::string_view(argv[1]) == "--help-man") {
        std::fputs(man_help(app).c_str(), stdout);
        return kExitOk;
    }

    // --json is known only once parsed; a refused command line may not get that far.
    bool json_asked = false;
    for (int i = 1; i < argc; ++i) json_asked = json_asked || std::string_view(argv[i]) == "--json";
    if (json_asked) reserve_stdout_for_json();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);
        const std::string word = app.get_subcommands().empty() ? unknown_subcommand(app, argc, argv) : "";
        return report(common, json_asked, kExitUsage, "usage",
                      word.empty() ? e.what() : unknown_subcommand_words(app, word), true);
    } catch (const OutputClosed&) {
        return kExitOutputClosed;  // nobody is left to read a message or a document
    } catch (const UsageError& e) {
        return report(common, json_asked, kExitUsage, "usage", e.what(), false);
    } catch (const BoardError& e) {
        return report(common, json_asked, kExitFailure, "failure", e.what(), false);
    } catch (const std::exception& e) {
        return report(common, json_asked, kExitFailure, "failure", e.what(), false);
    }
    return finish_stdout(common, json_asked, common.status);
}
