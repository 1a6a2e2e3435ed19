// Failures of the zeb tool and the exit status each one ends with.
#pragma once

#include <stdexcept>

namespace zebcli {

// The exit statuses of every subcommand: one table, which the help (and from it the
// man page) prints as kExitStatusHelp. Change both together.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;          // the board, the library or the system failed while working
inline constexpr int kExitUsage = 2;            // refused before anything was sent: an argument or a file
inline constexpr int kExitConditionNotMet = 3;  // zeb assert: it does not hold; zeb wait: not in time
// zeb doctor's findings (doctor.h names them): 4 no board, 5 no permission, 6 held, 7 not confirmed.
inline constexpr int kExitSignalBase = 128;     // 128+N: ended by signal N
// The reader of the output went away: the status SIGPIPE (13) would have given, on every
// platform, though the tool ignores SIGPIPE to end cleanly.
inline constexpr int kExitOutputClosed = kExitSignalBase + 13;

inline constexpr const char* kExitStatusHelp =
    "Exit status:\n"
    "  0      success; zeb doctor: a board is usable\n"
    "  1      the board, the library or the system failed, a board named by --board is not\n"
    "         attached, or an output could not be written while the command ran; zeb doctor:\n"
    "         the check itself failed\n"
    "  2      refused before anything was sent to the board: a bad argument, or a file that\n"
    "         cannot be used (missing, unreadable, a directory, a folder that does not exist,\n"
    "         input longer than the room)\n"
    "  3      a condition not met: zeb assert found it false, zeb wait timed out\n"
    "  4      zeb doctor: no board is attached, or none that --board names\n"
    "  5      zeb doctor: no permission to open the board's port\n"
    "  6      zeb doctor: the port is held by another process\n"
    "  7      zeb doctor: the board did not confirm a request (no answer, or refused)\n"
    "  128+N  ended by signal N (Ctrl-C 130, SIGHUP 129, SIGTERM 143): snapshot, wait, watch,\n"
    "         record, mqtt and modbus; what they wrote is complete, the automatic transfer\n"
    "         stopped\n"
    "  141    the reader of the output went away (a pipe to head closed), as SIGPIPE would end\n"
    "         a program; what was written is complete";

// A bad argument: the message says why. Exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The board, the library or the system failed: the message says how. Exit status 1.
struct BoardError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Refused by the rules of the board's holder (the editor: a write-protected word, its
// link down), not by the board itself. Exit status 1, as BoardError.
struct BoardRefused : BoardError {
    using BoardError::BoardError;
};

// The reader of the output (a pipe, a FIFO) went away: the command ends quietly with
// exit status 141.
struct OutputClosed : std::runtime_error {
    OutputClosed() : std::runtime_error("the reader of the output went away") {}
};

}  // namespace zebcli
