// The library against an emulated board served by a real ser2net on loopback, over
// both URL kinds.
#include <cstdlib>
#include <thread>

#include "../lib/board_fixture.h"
#include "ser2net_server.h"
#include "zebb610usb_ports.h"

namespace {

using zebtest::Ser2netServer;

// Each test below runs twice, once for each URL kind from the instantiation at the end. The
// fixture starts one emulated board and puts a ser2net in front of that board's terminal. It then
// lists only that server's URL, so index 0 is the network board and no local board is counted.
class NetworkBoardTest : public zebtest::BoardTest, public ::testing::WithParamInterface<Ser2netServer::Kind> {
protected:
    void SetUp() override {
        // The board must exist before the server, because the server is given the real terminal
        // that lies behind the board's device node.
        start_boards(1);
        server_ = std::make_unique<Ser2netServer>(
            zebtest::terminal_behind(bed().root_dir(), bed().device_node(0)), GetParam());
        list_only(server_->url());
    }
    void TearDown() override {
        // The base fixture tears down first and the server goes after it. Both variables are
        // removed because setenv changes the whole process, and a later test would otherwise
        // inherit this board list.
        zebtest::BoardTest::TearDown();
        server_.reset();
        ::unsetenv("ZEB_BOARDS");
        ::unsetenv("ZEB_LOCAL_BOARDS");
    }
    // Replaces the board list with `boards` and sets ZEB_LOCAL_BOARDS to "0". As BoardListTest
    // shows, that "0" drops the local board from the count, for example from 4 to 3.
    static void list_only(const std::string& boards) {
        ::setenv("ZEB_BOARDS", boards.c_str(), 1);
        ::setenv("ZEB_LOCAL_BOARDS", "0", 1);
    }
    Ser2netServer& server() { return *server_; }

private:
    std::unique_ptr<Ser2netServer> server_;
};

TEST_P(NetworkBoardTest, WordsBlocksAndAutomaticTransferCrossTheServer) {
    ASSERT_EQ(ZebCountDevice(), 1);
    const ZebHandle h = open(0);
    ASSERT_NE(h, ZEB_INVALID_HANDLE);

    // FFh bytes travel doubled over telnet: values made of them must arrive whole.
    ASSERT_EQ(ZebWriteWord(h, 0x100, 0xFFFF), 1);
    EXPECT_EQ(chip().read_word(0x100), 0xFFFF);
    uint16_t value = 0;
    ASSERT_EQ(ZebReadWord(h, 0x100, &value), 1);
    EXPECT_EQ(value, 0xFFFF);

    // There are 100h words from 200h, so 200h bytes reaching up to 3FFh. Each value is FF00h|i, so
    // every word carries at least one FFh byte; word FFh is FFFFh, so both of its bytes are FFh.
    std::vector<uint16_t> block(0x100);  // 200h-3FFh: plain memory, no registers
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint16_t>(0xFF00 | i);
    ASSERT_EQ(ZebWriteData(h, 0x200, static_cast<uint16_t>(block.size()), block.data()), 1);
    std::vector<uint16_t> back(block.size());
    ASSERT_EQ(ZebReadData(h, 0x200, static_cast<uint16_t>(back.size()), back.data()), 1);
    for (size_t i = 0; i < block.size(); ++i) ASSERT_EQ(back[i], block[i]) << "word " << i;

    // The snapshot carries the control area low byte first, so FF7Eh at 010h shows up as
    // control[0x10] = 7Eh and control[0x11] = FFh.
    chip().write_word(0x010, 0xFF7E);
    ASSERT_EQ(ZebStartAutoTrans(h, 10), 1);
    std::array<uint8_t, 256> control{};
    bool seen = false;
    // This polls up to 200 times, 10 ms apart, so the automatic transfer with period 10 gets about
    // two seconds to deliver a matching snapshot.
    for (int i = 0; i < 200 && !seen; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        seen = ZebReadCTL(h, control.data()) == 1 && control[0x10] == 0x7E && control[0x11] == 0xFF;
    }
    EXPECT_TRUE(seen) << "no snapshot carried the chip's control area";
    EXPECT_EQ(ZebStopAutoTrans(h), 1);
}

TEST_P(NetworkBoardTest, TheFirstCallRightAfterAnOpenIsAnswered) {
    // The server opens the board's port only once connected to: a program that closes
    // the board and opens it again at once must not lose its first call to that.
    chip().write_word(0x200, 0x2468);
    // Ten open, read and close rounds. The value 2468h is set once beforehand, so every round must
    // read it back from the board itself.
    for (int round = 0; round < 10; ++round) {
        const ZebHandle h = open(0);
        ASSERT_NE(h, ZEB_INVALID_HANDLE) << round;
        uint16_t value = 0;
        EXPECT_EQ(ZebReadWord(h, 0x200, &value), 1) << "round " << round << ", last error " << ZebGetLastError();
        EXPECT_EQ(value, 0x2468) << round;
        ZebCloseHandle(h);
        forget(h);
    }
}

TEST_P(NetworkBoardTest, SilentAndLateBoardsFailWithNoAnswerAndTheLateAnswerConfirmsNothing) {
    const ZebHandle h = open(0);
    ASSERT_NE(h, ZEB_INVALID_HANDLE);
    uint16_t value = 0;
    ASSERT_EQ(ZebReadWord(h, 0x100, &value), 1);

    // NoAnswer silences the next answer only, so this read fails while the earlier read on the
    // same handle had succeeded.
    board().inject_fault(zebtest::Fault::NoAnswer);
    EXPECT_EQ(ZebReadWord(h, 0x100, &value), 0);
    EXPECT_EQ(ZebGetLastError(), ZEB_ERR_NO_ANSWER);

    // 60 ms is past the network wait of 50 ms: that call fails, and its answer,
    // arriving during the next call, must not be taken for the next one's.
    chip().write_word(0x102, 0x1111);
    chip().write_word(0x104, 0x2222);
    board().set_late_delay(std::chrono::milliseconds(60));
    board().inject_fault_at(zebtest::Fault::LateAnswer, 0x102);
    EXPECT_EQ(ZebReadWord(h, 0x102, &value), 0);
    EXPECT_EQ(ZebGetLastError(), ZEB_ERR_NO_ANSWER);
    value = 0;
    const int32_t next = ZebReadWord(h, 0x104, &value);
    // The late answer to 102h may arrive while this call is waiting. The call may then fail, but
    // if it succeeds it must hold 2222h and not the 1111h meant for the earlier call.
    if (next == 1) {
        EXPECT_EQ(value, 0x2222);
    }
    // By now the late answer has passed, so this read must succeed.
    ASSERT_EQ(ZebReadWord(h, 0x104, &value), 1);
    EXPECT_EQ(value, 0x2222);
}

TEST_P(NetworkBoardTest, WaitFromTheUrlCoversALateAnswer) {
    // The URL's wait of 200 ms is longer than the 60 ms delay. The late answer therefore comes
    // back in time, unlike the 50 ms network wait of the test above.
    list_only(server().url("?wait_ms=200"));
    const ZebHandle h = open(0);
    ASSERT_NE(h, ZEB_INVALID_HANDLE);
    chip().write_word(0x102, 0x1234);
    board().set_late_delay(std::chrono::milliseconds(60));
    board().inject_fault(zebtest::Fault::LateAnswer);
    uint16_t value = 0;
    ASSERT_EQ(ZebReadWord(h, 0x102, &value), 1);
    EXPECT_EQ(value, 0x1234);
}

TEST_P(NetworkBoardTest, ALostServerIsAnUnpluggedBoardUntilOpenedAgain) {
    const ZebHandle h = open(0);
    ASSERT_NE(h, ZEB_INVALID_HANDLE);
    uint16_t value = 0;
    ASSERT_EQ(ZebReadWord(h, 0x100, &value), 1);

    server().kill();
    int32_t result = 1;
    // Only the last of the three calls is checked. The first calls after the kill may still fail
    // in some other way before the handle settles on no answer.
    for (int i = 0; i < 3; ++i) result = ZebReadWord(h, 0x100, &value);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ZebGetLastError(), ZEB_ERR_NO_ANSWER);

