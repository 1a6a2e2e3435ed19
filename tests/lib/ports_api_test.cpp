// The ports library against emulated boards: the listing in the library's order, boards
// by serial number and path, port checks, the check after an open, and the words for a
// failure, with the last error kept per thread.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <zebcommon/unique_fd.h>

#include "board_fixture.h"
#include "zebb610usb_ports.h"

namespace {

using zebtest::BoardTest;

// Gives ZebPortList room for 16 boards and trims the vector to the count returned. A negative
// count fails the expectation and yields an empty vector.
std::vector<ZebPortBoard> listed() {
    std::vector<ZebPortBoard> boards(16);
    const int32_t n = ZebPortList(boards.data(), static_cast<int32_t>(boards.size()));
    EXPECT_GE(n, 0);
    boards.resize(static_cast<std::size_t>(std::max(n, 0)));
    return boards;
}

// Copies the calling thread's last error text into a zero-filled 512-byte buffer. The successful
// cases below expect it to be empty.
std::string last_error_text() {
    std::array<char, 512> text{};
    ZebPortGetLastErrorText(text.data(), static_cast<int32_t>(text.size()));
    return text.data();
}

class PortsTest : public BoardTest {};

// List indexes run from 0 in the same order ZebCountDevice counts. Location i reads "i+1-1", and
// the driver is cdc_acm for each emulated board.
TEST_F(PortsTest, ListsTheBoardsInTheLibrarysOrder) {
    start_boards(3);
    const auto boards = listed();
    ASSERT_EQ(boards.size(), 3u);
    ASSERT_EQ(ZebCountDevice(), 3);
    for (std::size_t i = 0; i < boards.size(); ++i) {
        EXPECT_EQ(boards[i].index, static_cast<int32_t>(i));
        EXPECT_EQ(boards[i].kind, ZEB_PORT_KIND_DEVICE);
        EXPECT_EQ(std::string(boards[i].node), bed().device_node(i));
        EXPECT_EQ(std::string(boards[i].serial), bed().serial(i));
        EXPECT_EQ(std::string(boards[i].driver), "cdc_acm");
        EXPECT_EQ(std::string(boards[i].location), std::to_string(i + 1) + "-1");
    }
    // Less room than boards: the count still tells how many there are, the rest stays untouched.
    std::array<ZebPortBoard, 2> room{};
    // The marker 77 shows that ZebPortList writes only as many entries as the room it is given
    // allows.
    room[1].index = 77;
    EXPECT_EQ(ZebPortList(room.data(), 1), 3);
    EXPECT_EQ(room[1].index, 77);
    // A null array with zero room is a pure count query. A null array that claims room is an
    // argument error.
    EXPECT_EQ(ZebPortList(nullptr, 0), 3);
    EXPECT_EQ(ZebPortList(nullptr, 1), -1);
    EXPECT_EQ(ZebPortGetLastError(), ZEB_PORT_ERR_ARGUMENT);
}

// After a replug, board 0 comes back second. The entry at index 1 carries the new node and the old
// serial, but a different identity.
TEST_F(PortsTest, AReplugGivesANewIdentityAndNode) {
    start_boards(2);
    const std::string before = listed().at(0).identity;
    // replug() returns the bed index of the node the board now has, which is where its node is
    // looked up.
    const std::size_t again = bed().replug(0);
    const auto boards = listed();
    ASSERT_EQ(boards.size(), 2u);
    EXPECT_EQ(std::string(boards[1].node), bed().device_node(again));
    EXPECT_EQ(std::string(boards[1].serial), bed().serial(0));
    EXPECT_NE(std::string(boards[1].identity), before);
}

TEST_F(PortsTest, FindsABoardByIndexSerialNumberOrPath) {
    start_boards(2);
    struct Case {
        const char* selector;
        int32_t result;
        int32_t index;
        int32_t error;
        const char* words;
    };
    // ZebPortFind returns 1 when found, 0 for no match and -1 for a bad argument. Each case also
    // checks the last error code and text it leaves.
    const Case cases[] = {
        {"1", 1, 1, ZEB_PORT_OK, ""},
        {"ZEB6100000", 1, 0, ZEB_PORT_OK, ""},
        {"/dev/ttyACM1", 1, 1, ZEB_PORT_OK, ""},
        {"2", 0, 0, ZEB_PORT_ERR_NO_MATCH, "board 2 is not attached"},
        {"NOSUCH", 0, 0, ZEB_PORT_ERR_NO_MATCH,
         "no board with the USB serial number NOSUCH is attached (attached: ZEB6100000, ZEB6100001)"},
        {"/dev/ttyACM9", 0, 0, ZEB_PORT_ERR_NO_MATCH, "no board at /dev/ttyACM9 (attached: /dev/ttyACM0, /dev/ttyACM1)"},
        {"300", -1, 0, ZEB_PORT_ERR_ARGUMENT, "board index 300 is above 255"},
    };
    for (const Case& c : cases) {
        ZebPortBoard board{};
        EXPECT_EQ(ZebPortFind(c.selector, &board), c.result) << c.selector;
        EXPECT_EQ(ZebPortGetLastError(), c.error) << c.selector;
        EXPECT_EQ(last_error_text(), c.words) << c.selector;
        if (c.result == 1) {
            EXPECT_EQ(board.index, c.index) << c.selector;
        }
    }
    // A null selector is refused with -1. ZebPortNamesPath tells a device path from a serial
    // number.
    EXPECT_EQ(ZebPortFind(nullptr, nullptr), -1);
    EXPECT_EQ(ZebPortNamesPath("/dev/ttyACM0"), 1);
    EXPECT_EQ(ZebPortNamesPath("ZEB6100000"), 0);
}

TEST_F(PortsTest, TheLastErrorBelongsToTheThread) {
    start_boards(1);
    ZebPortBoard board{};
    ASSERT_EQ(ZebPortFind("NOSUCH", &board), 0);
    int32_t other_thread = -1;
    // The other thread's successful find sets only its own last error to OK, so the NO_MATCH set
    // on this thread survives the join.
    std::thread([&] {
        ZebPortBoard b{};
        other_thread = ZebPortFind("0", &b) == 1 ? ZebPortGetLastError() : -2;
    }).join();
    EXPECT_EQ(other_thread, ZEB_PORT_OK);
    EXPECT_EQ(ZebPortGetLastError(), ZEB_PORT_ERR_NO_MATCH);
    // The text is cut to the room given, and its full length returned.
    std::array<char, 8> small{};
    // Eight bytes hold seven characters plus the terminator, hence "no boar". The return value is
    // still the full text length.
    EXPECT_EQ(ZebPortGetLastErrorText(small.data(), static_cast<int32_t>(small.size())),
              static_cast<int32_t>(last_error_text().size()));
    EXPECT_EQ(std::string(small.data()), "no boar");
}

TEST_F(PortsTest, ChecksAPortAndSaysWhyItDidNotOpen) {
    start_boards(2);
    ZebPortCheck check{};
    ASSERT_EQ(ZebPortCheckNode("/dev/ttyACM0", &check), 1);
    EXPECT_EQ(check.state, ZEB_PORT_USABLE);
    EXPECT_EQ(check.exists, 1);

    // Held with the lock the library takes, by this process.
    zeb::UniqueFd held(::open("/dev/ttyACM0", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(held);
    // An exclusive, non-blocking flock on a descriptor of this process makes the check report BUSY
    // with held_here set.
    ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
    ASSERT_EQ(ZebPortCheckNode("/dev/ttyACM0", &check), 1);
    EXPECT_EQ(check.state, ZEB_PORT_BUSY);
    EXPECT_EQ(check.held_here, 1);
    std::array<char, 512> words{};
    // ZebPortExplain, given ZEB_ERR_OPEN, checks the port itself and returns the state it found.
    // ZebPortDescribe builds the same words from a check already made.
    EXPECT_EQ(ZebPortExplain(0, "/dev/ttyACM0", ZEB_ERR_OPEN, words.data(), static_cast<int32_t>(words.size())),
              ZEB_PORT_BUSY);
    EXPECT_STREQ(words.data(), "board 0 (/dev/ttyACM0) is already open in this process: use that handle, or close it first");
    EXPECT_EQ(ZebPortDescribe(0, "/dev/ttyACM0", &check, words.data(), static_cast<int32_t>(words.size())),
              ZEB_PORT_BUSY);
    // Words that do not fit are refused whole rather than cut.
    EXPECT_EQ(ZebPortExplain(0, "/dev/ttyACM0", ZEB_ERR_OPEN, words.data(), 10), -1);
    EXPECT_EQ(ZebPortGetLastError(), ZEB_PORT_ERR_ARGUMENT);
    // Closing the descriptor releases the flock, so later calls find the port free.
    held.reset();

    // A silent board is not answering while listed, unplugged once it is not.
    EXPECT_EQ(ZebPortExplain(1, "/dev/ttyACM1", ZEB_ERR_NO_ANSWER, words.data(), static_cast<int32_t>(words.size())),
              ZEB_PORT_NOT_ANSWERING);
    // After the unplug, the same call that reported NOT_ANSWERING now reports GONE, since the
    // board is no longer listed.
    bed().unplug(1);
    EXPECT_EQ(ZebPortExplain(1, "/dev/ttyACM1", ZEB_ERR_NO_ANSWER, words.data(), static_cast<int32_t>(words.size())),
              ZEB_PORT_GONE);
    EXPECT_STREQ(words.data(), "board 1 (/dev/ttyACM1) was unplugged");
    ASSERT_EQ(ZebPortCheckNode("/dev/ttyACM1", &check), 1);
    EXPECT_EQ(check.state, ZEB_PORT_GONE);
    // 99 is not a known port state, so ZebPortDescribe refuses the check with -1.
    check.state = 99;
    EXPECT_EQ(ZebPortDescribe(1, "/dev/ttyACM1", &check, words.data(), static_cast<int32_t>(words.size())), -1);
}

// ZebPortOpenedIs returns 1 only when a handle opened in this process for that index holds that
// node.
TEST_F(PortsTest, TellsWhetherAnOpenHandleHoldsTheNamedPort) {
    start_boards(2);
    EXPECT_EQ(ZebPortOpenedIs(1, "/dev/ttyACM1"), 0);  // nothing open yet
    ASSERT_NE(open(1), ZEB_INVALID_HANDLE);
    EXPECT_EQ(ZebPortOpenedIs(1, "/dev/ttyACM1"), 1);
    EXPECT_EQ(ZebPortOpenedIs(0, "/dev/ttyACM0"), 0);
}

TEST_F(PortsTest, SeesABoardThatTookTheNamedIndexBetweenListingAndOpen) {
    // Board 0 comes back last and takes index 1 between a listing and an open: the handle
    // for index 1 then holds the returned board, not /dev/ttyACM1.
    start_boards(2);
    ZebPortBoard named{};
    ASSERT_EQ(ZebPortFind("ZEB6100001", &named), 1);
    ASSERT_EQ(named.index, 1);
    // The replug moves board 0 to index 1 with a new node. The handle opened by index then holds
    // that board, and the node remembered from the find no longer matches it.
    bed().replug(0);
    const ZebHandle h = open(named.index);
    ASSERT_NE(h, ZEB_INVALID_HANDLE);
    EXPECT_EQ(ZebPortOpenedIs(named.index, named.node), 0);
}

// The socket path is XDG_RUNTIME_DIR/zeb610/editor-<serial>.sock, with "/" in the serial turned
// into "_". A null serial gives "board0". On success the return value is the path length without
// the terminator.
TEST(PortsEditorSocket, GivesTheEditorsPathOrSaysItDoesNotFit) {
    ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
    std::array<char, 64> path{};
    const std::string expected = "/run/user/1000/zeb610/editor-ZEB_61.sock";
    EXPECT_EQ(ZebPortEditorSocket("ZEB/61", path.data(), static_cast<int32_t>(path.size())),
              static_cast<int32_t>(expected.size()));
    EXPECT_EQ(std::string(path.data()), expected);
    EXPECT_EQ(ZebPortGetLastError(), ZEB_PORT_OK);
    ASSERT_GT(ZebPortEditorSocket(nullptr, path.data(), static_cast<int32_t>(path.size())), 0);
    EXPECT_EQ(std::string(path.data()), "/run/user/1000/zeb610/editor-board0.sock");
    // Room for all but the terminator: refused, and the text says how much is needed.
    EXPECT_EQ(ZebPortEditorSocket("ZEB/61", path.data(), static_cast<int32_t>(expected.size())), -1);
    EXPECT_EQ(ZebPortGetLastError(), ZEB_PORT_ERR_ARGUMENT);
    EXPECT_NE(last_error_text().find(std::to_string(expected.size() + 1) + " bytes"), std::string::npos);
    // A null buffer is refused even when room is claimed.
    EXPECT_EQ(ZebPortEditorSocket("X", nullptr, 64), -1);
    EXPECT_EQ(ZebPortGetLastError(), ZEB_PORT_ERR_ARGUMENT);
    ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace

ZEBTEST_MAIN_UNDER_PRELOAD()
