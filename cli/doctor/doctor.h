// What zeb doctor shares between platforms: its exit statuses, its problems, the
// words for an open test, and the report that gather_doctor (cmd_doctor_posix.cpp,
// cmd_doctor_win32.cpp) fills and print_doctor (doctor_report.cpp) prints.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "board.h"
#include "errors.h"
#include "options.h"
#include "ports.h"

namespace zebcli {

// Exit statuses of zeb doctor, from the most to the least usable.
inline constexpr int kDoctorUsable = 0;
inline constexpr int kDoctorNoBoard = 4;
inline constexpr int kDoctorNoPermission = 5;
inline constexpr int kDoctorBusy = 6;
inline constexpr int kDoctorNoAnswer = 7;

struct Problem {
    std::string what;
    std::string fix;  // one command or step
};

// An open test's outcome, in the JSON vocabulary and in words (by PortState).
inline constexpr const char* kOpenStates[] = {"usable", "gone", "permission_denied", "busy", "failed"};
inline constexpr const char* kOpenWords[] = {"ok", "device gone", "permission denied", "held by another process",
                                             "failed"};
inline const char* open_state(PortState s) { return kOpenStates[static_cast<int>(s)]; }
inline const char* open_words(PortState s) { return kOpenWords[static_cast<int>(s)]; }

// The exit status from the boards' outcomes: the first board's decides, unless
// another board is usable.
class DoctorStatus {
public:
    explicit DoctorStatus(bool no_board) : status_(no_board ? kDoctorNoBoard : kDoctorUsable) {}
    void outcome(int code) {
        if (status_ == kDoctorUsable || code == kDoctorUsable) status_ = code;
    }
    void usable() { usable_ = true; }
    int status() const { return usable_ ? kDoctorUsable : status_; }

private:
    int status_;
    bool usable_ = false;
};

// The board --board names, when it is given: zeb doctor then looks at that board alone.
struct BoardSelection {
    bool given = false;
    std::size_t index = 0;  // among the boards listed
    std::string missing;    // given, but no attached board matches: why, in words
    bool wanted(std::size_t i) const { return !given || (missing.empty() && i == index); }
};

// Finds `selector` (an index, a serial number or a device path, as every command takes
// it) among the listed boards' `device_nodes`. A bad value throws UsageError.
inline BoardSelection select_doctor_board(const std::string& selector, bool given,
                                          const std::vector<std::string>& device_nodes) {
    BoardSelection selection;
    selection.given = given;
    if (!given) return selection;
    try {
        const BoardChoice choice = choose_board(selector);
        for (std::size_t i = 0; i < device_nodes.size(); ++i)
            if (device_nodes[i] == choice.device_node) {
                selection.index = i;
                return selection;
            }
        selection.missing = "board " + selector + " (" + choice.device_node + ") went away while it was checked";
    } catch (const BoardError& e) {
        selection.missing = e.what();
    }
    return selection;
}

// The problem of a --board that names no attached board.
inline Problem missing_board_problem(const BoardSelection& selection) {
    return {selection.missing, "zeb list   (the attached boards: their indexes, serial numbers and device paths)"};
}

// The problem of a board that did not confirm a request, from what its attempts saw. An
// attempt that failed before the library's answer wait was over had an answer: the board
// answers, and refuses. Attempts that took the whole wait tell no more than that nothing
// was confirmed: through the library a refusal of the resync a new handle sends first
// cannot be told from silence.
inline Problem unconfirmed_problem(const std::string& label, const Attempts& seen) {
    const std::string tries = std::to_string(seen.sent) + " requests for its board number";
    if (seen.refused > 0)
        return {label + " answers, but refused " +
                    (seen.refused == seen.sent ? "all " + tries
                                               : std::to_string(seen.refused) + " of " + tries +
                                                     " at once (the others were not confirmed in time)"),
                "the link works, the board does not carry out requests: unplug it and plug it in again to restart "
                "it; if it still refuses, the board itself is at fault"};
    return {label + " confirmed none of " + tries + " (no answer, or refused)",
            "check that the board is powered and that its cable carries data, then unplug it and plug it in again "
            "to restart it; then zeb doctor"};
}

// Asks board `index`, whose port opened, for its board number: the answer in words,
// or a problem with its fix, from what was seen, when the board does not confirm.
inline void ask_board_number(std::size_t index, const std::string& label, std::string& answer, bool& answered,
                             DoctorStatus& status, std::vector<Problem>& problems) {
    try {
        Board board(std::to_string(index), ThroughEditor::Refused);
        try {
            answer = "board number " + std::to_string(board.board_number());
            answered = true;
            status.usable();
        } catch (const BoardError& e) {
            const int code = ZebGetLastError();
            answer = e.what();
            if (!board.plugged()) {
                status.outcome(kExitFailure);
                problems.push_back({label + " went away while it was checked", "zeb doctor"});
            } else if (code == ZEB_ERR_NO_ANSWER) {
                answer = error_words(board.index(), code) + ", " + board.last_attempts().words();
                status.outcome(kDoctorNoAnswer);
                problems.push_back(unconfirmed_problem(label, board.last_attempts()));
            } else {
                status.outcome(kExitFailure);
                problems.push_back({label + " failed a request for its board number: " + answer, "zeb doctor"});
            }
        }
    } catch (const BoardError& e) {
        // The open itself failed: the port opened a moment ago, so the library's code says why.
        answer = e.what();
        status.outcome(kExitFailure);
        problems.push_back({label + " could not be opened for a request: " + e.what(), "zeb doctor"});
    }
}

// "board 0 (/dev/ttyACM0) is usable (1 problem)": the first line, from the status,
// the first usable board's label and the problems.
// A board held by the editor that serves its socket (`editor_label`) is named as such.
inline std::string doctor_summary(int status, const std::string& usable_label, bool no_board,
                                  const std::vector<Problem>& problems, const std::string& editor_label = {}) {
    std::string summary = status == kDoctorUsable ? usable_label + " is usable"
                          : no_board             ? std::string("no board is attached")
                          : status == kDoctorBusy && !editor_label.empty()
                              ? editor_label + " is held by the editor; zeb commands go through its socket"
                              : "no usable board: " + problems.front().what;
    if (!problems.empty())
        summary += " (" + std::to_string(problems.size()) + (problems.size() == 1 ? " problem)" : " problems)");
    return summary;
}

// One board as zeb doctor saw it. The parts only one platform has are optional: the
// printer shows a line or a JSON key for them only when they are there.
struct DoctorBoard {
    std::size_t index = 0;  // as zeb list counts
    std::string device_node;
    std::string usb_id;  // "5e1a:a610"; empty when unknown
    std::string serial;
    std::string driver;
    PortState open = PortState::Failed;
    std::vector<PortHolder> holders;
    std::string answer;  // "board number N", or why the board did not answer; empty: not tried
    bool answered = false;
    std::string editor_socket;  // held by the editor that serves this socket; empty: not so