    // The restart uses the same port and configuration, so the same URL reaches the board again.
    // The old handle must still fail, and only a new open succeeds.
    server().restart();
    EXPECT_EQ(ZebReadWord(h, 0x100, &value), 0) << "a lost connection stays lost for its handle";
    ZebCloseHandle(h);
    forget(h);
    const ZebHandle again = open(0);
    ASSERT_NE(again, ZEB_INVALID_HANDLE);
    // The word is written only after the reopen, so reading 4321h proves that the answer came from
    // the board through the new connection.
    chip().write_word(0x100, 0x4321);
    ASSERT_EQ(ZebReadWord(again, 0x100, &value), 1);
    EXPECT_EQ(value, 0x4321);
}

TEST_P(NetworkBoardTest, ASecondClientIsRefused) {
    // The same URL is listed twice, giving two boards on one server. The server's configuration
    // allows a single connection.
    list_only(server().url() + ";" + server().url());
    ASSERT_EQ(ZebCountDevice(), 2);
    const ZebHandle first = open(0);
    ASSERT_NE(first, ZEB_INVALID_HANDLE);
    uint16_t value = 0;
    ASSERT_EQ(ZebReadWord(first, 0x100, &value), 1);

    const ZebHandle second = open(1);
    // A refusal may show at open time (ZEB_ERR_OPEN) or only at the first call
    // (ZEB_ERR_NO_ANSWER). Either outcome is accepted.
    if (second != ZEB_INVALID_HANDLE) {
        EXPECT_EQ(ZebReadWord(second, 0x100, &value), 0);
        EXPECT_EQ(ZebGetLastError(), ZEB_ERR_NO_ANSWER);
    } else {
        EXPECT_EQ(ZebGetLastError(), ZEB_ERR_OPEN);
    }
    EXPECT_EQ(ZebReadWord(first, 0x100, &value), 1) << "the first client keeps its board";
}

