// Choosing a board and the words for a failed open: pure code, fed directly by tests.
#include <string>

#include "ports.h"

namespace zeb::ports {

Choice choose(const std::string& selector, const std::vector<BoardPort>& boards, bool is_path,
              const std::function<bool(const std::string&, const std::string&)>& same) {
    Choice c;
    // An empty selector is turned away first: it has no non-digit, so it would pass the index test
    // below, and std::stoul would throw on it.
    if (selector.empty()) {
        c.outcome = Choice::BadArgument;
        c.words = "--board needs an index, a USB serial number or a device path";
        return c;
    }
    // Marks the choice Found at position i and returns a copy of it; words stays empty for a found
    // board.
    auto found = [&c](std::size_t i) {
        c.outcome = Choice::Found;
        c.index = i;
        return c;
    };
    // Only one to three digits count as an index, which also keeps std::stoul far from overflow;
    // "12" is board 12, while "0012" or "1234" go on to the serial or path matching below.
    if (selector.find_first_not_of("0123456789") == std::string::npos && selector.size() <= 3) {
        const std::size_t index = std::stoul(selector);
        // For example "300" is a bad argument, while "007" with three boards listed gives NoMatch
        // with "board 7 is not attached", because std::to_string drops the leading zeros.
        if (index > 255) {
            c.outcome = Choice::BadArgument;
            c.words = "board index " + selector + " is above 255";
        } else if (index < boards.size()) {
            return found(index);
        } else {
            c.words = "board " + std::to_string(index) + " is not attached";
        }
        return c;
    }
    // The list in the words shows device nodes when a path was given and serial numbers otherwise;
    // two boards with serials A1 and B2 give "attached: A1, B2".
    std::string attached;
    for (const BoardPort& b : boards) attached += (attached.empty() ? "" : ", ") + (is_path ? b.device_node : b.serial);
    attached = boards.empty() ? "no board is attached" : "attached: " + attached;
    if (is_path) {
        // Exact text is tried before `same`, so `same` runs only when the strings differ, letting
        // a link match the node it leads to; the first board that matches wins.
        for (std::size_t i = 0; i < boards.size(); ++i)
            if (boards[i].device_node == selector || same(selector, boards[i].device_node)) return found(i);
        c.words = "no board at " + selector + " (" + attached + ")";
        return c;
    }
    // Serial numbers must match exactly, and the first listed board with that serial is chosen.
    for (std::size_t i = 0; i < boards.size(); ++i)
        if (boards[i].serial == selector) return found(i);
    c.words = "no board with the USB serial number " + selector + " is attached (" + attached + ")";
    return c;
}

namespace {

// Gives words only for PermissionDenied and Busy and an empty string for any other state;
// failure_words calls it only for those two states.
std::string posix_words(const std::string& port, const Check& check, const std::string& user) {
    switch (check.state) {
    case PortState::PermissionDenied: {
        const Access& a = check.access;
        std::string why;
        // Mask 060 is the group read and write bits: a root group or no group access means the
        // port never got the group that the rule would give it. The account's group (not the
        // process's) picks the next case, which calls for a new login.
        if (a.group == "root" || (a.mode & 060) == 0)
            why = "the port belongs to " + a.owner + ":" + a.group +
                  ", so the udev rule 70-zeb610.rules has not taken effect";
        else if (a.account_in_group)
            why = "you joined the group " + a.group + " after this login began: log in again";
        else
            why = "you are not in the group " + a.group + " (sudo usermod -aG " + a.group + " " + user +
                  ", then log in again)";
        return "permission denied on " + port + ": " + why + "; run `zeb doctor`";
    }
    case PortState::Busy: {
        // No other process holds it, but this one does: the handle is already open here.
        if (check.held_here && check.holders.empty())
            return port + " is already open in this process: use that handle, or close it first";
        std::string who;
        for (const Holder& h : check.holders)
            who += (who.empty() ? "" : ", ") + std::string("process ") + std::to_string(h.pid) + " (" + h.name + ")";
        // With no holder found, a complete /proc scan means the holder is unnamed; an incomplete
        // one points at a process whose descriptors could not be read.
        if (who.empty()) who = check.holders_complete ? "another program" : "a process of another user";
        return port + " is held by " + who + ": end it or use another board";
    }
    default: return {};
    }
}

std::string windows_busy_words(const std::string& port, const std::string& node) {
    std::string com = node;
    // The four characters are the "\\.\" device prefix, so "\\.\COM5" reads "COM5"; other names
    // stay as they are.
    if (com.starts_with("\\\\.\\")) com.erase(0, 4);
    return port + " is held by another program (Windows names it only to administrators): close the program that "
                  "uses " +
           com + " or use another board";
}

}  // namespace

std::string failure_words(const std::string& label, const std::string& node, const Check& check,
                          const std::string& user, bool windows) {
    // For label "board 2" and node "/dev/ttyACM0" this gives "board 2 (/dev/ttyACM0)", the start
    // of every message here.
    const std::string port = label + " (" + node + ")";
    switch (check.state) {
    case PortState::Gone: return port + " was unplugged";
    case PortState::Usable: return port + " could not be set up as a serial port; run `zeb doctor`";
    case PortState::NotAnswering: return silence_words(label, node, true);
    case PortState::PermissionDenied:
        // Windows has no group words, so it falls through to the message built from the system's
        // error text.
        if (windows) break;
        return posix_words(port, check, user);
    case PortState::Busy: return windows ? windows_busy_words(port, node) : posix_words(port, check, user);
    case PortState::Failed: break;
    }
    // Reached for Failed, for PermissionDenied on Windows, and for any value outside the switch's
    // cases.
    return port + " could not be opened: " + check.error + "; run `zeb doctor`";
}

std::string silence_words(const std::string& label, const std::string& node, bool listed) {
    const std::string port = label + " (" + node + ")";
    // An unlisted board reads as unplugged, the same words failure_words gives for Gone.
    if (!listed) return port + " was unplugged";
    return port + " confirms no request: it does not answer, or refuses; run `zeb doctor`";
}

// Unresolved and Refused become Gone, NoAnswer and Other become Failed, each carrying `words`
// unchanged; nullopt means the connection was made and the caller goes on to probe the server.
std::optional<NetworkFailure> connect_failed(ConnectFailure failure, const std::string& words) {
    switch (failure) {
    case ConnectFailure::None: return std::nullopt;
    case ConnectFailure::Unresolved:
    case ConnectFailure::Refused: return NetworkFailure{PortState::Gone, words};
    case ConnectFailure::NoAnswer:
    case ConnectFailure::Other: break;
    }
    return NetworkFailure{PortState::Failed, words};
}

}  // namespace zeb::ports
