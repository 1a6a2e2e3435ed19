// Replay of a trace (docs/trace-format.md): boards that answer as the traced ones did.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <zebcommon/trace_format.h>

#include "zebsim/board_emulator.hpp"

namespace zebsim {

// One traced board: the memory the trace reveals and the requests it saw, each with
// the answer the board gave (or none) and how long it took. Pure: fed by tests directly.
class ReplayBoard {
public:
    struct Exchange {
        std::vector<std::uint8_t> request;
        bool resync = false;
        bool answered = false;
        std::vector<std::uint8_t> junk;    // bytes outside frames that came before the answer
        std::vector<std::uint8_t> answer;  // the frame the board answered with
        std::chrono::nanoseconds response{0};
    };

    // The words the trace shows before any write of them, by byte address.
    std::map<std::uint16_t, std::uint16_t> memory;
    std::vector<Exchange> exchanges;

    // The answer to a request arriving at `now`: the nth request with the same bytes gets
    // the nth recorded answer; a block read at 000h that matches none is a resync and gets
    // the next recorded resync's fate (its answer then comes from the chip, of the count
    // asked for); anything else is answered by the chip and counted as unmatched.
    ScriptedAnswer answer(std::span<const std::uint8_t> request, Clock::time_point now);
    // The requests that had no match, as hex, in the order they came.
    std::vector<std::string> unmatched() const;

private:
    void index_locked();
    std::mutex mutex_;
    bool indexed_ = false;
    std::map<std::vector<std::uint8_t>, std::deque<std::size_t>> by_bytes_;
    std::deque<std::size_t> resyncs_;
    std::vector<std::string> unmatched_;
    Clock::time_point last_due_{};
};

// The boards of a trace by index (a trace of several boards replays them all).
std::vector<std::unique_ptr<ReplayBoard>> plan_replay(const std::vector<zebtrace::Record>& records);

}  // namespace zebsim
