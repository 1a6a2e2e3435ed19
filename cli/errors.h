// Failures of the zeb tool and the exit status each one ends with.
#pragma once

#include <stdexcept>

namespace zebcli {

// Exit statuses shared by every subcommand.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;          // the board, the library, a file or the system failed
inline constexpr int kExitUsage = 2;            // a bad argument, refused before anything was sent
inline constexpr int kExitConditionNotMet = 3;  // zeb assert: it does not hold; zeb wait: not in time
inline constexpr int kExitInterrupted = 130;

// A bad argument: the message says why. Exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The board, the library or the system failed: the message says how. Exit status 1.
struct BoardError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace zebcli
