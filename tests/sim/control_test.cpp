// The emulator's control channel: the request language on a live testbed, and the socket
// it is served on. Part of zebsim_testbed_tests (runs under the umockdev preload).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "pty_client.hpp"
#include "zebsim/control_server.hpp"
#include "zebsim/testbed.hpp"

namespace {

using zebsim::run_control_command;
using zebsim::Testbed;
using zeb::UniqueFd;
using Bytes = std::vector<std::uint8_t>;

TEST(ControlCommands, ChipWordsNetworkAndFaultsOfTheRightBoard) {
    Testbed tb(2);
    EXPECT_EQ(run_control_command(tb, "boards"), "ok 2");
    // The values after the address go to consecutive words, 0x1234 to 0x200 and 5 to 0x202, and
    // numbers may be given in hex or in decimal.
    EXPECT_EQ(run_control_command(tb, "write 1 0x200 0x1234 5"), "ok");
    EXPECT_EQ(run_control_command(tb, "read 1 0x200 2"), "ok 1234 0005");
    // 512 is 0x200 in decimal; board 0's word is still zero because the write reached board 1
    // only.
    EXPECT_EQ(run_control_command(tb, "read 0 512"), "ok 0000");
    EXPECT_EQ(tb.chip(1).read_word(0x202), 5);

    EXPECT_EQ(run_control_command(tb, "network 1 start"), "ok");
    EXPECT_TRUE(tb.chip(1).network_running());
    EXPECT_FALSE(tb.chip(0).network_running());
    EXPECT_EQ(run_control_command(tb, "network 1 stop"), "ok");
    EXPECT_FALSE(tb.chip(1).network_running());

    // Two unanswered reads, then an answer.
    const Bytes read_request{0x02, 0x01, 0x00, 0x02, 0x02, 0x00, 0x03};
    // no-answer 2 swallows the next two requests to board 0, and the third request gets its full
    // 8-byte answer.
    EXPECT_EQ(run_control_command(tb, "fault 0 no-answer 2"), "ok");
    EXPECT_TRUE(tb.board(0).feed(read_request).empty());
    EXPECT_TRUE(tb.board(0).feed(read_request).empty());
    EXPECT_EQ(tb.board(0).feed(read_request).size(), 8u);
    // A late answer, as late as asked.
    EXPECT_EQ(run_control_command(tb, "fault 0 late-answer 1 50"), "ok");
    // feed_timed returns the answer as timed pieces; a single piece carrying the 50 ms delay shows
    // the fault took effect.
    const auto late = tb.board(0).feed_timed(read_request, zebsim::Clock::now());
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].delay, std::chrono::milliseconds(50));
    EXPECT_EQ(run_control_command(tb, "fault 0 bad-status -1"), "ok");
    // bad-status accepts -1 as its argument; after clear 0 the next read is still answered in
    // full.
    EXPECT_EQ(run_control_command(tb, "clear 0"), "ok");
    EXPECT_EQ(tb.board(0).feed(read_request).size(), 8u);
}

TEST(ControlCommands, MalformedRequestsAreRefusedAndChangeNothing) {
    Testbed tb(1);
    // Each request fails one check: empty or unknown command, missing or extra arguments, a board
    // that does not exist, an odd or non-numeric address, a count running past 0x0F02, a value
    // above 16 bits, a bad network verb or fault name, and negative numbers.
    for (const char* request : {"", "launch", "read", "read 1 0", "read 0 0x201", "read 0 0xF02 2",
                                "read 0 zero", "write 0 0xF02 1 2", "write 0 0 0x10000", "write 0 0",
                                "network 0 go", "fault 0 bogus", "fault 0 no-answer 1 5", "info 0 1",
                                "frames 0 -1", "read -1 0"}) {
        const std::string reply = run_control_command(tb, request);
        EXPECT_TRUE(reply.starts_with("error ")) << request << " -> " << reply;
    }
    EXPECT_EQ(run_control_command(tb, "read 0 0 2"), "ok 0000 0000");
    // None of the refused requests recorded a fault: every count on the board stays zero.
    EXPECT_EQ(tb.board(0).fault_counts(), (std::array<std::uint64_t, zebsim::kFaultKinds>{}));
}

TEST(ControlCommands, ReplugKeepsTheSerialAndTheLinkIsTraced) {
    Testbed tb(1);
    tb.chip(0).write_word(0x200, 0xBEEF);
    UniqueFd port(::open(tb.device_node(0).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(port) << std::strerror(errno);
    // The port is opened by its device node, as a client would, and put in raw mode before the
    // read of word 0x200 goes out.
    zebsim_test::make_raw(port.get());
    zebsim_test::write_all(port.get(), Bytes{0x02, 0x01, 0x00, 0x02, 0x02, 0x00, 0x03});
    ASSERT_EQ(zebsim_test::read_exactly(port.get(), 8).size(), 8u);
    const std::string frames = run_control_command(tb, "frames 0");
    // The trace lists received and sent frames in hex, tagged rx and tx, and the sent answer
    // carries the 0xBEEF written above.
    EXPECT_NE(frames.find(":rx:02010002020003"), std::string::npos) << frames;
    EXPECT_NE(frames.find(":tx:0201000301BEEF03"), std::string::npos) << frames;
    EXPECT_EQ(run_control_command(tb, "frames 0 2"), "ok");  // nothing after the answer

    // Replugging gives the board a new index, 1, and leaves index 0 behind as an unplugged entry.
    EXPECT_EQ(run_control_command(tb, "replug 0"), "ok 1");
    // The replugged board keeps its serial, while its chip starts over with zeroed memory.
    EXPECT_EQ(run_control_command(tb, "info 1"),
              "ok plugged=1 node=/dev/ttyACM1 serial=ZEB6100000 number=0 transfer=0 trace=0");
    EXPECT_TRUE(run_control_command(tb, "info 0").starts_with("ok plugged=0 "));
    EXPECT_EQ(run_control_command(tb, "read 1 0x200"), "ok 0000");  // power-cycled
    // The trace recorded under the old index survives the replug.
    EXPECT_NE(run_control_command(tb, "frames 0").find(":rx:"), std::string::npos);  // kept
}

TEST(ControlServer, AnswersOnAPrivateSocketAndCleansUp) {
    Testbed tb(1);
    std::string folder;
    {
        zebsim::ControlServer server(tb);
        // The socket lives in its own folder, created with mode 0700, so only the owner can reach
        // it.
        folder = server.socket_path().substr(0, server.socket_path().rfind('/'));
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(zebsim::control_request(server.socket_path(), "boards"), "ok 1");
        EXPECT_EQ(zebsim::control_request(server.socket_path(), "write 0 0 7"), "ok");
        EXPECT_EQ(tb.chip(0).read_word(0), 7);
        // A request longer than any the protocol has ends the connection unanswered.
        EXPECT_THROW(zebsim::control_request(server.socket_path(), std::string(100'000, 'x')),
                     std::system_error);
        // The server keeps serving new connections after dropping the oversized request.
        EXPECT_EQ(zebsim::control_request(server.socket_path(), "boards"), "ok 1");
    }
    struct stat st {};
    // Destroying the server removes the folder along with the socket inside it.
    EXPECT_NE(::stat(folder.c_str(), &st), 0);
}

}  // namespace
