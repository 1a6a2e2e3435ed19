// zeb snapshot: start the automatic transfer, print one snapshot, stop it again.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <optional>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "areas.h"
#include "board.h"
#include "format.h"
#include "options.h"
#include "signals.h"

namespace zebcli {

namespace {

using Clock = std::chrono::steady_clock;

struct SnapshotOptions {
    std::uint16_t period = 100;
};

int run_snapshot(const Common& c, const SnapshotOptions& o) {
    // Created first, so the signal watch is in place for the whole wait.
    SignalWatch signals;
    Board board(c.board, through_editor(c));
    std::optional<Snapshot> snapshot;
    {
        AutoTransfer transfer(board, o.period);
        // The first snapshot comes one period after the start; allow for a slow board.
        const auto deadline =
            Clock::now() + std::max(std::chrono::milliseconds(2000), std::chrono::milliseconds(20 * o.period));
        // Polls latest() roughly every 2 ms, with signals.wait doing the sleeping and returning
        // true once a signal has arrived.
        while (!(snapshot = transfer.latest())) {
            if (signals.wait(std::chrono::milliseconds(2))) {
                // The transfer stops on the way out. Under --json the end is a document too.
                if (c.json)
                    print_json(Json{{"error",
                                     {{"kind", "signal"},
                                      {"message", "ended by signal " + std::to_string(signals.exit_status() - kExitSignalBase) +
                                                      " before the first snapshot"},
                                      {"exit_status", signals.exit_status()}}}});
                return signals.exit_status();
            }
            if (Clock::now() > deadline)
                throw BoardError("board " + std::to_string(board.index()) + " sent no snapshot");
        }
        // Stopped explicitly once a snapshot is in hand, before the parts are printed.
        transfer.stop();
    }
    // Parts are printed in the order control, di, drc. In text mode every heading except the first
    // is preceded by a blank line.
    static constexpr std::array<SnapshotPart, 3> kParts{SnapshotPart::Ctl, SnapshotPart::Di, SnapshotPart::Drc};
    Json blocks = Json::array();
    for (const SnapshotPart part : kParts) {
        const Area& area = area_of(part);
        if (c.json) {
            blocks.push_back(block_json(area.name, area.address, snapshot->part(part)));
            continue;
        }
        std::printf("%s%s\n", part == SnapshotPart::Ctl ? "" : "\n", area.name.data());
        print_dump(stdout, area.address, snapshot->part(part));
    }
    if (c.json) print_json(Json{{"board", board.index()}, {"period", o.period}, {"blocks", blocks}});
    return kExitOk;
}

}  // namespace

void setup_snapshot(CLI::App& app, Common& common) {
    auto options = std::make_shared<SnapshotOptions>();
    CLI::App* sub = add_board_subcommand(app, "snapshot",
                                         "Start the automatic transfer, print control, di and drc, stop it again", common);
    // transfer_period() enforces the 8 to 800 ms range given in the help text.
    add_number(*sub, "--period", options->period, "transfer period in ms, 8 to 800 (default 100)", transfer_period());
    sub->callback([&common, options] { common.status = run_snapshot(common, *options); });
}

}  // namespace zebcli
