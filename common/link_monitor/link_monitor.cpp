/*
 * Runs the link's state machine: pollResult turns Live into Silent once failed polls span
 * kSilentAfter and back to Live on any answer, look picks the handle step from the board count,
 * and the poller reports that step's outcome through closed and opened.
 */
#include <zebcommon/link_monitor.h>

namespace zeb {

bool LinkMonitor::pollResult(bool answered, double started, double now)
{
    if (answered) {
        m_failing = false;
        if (m_state == State::Live)
            return false;
        m_state = State::Live;
        return true;
    }
    if (!m_failing) {
        m_failing = true;
        // The run is timed from the start of its first failed poll, so a run begun at 10.00 goes
        // Silent at the first failed poll ending at 10.15 or later.
        m_failingSince = started;
    }
    if (m_state != State::Live || now - m_failingSince < kSilentAfter)
        return false;
    m_state = State::Silent;
    m_silentSince = now;
    return true;
}

LinkMonitor::Action LinkMonitor::look(int boards, double now)
{
    switch (m_state) {
    case State::Live:
        return Action::None;
    case State::Silent:
        if (boards == 0)
            return Action::Close;
        if (now - m_silentSince >= kReopenAfter) {
            m_silentSince = now;
            return Action::Reopen;
        }
        return Action::None;
    case State::Gone:
        return boards != 0 ? Action::Open : Action::None;
    }
    return Action::None;
}

void LinkMonitor::closed()
{
    m_state = State::Gone;
    m_failing = false;
}

void LinkMonitor::opened(bool ok, double now)
{
    if (!ok) {
        m_state = State::Gone;
        return;
    }
    // Open, but not yet answered: silent until the first poll comes back.
    m_state = State::Silent;
    m_silentSince = now;
    m_failing = false;
}

} // namespace zeb
