// The boards as a client of the library sees them: through the umockdev preload, found
// through the ports library and opened as terminals. The binary re-executes itself
// under the preload.
#include <gtest/gtest.h>

#include <libudev.h>
#include <sys/file.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "listed_boards.hpp"
#include "pty_client.hpp"
#include "zebsim/preload.hpp"
#include "zebsim/testbed.hpp"

namespace {

using zebsim::Testbed;
using zeb::UniqueFd;
using zebsim_test::discover;
using zebsim_test::Found;
using zebsim_test::read_exactly;
using zebsim_test::write_all;
using Bytes = std::vector<std::uint8_t>;

// Each overload drops a reference with the unref call that matches its pointer type, so a UdevPtr
// of any of these types releases its object when it leaves scope.
struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
    void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
};
template <class T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

// A null C string from libudev becomes an empty string, because building a std::string from a null
// pointer is undefined.
std::string str(const char* s) { return s ? s : ""; }

// Builds the discovery result the testbed should give. It lists only plugged boards, in index
// order, each with its node, its serial, index plus one followed by "-1" (board 0 gives "1-1",
// board 4 gives "5-1") and the cdc_acm driver.
std::vector<Found> expected(Testbed& tb) {
    std::vector<Found> out;
    for (std::size_t i = 0; i < tb.size(); ++i)
        if (tb.plugged(i))
            out.push_back({tb.device_node(i), tb.serial(i), std::to_string(i + 1) + "-1", "cdc_acm"});
    return out;
}

