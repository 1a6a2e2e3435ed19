// zeb watch: a live view of one area, refreshed in place, changed words highlighted.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "areas.h"
#include "board.h"
#include "errors.h"
#include "format.h"
#include "numbers.h"
#include "options.h"
#include "signals.h"
#include "terminal.h"

namespace zebcli {

namespace {

using Clock = std::chrono::steady_clock;

// A word stays highlighted this long after it changed, so that the eye catches it.
constexpr auto kHighlight = std::chrono::seconds(1);
// How often an unplugged board is looked for.
constexpr auto kReopenInterval = std::chrono::milliseconds(500);

std::string clock_text() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

struct WatchOptions {
    std::string area;
    std::uint32_t interval_ms = 100;
};

int run_watch(const Common& c, const WatchOptions& o) {
    if (c.json) throw UsageError("watch is a live view for a terminal; record --format jsonl gives JSON");
    const Area* area = find_area(o.area);
    if (area == nullptr) throw UsageError("unknown area \"" + o.area + "\" (areas: " + area_names() + ")");
    const std::uint32_t interval_ms = o.interval_ms;
    const auto interval = std::chrono::milliseconds(interval_ms);

    SignalWatch signals;
    std::optional<Board> board;
    board.emplace(c.board, through_editor(c));  // a board that is not there at the start is an error, as everywhere
    Screen screen;

    std::vector<std::uint16_t> shown;
    std::vector<Clock::time_point> changed_at(area->words, Clock::now() - kHighlight);
    std::string status;
    std::string notice;  // shown instead of the update time for a while
    auto notice_until = Clock::time_point::min();
    auto next_reopen = Clock::now();
    // Plain output: the heading once, then a block whenever the words or the state change.
    std::vector<std::uint16_t> printed;
    std::string printed_state;
    const std::string heading = "zeb watch " + std::string(area->name) + "  board " + c.board + "  every " +
                                std::to_string(interval_ms) + " ms";
    if (screen.plain() && !screen.write(heading + "\n")) return kExitOutputClosed;

    for (bool first = true; !signals.raised(); first = false) {
        // Keys are looked at after the first view, so that input that has already ended
        // (</dev/null) still gets one.
        if (!first && screen.quit_requested()) break;
        const auto now = Clock::now();
        std::string state;  // what the status line says apart from the time
        if (!board && now >= next_reopen) {
            next_reopen = now + kReopenInterval;
            try {
                board.emplace(c.board, through_editor(c));
                notice = "board " + c.board + " is back (" + board->device_node() + ")";
                notice_until = now + std::chrono::seconds(3);
            } catch (const BoardError&) {
                // still away: keep waiting
            }
        }
        if (board) {
            try {
                const std::vector<std::uint16_t> words = board->read_range(area->address, area->words);
                for (std::size_t i = 0; i < words.size(); ++i)
                    if (!shown.empty() && words[i] != shown[i]) changed_at[i] = now;
                shown = words;
                state = now < notice_until ? notice : "";
                status = state.empty() ? "updated " + clock_text() : state;
            } catch (const BoardError& e) {
                if (board->plugged()) {
                    status = state = e.what();
                } else {
                    board.reset();
                    next_reopen = now + kReopenInterval;
                    status = state = "board " + c.board + " was unplugged: waiting for it to come back";
                }
            }
        } else {
            state = status;
        }

        // The words, eight to a row behind their address; on a screen a recent change is shown reversed.
        const auto rows = [&](bool highlight, const char* line_end) {
            std::string text;
            for (std::size_t i = 0; i < shown.size(); i += 8) {
                char label[16];
                std::snprintf(label, sizeof label, "%03X:", static_cast<unsigned>(area->address + 2 * i));
                text += label;
                for (std::size_t k = i; k < shown.size() && k < i + 8; ++k) {
                    const bool recent = highlight && now - changed_at[k] < kHighlight;
                    text += recent ? " \x1b[7m" + hex4(shown[k]) + "\x1b[0m" : " " + hex4(shown[k]);
                }
                text += line_end;
            }
            return text;
        };
        bool written = true;
        if (screen.plain()) {
            if (shown != printed || state != printed_state) {
                written = screen.write(clock_text() + (state.empty() ? "" : "  " + state) + "\n" + rows(false, "\n"));
                printed = shown;
                printed_state = state;
            }
        } else {
            std::string frame = "\x1b[H" + heading + "  (q or Ctrl-C ends)\x1b[K\r\n\x1b[K\r\n" +
                                rows(true, "\x1b[K\r\n");
            frame += "\x1b[K\r\n" + status + "\x1b[K\r\n\x1b[J";
            written = screen.write(frame);
        }
        // Nobody is left to watch (a hung-up terminal, a pipe's reader gone): the view
        // ends, with the hang-up's signal when one came.
        if (!written) return signals.raised() ? signals.exit_status() : kExitOutputClosed;

        signals.wait(board ? interval : std::chrono::milliseconds(100), screen.key_fd());
    }
    // q or the input's end is the ordinary way to leave the view; a signal says so in the status.
    return signals.raised() ? signals.exit_status() : kExitOk;
}

}  // namespace

void setup_watch(CLI::App& app, Common& common) {
    auto options = std::make_shared<WatchOptions>();
    CLI::App* sub =
        add_board_subcommand(app, "watch", "Live view of an area; changed words highlighted; q or Ctrl-C ends", common);
    sub->add_option("AREA", options->area, "control, do, di, c1 ... c7, drc or regs")->required();
    add_number(*sub, "--interval", options->interval_ms, "refresh interval in ms (default 100)",
               number_in("interval", 10, 60000, "ms"));
    sub->callback([&common, options] { common.status = run_watch(common, *options); });
}

}  // namespace zebcli
