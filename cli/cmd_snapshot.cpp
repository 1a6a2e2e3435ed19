// zeb snapshot: start the automatic transfer, print one snapshot, stop it again.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <optional>

#include "areas.h"
#include "board.h"
#include "format.h"
#include "options.h"
#include "signals.h"

namespace zebcli {

namespace {

using Clock = std::chrono::steady_clock;

// Options of the snapshot subcommand, held in a shared_ptr by setup_snapshot so that they outlive
// the setup call and reach the callback.
struct SnapshotOptions {
    std::uint16_t period = 100;
};

int run_snapshot(const Common& c, const SnapshotOptions& o) {
    SignalWatch signals;
    Board board(c.board);
    std::optional<Snapshot> snapshot;
    {
        // The transfer lives only inside this block, so it is destroyed before anything is
        // printed, on the early return and the throw below as well.
        AutoTransfer transfer(board, o.period);
        // The first snapshot comes one period after the start; allow for a slow board.
        const auto deadline =
            Clock::now() + std::max(std::chrono::milliseconds(2000), std::chrono::milliseconds(20 * o.period));
        // Polls latest() until it yields a snapshot, sleeping 2 ms between tries through the
        // signal watch so that Ctrl-C still ends the wait.
        while (!(snapshot = transfer.latest())) {
            if (signals.wait(std::chrono::milliseconds(2)))
                return signals.exit_status();  // the transfer stops on the way out
            if (Clock::now() > deadline) throw BoardError("board " + std::to_string(c.board) + " sent no snapshot");
        }
        transfer.stop();
    }
    // The parts in print order; the first, ctl, gets no blank line before its heading.
    static constexpr std::array<std::pair<const char*, SnapshotPart>, 3> kParts{
        {{"ctl", SnapshotPart::Ctl}, {"di", SnapshotPart::Di}, {"drc", SnapshotPart::Drc}}};
    if (c.json) {
        Json doc{{"board", c.board}, {"period", o.period}};
        for (const auto& [name, part] : kParts) doc[name] = json_words(snapshot->part(part));
        print_json(doc);
        return kExitOk;
    }
    for (const auto& [name, part] : kParts) {
        const Area* area = find_area(name);
        std::printf("%s%s\n", part == SnapshotPart::Ctl ? "" : "\n", name);
        // The snapshot part is dumped at the address of the area that has the same name.
        print_dump(stdout, area->address, snapshot->part(part));
    }
    return kExitOk;
}

}  // namespace

void setup_snapshot(CLI::App& app, Common& common) {
    auto options = std::make_shared<SnapshotOptions>();
    CLI::App* sub = add_board_subcommand(
        app, "snapshot", "Start the automatic transfer, print CTL, DI and DRC, stop it again", common, true);
    sub->add_option("--period", options->period, "transfer period in ms, 8 to 800 (default 100)")
        ->transform(transfer_period());
    // The callback runs after parsing, so it captures common by reference and the shared options
    // by value.
    sub->callback([&common, options] { common.status = run_snapshot(common, *options); });
}

}  // namespace zebcli
