// Whether a polled board answers, and what to do while it does not; the editor and zeb
// mqtt share it. Pure state: the poller feeds it the outcome of each poll's reads and,
// once a second while the link is down, the number of boards present; it answers with
// the state to show and the step to take on the board handle. Times are seconds.
#pragma once

namespace zeb {

class LinkMonitor {
public:
    enum class State {
        Live,   // the last poll was answered
        Silent, // polls have failed for kSilentAfter: the values shown are the last known
        Gone,   // no board: the handle is closed, the editor looks for board 0
    };
    enum class Action { None, Close, Open, Reopen };

    // Failed polls covering this long turn the link silent: one lost answer is not an
    // outage, three in a row are.
    static constexpr double kSilentAfter = 0.15;
    // While the link is down, the board is looked for at this interval.
    static constexpr double kLookInterval = 1.0;
    // A board that is present but silent this long is opened afresh: it may have been
    // unplugged and plugged in again between two looks, leaving the old handle dead.
    static constexpr double kReopenAfter = 3.0;

    State state() const { return m_state; }
    bool live() const { return m_state == State::Live; }

    // The outcome of one poll that started at `started` and ended at `now`. Returns
    // whether the state changed.
    bool pollResult(bool answered, double started, double now);

    // One look while the link is down, with the number of boards present.
    Action look(int boards, double now);
    // The handle was closed (after Close or Reopen) or opened (after Open or Reopen).
    void closed();
    void opened(bool ok, double now);

private:
    State m_state = State::Live;
    bool m_failing = false;
    double m_failingSince = 0;
    double m_silentSince = 0;
};

} // namespace zeb
