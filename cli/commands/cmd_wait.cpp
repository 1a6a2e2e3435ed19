// zeb wait: poll a word until a condition holds, or time out.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "board.h"
#include "condition.h"
#include "format.h"
#include "numbers.h"
#include "options.h"
#include "signals.h"

namespace zebcli {

namespace {

using Clock = std::chrono::steady_clock;

// Filled by setup_wait's options at parse time and read once by run_wait.
struct WaitOptions {
    // A function rather than a value: it is called only in run_wait, after all options are parsed,
    // and throws UsageError there unless exactly one condition kind was given.
    std::function<Condition()> condition;
    double timeout_s = 10.0;
    std::uint32_t interval_ms = 10;
};

// Polls the word until the condition is met (kExitOk), the deadline passes (kExitConditionNotMet)
// or a signal comes (the signal's exit status). A read failure other than a lost answer from a
// plugged board throws BoardError.
int run_wait(const Common& c, const WaitOptions& o) {
    // Built before the Board is constructed, so a usage error is thrown before any board is
    // opened.
    const Condition cond = o.condition();
    SignalWatch signals;
    Board board(c.board, through_editor(c));
    const auto start = Clock::now();
    // The timeout in seconds becomes steady-clock ticks: 2.5 gives start + 2500 ms. A timeout of 0
    // puts the deadline at the start, which still allows one read before timing out.
    const auto deadline =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.timeout_s));
    // `first` is the baseline for Changes and `last` the value reported; both stay empty until a
    // read succeeds.
    std::optional<std::uint16_t> first;
    std::optional<std::uint16_t> last;
    int error = 0;
    // Dereferences `last`, so it may run only after a successful read; the timeout path checks
    // this before calling it.
    auto report = [&](bool met) {
        const double waited = std::chrono::duration<double>(Clock::now() - start).count();
        if (c.json) {
            print_json(condition_json(board.index(), cond, *last, met, waited));
        } else if (met) {
            std::printf("%s = %s after %.3f s\n", address_text(cond.address).c_str(), word_text(*last).c_str(), waited);
        } else {
            std::printf("timed out after %.3f s: %s = %s (last value seen)\n", waited,
                        address_text(cond.address).c_str(), word_text(*last).c_str());
        }
    };
    for (;;) {
        if (const auto value = board.try_read_word(cond.address, error)) {
            last = value;
            if (!first) first = value;
            // For Changes the first read sets `first` to the same value, so that read can never
            // meet the condition.
            const bool met = cond.kind == Condition::Kind::Changes ? *value != *first : cond.holds(*value);
            if (met) {
                report(true);
                return kExitOk;
            }
        } else if (error != ZEB_ERR_NO_ANSWER || !board.plugged()) {
            // A single lost answer is tried again; a board that is gone is not.
            if (!board.plugged()) board.fail_unplugged();
            throw BoardError(error_words(board.index(), error));
        }
        // The deadline is checked after the read, so every run makes at least one read attempt.
        if (Clock::now() >= deadline) {
            // No read succeeded at all: `error` still holds the last failure, and it is reported
            // as a board error rather than as a condition not met.
            if (!last) throw BoardError(error_words(board.index(), error) + " during the whole time-out");
            report(false);
            return kExitConditionNotMet;
        }
        // The pause is cut to the time left so the wait does not overshoot: a 10 ms interval with
        // 4 ms left sleeps 4 ms.
        const auto pause = std::min<Clock::duration>(std::chrono::milliseconds(o.interval_ms), deadline - Clock::now());
        // A signal during the pause ends the wait with that signal's exit status instead of
        // another read.
        if (signals.wait(std::chrono::duration_cast<std::chrono::microseconds>(pause))) {
            // Under --json the document still comes: the condition, the last value seen
            // (null before the first answer) and the signal that ended the wait.
            if (c.json) {
                const double waited = std::chrono::duration<double>(Clock::now() - start).count();
                // The 0 only fills the argument; the value is replaced with null below when
                // nothing was read.
                Json doc = condition_json(board.index(), cond, last.value_or(0), false, waited);
                if (!last) doc["value"] = nullptr;
                // The signal number is recovered as the exit status minus kExitSignalBase.
                doc["signal"] = signals.exit_status() - kExitSignalBase;
                print_json(doc);
            }
            return signals.exit_status();
        }
    }
}

}  // namespace

// The options live in a shared_ptr so that the callback's copy keeps them alive after set-up
// returns; CLI11 writes into them while parsing.
void setup_wait(CLI::App& app, Common& common) {
    auto options = std::make_shared<WaitOptions>();
    CLI::App* sub =
        add_board_subcommand(app, "wait",
                             "Poll a word until a condition holds (exit " + std::to_string(kExitOk) + "), or time out (exit " +
                                 std::to_string(kExitConditionNotMet) + ")",
                             common);
    options->condition = add_condition_options(sub, true);
    sub->add_option("--timeout", options->timeout_s, "seconds to wait (default 10)")
        ->check(CLI::Validator(
            [](const std::string& text) {
                // CLI11 has already checked that the text is a number, so strtod's end pointer is
                // not needed. An empty string accepts the value; anything else is the refusal
                // shown.
                const double seconds = std::strtod(text.c_str(), nullptr);  // CLI11 has checked that it is a number
                return seconds >= 0 && seconds <= 86400.0 ? std::string()
                                                          : "time-out must lie between 0 and 86400 seconds";
            },
            "", "TIMEOUT"));
    // The interval is held to 1 to 60000 ms at parse time.
    add_number(*sub, "--interval", options->interval_ms, "polling interval in ms (default 10)",
               number_in("interval", 1, 60000, "ms"));
    // `common` is captured by reference, so it must outlive the parse and the callback.
    sub->callback([&common, options] { common.status = run_wait(common, *options); });
}

}  // namespace zebcli
