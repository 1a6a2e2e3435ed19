// The ports library's pure part: which board a --board value names, and the words for a
// port that failed to open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ports.h"

namespace {

using zeb::BoardPort;
using zeb::ports::Check;
using zeb::ports::Choice;
using zeb::ports::PortState;

// Builds a listed board with only its node and serial set; every other BoardPort field keeps its
// default.
BoardPort port(const char* node, const char* serial) {
    BoardPort p;
    p.device_node = node;
    p.serial = serial;
    return p;
}

// Board 1's serial is all digits, so a selector "1234" can only find it if choose() reads four
// digits as a serial rather than an index.
const std::vector<BoardPort> kTwo = {port("/dev/ttyACM0", "ZEB6100000"), port("/dev/ttyACM1", "1234")};

// Paths lead to the same device when they end alike (a stand-in for a link).
bool same_tail(const std::string& a, const std::string& b) {
    // Only the last four characters are compared, so "/dev/serial/by-id/x-ACM1" matches
    // "/dev/ttyACM1" through "ACM1". A string of four characters or fewer never matches.
    return a.size() > 4 && b.size() > 4 && a.substr(a.size() - 4) == b.substr(b.size() - 4);
}

// One selector case. is_path goes straight to choose(), index is checked only when the outcome is
// Found, and words is the expected text, which is empty on success.
struct ChoiceCase {
    const char* selector;
    bool is_path;
    std::vector<BoardPort> boards;
    Choice::Outcome outcome;
    std::size_t index;
    const char* words;
};

// Indexes are limited to 255: "256" is a bad argument, but "2" is a valid index with no board
// behind it. An unmatched serial or path is answered with the attached serials or nodes, or with
// "no board is attached" when the list is empty.
TEST(PortWords, ChoosesTheBoardASelectorNames) {
    const ChoiceCase cases[] = {
        {"1", false, kTwo, Choice::Found, 1, ""},
        {"2", false, kTwo, Choice::NoMatch, 0, "board 2 is not attached"},
        {"256", false, kTwo, Choice::BadArgument, 0, "board index 256 is above 255"},
        {"", false, kTwo, Choice::BadArgument, 0, "--board needs an index, a USB serial number or a device path"},
        {"ZEB6100000", false, kTwo, Choice::Found, 0, ""},
        // Four digits are a serial number, not an index.
        {"1234", false, kTwo, Choice::Found, 1, ""},
        {"ZEB6109999", false, kTwo, Choice::NoMatch, 0,
         "no board with the USB serial number ZEB6109999 is attached (attached: ZEB6100000, 1234)"},
        {"ZEB6109999", false, {}, Choice::NoMatch, 0,
         "no board with the USB serial number ZEB6109999 is attached (no board is attached)"},
        {"/dev/ttyACM1", true, kTwo, Choice::Found, 1, ""},
        {"/dev/serial/by-id/x-ACM1", true, kTwo, Choice::Found, 1, ""},
        {"/dev/ttyACM7", true, kTwo, Choice::NoMatch, 0,
         "no board at /dev/ttyACM7 (attached: /dev/ttyACM0, /dev/ttyACM1)"},
    };
    // The outcome and words are compared in every case. The index is compared only for Found,
    // because other outcomes leave it unchecked.
    for (const ChoiceCase& c : cases) {
        const Choice got = zeb::ports::choose(c.selector, c.boards, c.is_path, same_tail);
        EXPECT_EQ(got.outcome, c.outcome) << c.selector;
        if (c.outcome == Choice::Found) {
            EXPECT_EQ(got.index, c.index) << c.selector;
        }
        EXPECT_EQ(got.words, c.words) << c.selector;
    }
}

// Returns a Check in the given state with a fixed error text and a port owned by root:dialout,
// mode 0660. Each case below changes one field from this base.
Check check_of(PortState state) {
    Check c;
    c.state = state;
    c.error = "Input/output error";
    c.access.exists = true;
    c.access.owner = "root";
    c.access.group = "dialout";
    c.access.mode = 0660;
    return c;
}

TEST(PortWords, SaysWhyAPortDidNotOpen) {
    struct Case {
        const char* what;
        Check check;
        bool windows;
        const char* words;
    };
    // A group of root instead of dialout makes the words blame the udev rule instead of the user's
    // groups.
    Check root_owned = check_of(PortState::PermissionDenied);
    root_owned.access.group = "root";
    // Permission denied with account_in_group set means the group was joined after the login
    // began, so the advice is to log in again.
    Check new_login = check_of(PortState::PermissionDenied);
    new_login.access.account_in_group = true;
    // Holders appear as "process <pid> (<name>)" in list order, separated by ", ".
    Check held = check_of(PortState::Busy);
    held.holders = {{41, "minicom"}, {42, "zeb"}};
    // With holders_complete false, the words speak of a process of another user instead of naming
    // one.
    Check unnamed = check_of(PortState::Busy);
    unnamed.holders_complete = false;
    // held_here gives the "already open in this process" words, which point to the existing
    // handle.
    Check here = check_of(PortState::Busy);
    here.held_here = true;
    // Usable here means the port opened but failed serial setup. On Windows, PermissionDenied
    // falls back to the generic words with the Check's error text, and Busy names no process.
    const Case cases[] = {
        {"gone", check_of(PortState::Gone), false, "board 0 (/dev/ttyACM0) was unplugged"},
        {"rule not in effect", root_owned, false,
         "permission denied on board 0 (/dev/ttyACM0): the port belongs to root:root, so the udev rule "
         "70-zeb610.rules has not taken effect; run `zeb doctor`"},
        {"joined the group later", new_login, false,
         "permission denied on board 0 (/dev/ttyACM0): you joined the group dialout after this login began: log in "
         "again; run `zeb doctor`"},
        {"not in the group", check_of(PortState::PermissionDenied), false,
         "permission denied on board 0 (/dev/ttyACM0): you are not in the group dialout (sudo usermod -aG dialout "
         "ann, then log in again); run `zeb doctor`"},
        {"held by two", held, false,
         "board 0 (/dev/ttyACM0) is held by process 41 (minicom), process 42 (zeb): end it or use another board"},
        {"held by an unseen user", unnamed, false,
         "board 0 (/dev/ttyACM0) is held by a process of another user: end it or use another board"},
        {"held by this process", here, false,
         "board 0 (/dev/ttyACM0) is already open in this process: use that handle, or close it first"},
        {"no serial port", check_of(PortState::Usable), false,
         "board 0 (/dev/ttyACM0) could not be set up as a serial port; run `zeb doctor`"},
        {"other error", check_of(PortState::Failed), false,
         "board 0 (/dev/ttyACM0) could not be opened: Input/output error; run `zeb doctor`"},
        {"Windows: held", check_of(PortState::Busy), true,
         "board 0 (/dev/ttyACM0) is held by another program (Windows names it only to administrators): close the "
         "program that uses /dev/ttyACM0 or use another board"},
        {"Windows: refused", check_of(PortState::PermissionDenied), true,
         "board 0 (/dev/ttyACM0) could not be opened: Input/output error; run `zeb doctor`"},
    };
    // Every case uses the same label, path and account name "ann"; only the Check and the Windows
    // flag vary.
    for (const Case& c : cases)
        EXPECT_EQ(zeb::ports::failure_words("board 0", "/dev/ttyACM0", c.check, "ann", c.windows), c.words) << c.what;
    // The device path stays whole in the parentheses, but the advice names it without its "\\.\"
    // prefix, as COM5.
    EXPECT_EQ(zeb::ports::failure_words("board 3", "\\\\.\\COM5", check_of(PortState::Busy), "ann", true),
              "board 3 (\\\\.\\COM5) is held by another program (Windows names it only to administrators): close the "
              "program that uses COM5 or use another board");
}

// The third argument tells whether the board is still listed: false reads as unplugged, true as a
// board that answers nothing.
TEST(PortWords, ASilentBoardIsUnpluggedOnlyWhenNoLongerListed) {
    EXPECT_EQ(zeb::ports::silence_words("board 1", "/dev/ttyACM1", false), "board 1 (/dev/ttyACM1) was unplugged");
    EXPECT_EQ(zeb::ports::silence_words("board 1", "/dev/ttyACM1", true),
              "board 1 (/dev/ttyACM1) confirms no request: it does not answer, or refuses; run `zeb doctor`");
}

}  // namespace