// Opens the node non-blocking, not as a controlling terminal and close-on-exec, then sets it raw
// and flushes both queues so no stale bytes come before the first answer. On failure it returns
// the empty descriptor and leaves errno for the caller's message.
UniqueFd open_port(const std::string& node) {
    UniqueFd fd(::open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return fd;
    zebsim_test::make_raw(fd.get());  // tcgetattr doubles as the is-a-terminal test
    ::tcflush(fd.get(), TCIOFLUSH);
    return fd;
}

// Sends a seven-byte read request with the address high byte first (0x0100 goes out as 0x01,
// 0x00), then waits for exactly eight answer bytes.
Bytes read_word(int fd, std::uint16_t address) {
    write_all(fd, Bytes{0x02, 0x01, 0x00, 0x02, static_cast<std::uint8_t>(address >> 8),
                        static_cast<std::uint8_t>(address & 0xFF), 0x03});
    return read_exactly(fd, 8);
}

// The parameter is the number of boards the testbed creates.
class BoardCount : public ::testing::TestWithParam<int> {};

TEST_P(BoardCount, DiscoveryFindsEveryBoardInIndexOrder) {
    Testbed tb(GetParam());
    ASSERT_EQ(tb.size(), static_cast<std::size_t>(GetParam()));
    const auto found = discover();
    EXPECT_EQ(found, expected(tb));
    // An empty testbed must discover nothing; otherwise the nodes run from /dev/ttyACM0 to
    // /dev/ttyACM(n-1), so 12 boards end at /dev/ttyACM11.
    if (GetParam() > 0) {
        EXPECT_EQ(found.front().node, "/dev/ttyACM0");
        EXPECT_EQ(found.back().node, "/dev/ttyACM" + std::to_string(GetParam() - 1));
    }
}

// Zero covers the empty case. Twelve gives two-digit names, where a plain string sort would put
// ttyACM11 before ttyACM2 and break the index order.
INSTANTIATE_TEST_SUITE_P(Boards, BoardCount, ::testing::Values(0, 1, 2, 5, 12));

TEST(Testbed, BoardAnswersThroughItsDeviceNode) {
    // The board numbers are given as 3 then 1, so the word at 0x0F02 shows which board answered:
    // 0x0003 through node 0 and 0x0001 through node 1.
    Testbed tb(2, {.board_numbers = {3, 1}});
    // The word goes straight into board 0's chip, so the first read proves that the terminal
    // reaches that chip.
    tb.chip(0).write_word(0x0100, 0xBEEF);
    UniqueFd a = open_port(tb.device_node(0));
    UniqueFd b = open_port(tb.device_node(1));
    ASSERT_TRUE(a) << std::strerror(errno);
    ASSERT_TRUE(b) << std::strerror(errno);
    // The written 0xBEEF comes back as bytes 5 and 6, high byte first, after the same five leading
    // bytes that every answer here has.
    EXPECT_EQ(read_word(a.get(), 0x0100), (Bytes{0x02, 0x01, 0x00, 0x03, 0x01, 0xBE, 0xEF, 0x03}));
    EXPECT_EQ(read_word(a.get(), 0x0F02), (Bytes{0x02, 0x01, 0x00, 0x03, 0x01, 0x00, 0x03, 0x03}));
    EXPECT_EQ(read_word(b.get(), 0x0F02), (Bytes{0x02, 0x01, 0x00, 0x03, 0x01, 0x00, 0x01, 0x03}));
    // Board 0's log holds its two reads, the first with command 0x01 at 0x0100, and board 1 saw
    // only one read, so each node reaches only its own board.
    const auto log = tb.board(0).take_requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].command, 0x01);
    EXPECT_EQ(log[0].address, 0x0100);
    EXPECT_EQ(tb.board(1).request_count(), 1u);

    // A second open of the same node is refused by an exclusive lock.
    ASSERT_EQ(::flock(a.get(), LOCK_EX | LOCK_NB), 0);
    // The second open itself succeeds; only the non-blocking flock on it fails while the first
    // descriptor holds the lock.
    UniqueFd again(::open(tb.device_node(0).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(again);
    EXPECT_NE(::flock(again.get(), LOCK_EX | LOCK_NB), 0);
}

TEST(Testbed, PortCanBeClosedAndOpenedAgain) {
    Testbed tb(1);
    // Each round's UniqueFd closes at the end of the iteration, and the board's count of three
    // shows that every reopened port reached it.
    for (int round = 0; round < 3; ++round) {
        UniqueFd fd = open_port(tb.device_node(0));
        ASSERT_TRUE(fd) << std::strerror(errno);
        EXPECT_EQ(read_word(fd.get(), 0x0F02).size(), 8u) << "round " << round;
    }
    EXPECT_EQ(tb.board(0).request_count(), 3u);
}

TEST(Testbed, UnplugHangsUpTheClientAndRemovesTheBoard) {
    Testbed tb(2);
    UniqueFd fd = open_port(tb.device_node(0));
    ASSERT_TRUE(fd);
    ASSERT_EQ(read_word(fd.get(), 0x0F02).size(), 8u);

    tb.unplug(0);
    EXPECT_FALSE(tb.plugged(0));
    // After the unplug, the descriptor that is still open must report hangup or error within the
    // answer timeout.
    pollfd p{fd.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, zebsim_test::kAnswerTimeoutMs), 1);
    EXPECT_TRUE(p.revents & (POLLHUP | POLLERR));
    std::uint8_t byte = 0;
    const ssize_t n = ::read(fd.get(), &byte, 1);
    // Both end of file and EIO are accepted as the read's outcome.
    EXPECT_TRUE(n == 0 || (n < 0 && errno == EIO)) << n << " " << std::strerror(errno);
    // The node itself is gone, so a fresh open fails with ENOENT.
    EXPECT_FALSE(UniqueFd(::open(tb.device_node(0).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)));
    EXPECT_EQ(errno, ENOENT);

    // expected() skips the unplugged index, so discovery must now list board 1 alone.
    EXPECT_EQ(discover(), expected(tb));
    ASSERT_EQ(discover().size(), 1u);
    UniqueFd other = open_port(tb.device_node(1));
    EXPECT_EQ(read_word(other.get(), 0x0F02).size(), 8u);

    // A board plugged in later takes a fresh name and sorts last.
    const std::size_t added = tb.add_board(2);
    // The new board takes index 2 instead of the freed slot 0, and its argument 2 comes back as
    // the word 0x0002 read at 0x0F02.
    EXPECT_EQ(added, 2u);
    EXPECT_EQ(tb.device_node(added), "/dev/ttyACM2");
    const auto found = discover();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1].node, "/dev/ttyACM2");
    UniqueFd fresh = open_port(tb.device_node(added));
    EXPECT_EQ(read_word(fresh.get(), 0x0F02), (Bytes{0x02, 0x01, 0x00, 0x03, 0x01, 0x00, 0x02, 0x03}));
}

