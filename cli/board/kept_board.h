// A board that a long-running command (zeb mqtt, a gateway) keeps through a replug: the
// link monitor says when to close and open it again, this carries it out.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "board.h"

namespace zeb {
class LinkMonitor;
}

namespace zebcli {

class KeptBoard {
public:
    // Opens the board `selector` names; throws as Board's constructor does. It is opened
    // again by its serial number when it has one, so that another board plugged in
    // meanwhile never takes its place; else by `selector` again.
    KeptBoard(const std::string& selector, ThroughEditor editor);

    // The open board; nullptr while it is closed.
    Board* get() { return board_ ? &*board_ : nullptr; }
    const Board* get() const { return board_ ? &*board_ : nullptr; }
    void close() { board_.reset(); }

    // One look while the link is down (each LinkMonitor::kLookInterval): whether the
    // board is there, and what the monitor then says carried out.
    enum class Looked { Nothing, Closed, Opened, NotOpened };
    Looked look(zeb::LinkMonitor& link, std::chrono::steady_clock::time_point now);

private:
    std::string selector_;
    std::string serial_;
    ThroughEditor editor_;
    std::optional<Board> board_;
};

}  // namespace zebcli