    struct Posix {  // Linux: the device node's links, access and udev entry
        std::string by_id;
        PortAccess access;
        bool udev_known = false;
        bool mm_ignore = false;
        std::vector<std::string> udev_tags;
    };
    std::optional<Posix> posix;
    struct Setup {  // Windows: the device setup service's view
        std::string instance_id;
        std::string friendly_name;
    };
    std::optional<Setup> setup;
};

// What zeb doctor found, in the order it prints it.
struct DoctorReport {
    int status = kDoctorUsable;
    std::string summary;
    std::vector<DoctorBoard> boards;
    std::optional<std::vector<UnportedDevice>> devices_without_port;  // Windows
    std::string user;
    struct System {  // Linux: the user's groups, the udev rule and the services that get in the way
        std::vector<std::string> groups;
        std::string udev_rule;  // its path; empty when not installed
        bool modem_manager = false;
        bool brltty = false;
        bool wsl = false;
    };
    std::optional<System> system;
    std::vector<Problem> problems;
    std::vector<std::string> not_checked;
};

// The platform's look at the boards (cmd_doctor_posix.cpp, cmd_doctor_win32.cpp).
DoctorReport gather_doctor(const Common& c, bool board_given);
// The platform's one-line description of zeb doctor for --help.
extern const char* const kDoctorHelp;

// zeb --board URL doctor: a network board's connection, its server and its round trip.
int network_doctor(const Common& c);

// Prints the report as text or as JSON; returns its exit status.
int print_doctor(const DoctorReport& report, bool json);

}  // namespace zebcli
