/*
 * Keeps one board open across a replug. The constructor opens it and records its serial. look,
 * called while the link is down, tells the LinkMonitor whether the board is present, then closes,
 * reopens or opens it as the monitor's action says. It reports each open's outcome back through
 * opened.
 */
#include "kept_board.h"

#include <exception>

#include <zebcommon/link_monitor.h>

namespace zebcli {

namespace {

// The monitor's clock: seconds of the steady clock.
double monitor_seconds(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

}  // namespace

KeptBoard::KeptBoard(const std::string& selector, ThroughEditor editor) : editor_(editor) {
    board_.emplace(selector, editor);
    serial_ = board_->serial();
    selector_ = serial_.empty() ? selector : serial_;
}

KeptBoard::Looked KeptBoard::look(zeb::LinkMonitor& link, std::chrono::steady_clock::time_point now) {
    int present = 0;
    try {
        const BoardChoice choice = choose_board(selector_);
        // Present means the lookup found the same serial, or any board when the board had no
        // serial; a lookup that throws counts as absent.
        present = serial_.empty() || choice.serial == serial_ ? 1 : 0;
    } catch (const std::exception&) {
    }
    switch (link.look(present, monitor_seconds(now))) {
    case zeb::LinkMonitor::Action::None: return Looked::Nothing;
    case zeb::LinkMonitor::Action::Close:
        board_.reset();
        link.closed();
        return Looked::Closed;
    case zeb::LinkMonitor::Action::Reopen:
        board_.reset();
        link.closed();
        [[fallthrough]];
    case zeb::LinkMonitor::Action::Open: break;
    }
    try {
        board_.emplace(selector_, editor_);
    } catch (const std::exception&) {
        link.opened(false, monitor_seconds(std::chrono::steady_clock::now()));
        return Looked::NotOpened;
    }
    link.opened(true, monitor_seconds(std::chrono::steady_clock::now()));
    return Looked::Opened;
}

}  // namespace zebcli