TEST(Testbed, MonitorSeesRemoveAndAddEvents) {
    Testbed tb(1);
    // Receiving is enabled before the unplug, and only tty events pass the filter.
    UdevPtr<udev> u(udev_new());
    UdevPtr<udev_monitor> mon(udev_monitor_new_from_netlink(u.get(), "udev"));
    ASSERT_TRUE(mon);
    udev_monitor_filter_add_match_subsystem_devtype(mon.get(), "tty", nullptr);
    ASSERT_EQ(udev_monitor_enable_receiving(mon.get()), 0);
    // Waits up to the answer timeout for one event. It returns an empty pair on timeout or on a
    // failed receive, so the comparison fails instead of the test hanging.
    auto next_event = [&]() -> std::pair<std::string, std::string> {
        pollfd p{udev_monitor_get_fd(mon.get()), POLLIN, 0};
        if (::poll(&p, 1, zebsim_test::kAnswerTimeoutMs) != 1)
            return {};
        UdevPtr<udev_device> d(udev_monitor_receive_device(mon.get()));
        if (!d)
            return {};
        return {str(udev_device_get_action(d.get())), str(udev_device_get_devnode(d.get()))};
    };
    tb.unplug(0);
    EXPECT_EQ(next_event(), std::make_pair(std::string("remove"), std::string("/dev/ttyACM0")));
    // With no argument, add_board takes the next index, 1, which gives /dev/ttyACM1.
    tb.add_board();
    EXPECT_EQ(next_event(), std::make_pair(std::string("add"), std::string("/dev/ttyACM1")));
}

TEST(Testbed, ModemLinesCanBeClearedWhenTheHandlerIsAttached) {
    Testbed tb(1);
    // The handler is attached before the open; once the port is open, DTR and RTS are both set.
    tb.attach_modem_lines(0);
    UniqueFd fd = open_port(tb.device_node(0));
    ASSERT_TRUE(fd) << std::strerror(errno);
    EXPECT_EQ(tb.modem_lines(0), TIOCM_DTR | TIOCM_RTS);
    const int lines = TIOCM_DTR | TIOCM_RTS;
    // TIOCMBIC clears the given bits, and both the testbed's view and TIOCMGET must then show them
    // cleared.
    ASSERT_EQ(::ioctl(fd.get(), TIOCMBIC, &lines), 0) << std::strerror(errno);
    EXPECT_EQ(tb.modem_lines(0), 0);
    int now = -1;
    ASSERT_EQ(::ioctl(fd.get(), TIOCMGET, &now), 0);
    EXPECT_EQ(now & (TIOCM_DTR | TIOCM_RTS), 0);
    const int dtr = TIOCM_DTR;
    // TIOCMBIS sets DTR alone and leaves RTS clear, so the testbed sees exactly TIOCM_DTR.
    ASSERT_EQ(::ioctl(fd.get(), TIOCMBIS, &dtr), 0);
    EXPECT_EQ(tb.modem_lines(0), TIOCM_DTR);
    // The terminal still works through the handler.
    EXPECT_EQ(read_word(fd.get(), 0x0F02).size(), 8u);
}

TEST(Testbed, WithoutTheHandlerModemIoctlsAreNotATerminalsToAnswer) {
    Testbed tb(1);
    UniqueFd fd = open_port(tb.device_node(0));
    ASSERT_TRUE(fd);
    const int lines = TIOCM_DTR;
    // Without the handler the same TIOCMBIC call must fail.
    EXPECT_NE(::ioctl(fd.get(), TIOCMBIC, &lines), 0);
}

}  // namespace

int main(int argc, char** argv) {
    // Re-execution happens before gtest parses its arguments. If it fails, the binary prints
    // errno's reason and exits with status 1.
    if (!zebsim::reexec_under_preload(argc, argv)) {
        std::perror("re-executing under the umockdev preload");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