INSTANTIATE_TEST_SUITE_P(Urls, NetworkBoardTest,
                         ::testing::Values(Ser2netServer::Kind::Rfc2217, Ser2netServer::Kind::RawTcp),
                         [](const auto& test) {
                             // These return values become the test name suffixes, "rfc2217" and
                             // "tcp".
                             return test.param == Ser2netServer::Kind::Rfc2217 ? "rfc2217" : "tcp";
                         });

// Counting and naming, with no server behind the URLs: counting connects to nothing.
class BoardListTest : public zebtest::BoardTest {
protected:
    void TearDown() override {
        // The base fixture tears down first, then the process-wide variables that the tests set
        // are removed.
        zebtest::BoardTest::TearDown();
        ::unsetenv("ZEB_BOARDS");
        ::unsetenv("ZEB_LOCAL_BOARDS");
    }
};

TEST_F(BoardListTest, ListedUrlsCountAfterTheLocalBoardsAndOnlyTheOpenConnects) {
    start_boards(1);
    ::setenv("ZEB_BOARDS", " tcp://127.0.0.1:1 ; ;rfc2217://no-such-host.invalid:4610;/dev/ttyACM0x", 1);
    EXPECT_EQ(ZebCountDevice(), 4);
    const ZebHandle local = open(0);
    ASSERT_NE(local, ZEB_INVALID_HANDLE) << "the local board keeps index 0";
    uint16_t value = 0;
    EXPECT_EQ(ZebReadWord(local, 0xF02, &value), 1);
    // Port 1 on loopback is refused and the .invalid host cannot be resolved, so only the open
    // fails. Counting at 259 succeeded without connecting to either.
    for (const int32_t index : {1, 2}) {
        EXPECT_EQ(open(index), ZEB_INVALID_HANDLE) << index;
        EXPECT_EQ(ZebGetLastError(), ZEB_ERR_OPEN) << index;
    }

    // The ports library lists them as the library numbers them, URLs as what they are.
    std::array<ZebPortBoard, 8> listed{};
    ASSERT_EQ(ZebPortList(listed.data(), static_cast<int32_t>(listed.size())), 4);
    EXPECT_EQ(listed[0].kind, ZEB_PORT_KIND_DEVICE);
    EXPECT_STREQ(listed[0].node, "/dev/ttyACM0");
    EXPECT_EQ(listed[1].kind, ZEB_PORT_KIND_URL);
    EXPECT_STREQ(listed[1].node, "tcp://127.0.0.1:1");
    EXPECT_EQ(listed[3].index, 3);
    EXPECT_STREQ(listed[3].node, "/dev/ttyACM0x");
    char words[512];
    EXPECT_EQ(ZebPortExplain(1, listed[1].node, ZEB_ERR_OPEN, words, sizeof words), ZEB_PORT_GONE);
    EXPECT_NE(std::string(words).find("connection refused"), std::string::npos) << words;
    EXPECT_EQ(ZebPortExplain(2, listed[2].node, ZEB_ERR_OPEN, words, sizeof words), ZEB_PORT_GONE);
    EXPECT_NE(std::string(words).find("cannot resolve host \"no-such-host.invalid\""), std::string::npos) << words;

    ::setenv("ZEB_LOCAL_BOARDS", "0", 1);
    // With the local board off, the three URLs remain. An empty ZEB_BOARDS then leaves nothing to
    // count.
    EXPECT_EQ(ZebCountDevice(), 3);
    EXPECT_EQ(ZebPortList(listed.data(), static_cast<int32_t>(listed.size())), 3);
    ::setenv("ZEB_BOARDS", "", 1);
    EXPECT_EQ(ZebCountDevice(), 0);
}

TEST_F(BoardListTest, AMalformedUrlIsNeverOpenedAsALocalPath) {
    start_boards(1);
    ::setenv("ZEB_LOCAL_BOARDS", "0", 1);
    // Each names the local board's node in some way; none may reach it.
    ::setenv("ZEB_BOARDS", "file:///dev/ttyACM0;tcp:///dev/ttyACM0;tcp://127.0.0.1:0", 1);
    ASSERT_EQ(ZebCountDevice(), 3);
    for (int32_t index = 0; index < 3; ++index) {
        EXPECT_EQ(open(index), ZEB_INVALID_HANDLE) << index;
        EXPECT_EQ(ZebGetLastError(), ZEB_ERR_OPEN) << index;
    }
    // None of the three opens sent a single request to the emulated board, which is on the node
    // that each URL names.
    EXPECT_TRUE(board().take_requests().empty());
}

}  // namespace

ZEBTEST_MAIN_UNDER_PRELOAD()
