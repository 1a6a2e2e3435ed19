// The library's network boards under Wine: emulated boards served by a real
// ser2net on loopback. Run by with_ser2net.sh, which sets ZEB_BOARDS to
// rfc2217://, tcp:// (the same board) and a second rfc2217:// server that it kills
// when the test asks, with ZEB_LOCAL_BOARDS=0; one case sets ZEB_BOARDS itself.
#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "zebb610usb.h"
#include "zebb610usb_ports.h"

namespace {

// These are indexes into the list that with_ser2net.sh puts in ZEB_BOARDS: the rfc2217 board, the
// same board over raw tcp, and the server the script kills on request.
enum Board : int32_t { kTelnet = 0, kRawTcp = 1, kKillable = 2 };

// Closes the handle at the end of a case.
class OpenBoard {
public:
    explicit OpenBoard(int32_t index) : handle_(ZebOpenHandle(index)) {}
    // Only a valid handle is closed, so a case that stops at a failed open has nothing to release.
    ~OpenBoard() {
        if (handle_ != ZEB_INVALID_HANDLE) ZebCloseHandle(handle_);
    }
    // Copying is deleted so that two objects never close the same handle.
    OpenBoard(const OpenBoard&) = delete;
    OpenBoard& operator=(const OpenBoard&) = delete;
    ZebHandle get() const { return handle_; }

private:
    ZebHandle handle_;
};

class NetworkBoard : public ::testing::TestWithParam<int32_t> {};

TEST_P(NetworkBoard, WordsAndBlocksWithFFhBytesCrossTheServer) {
    // The count is 3 only when the script has set the variables, so any other count stops the case
    // before a board is opened.
    ASSERT_EQ(ZebCountDevice(), 3) << "run under with_ser2net.sh";
    const OpenBoard board(GetParam());
    ASSERT_NE(board.get(), ZEB_INVALID_HANDLE);

    // FFh bytes travel doubled over telnet: values made of them must arrive whole.
    for (const uint16_t word : std::array<uint16_t, 4>{0xFFFF, 0x00FF, 0xFF00, 0x1234}) {
        // Each of the four words puts FFh bytes in a different place, and 0x1234 holds none; each
        // word is read back at once from 0x100.
        ASSERT_EQ(ZebWriteWord(board.get(), 0x100, word), 1);
        uint16_t value = 0;
        ASSERT_EQ(ZebReadWord(board.get(), 0x100, &value), 1);
        EXPECT_EQ(value, word);
    }

    std::vector<uint16_t> block(0x100);  // 200h-3FFh: plain memory, no registers
    // For i = 0 the word is 0xFFFF, for i = 1 it is 0xFFFE, and for i = 255 it is 0xFF00. Every
    // high byte is FFh and the low bytes run down from FFh to 00h, so the block is dense with
    // bytes that telnet doubles.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint16_t>(0xFF00 | (0xFF - i));
    ASSERT_EQ(ZebWriteData(board.get(), 0x200, static_cast<uint16_t>(block.size()), block.data()), 1);
    std::vector<uint16_t> back(block.size());
    ASSERT_EQ(ZebReadData(board.get(), 0x200, static_cast<uint16_t>(back.size()), back.data()), 1);
    EXPECT_EQ(back, block);
}

// The name generator gives the instances the suffixes Rfc2217 and RawTcp. kKillable is left out
// because the loss case kills its server.
INSTANTIATE_TEST_SUITE_P(Urls, NetworkBoard, ::testing::Values(kTelnet, kRawTcp),
                         [](const ::testing::TestParamInfo<int32_t>& url) { return url.param == kTelnet ? "Rfc2217" : "RawTcp"; });

// The server's file as Wine's Z: drive shows it.
std::string windows_path(const char* unix_path) { return std::string("Z:") + unix_path; }

TEST(NetworkBoardLoss, AKilledServerIsAnUnpluggedBoardAndTheWordsSayNothingServesIt) {
    // This is the Unix path of the file whose creation asks the script to kill the server; without
    // it the case stops.
    const char* kill_file = std::getenv("ZEB_TEST_KILL_SERVER");
    ASSERT_NE(kill_file, nullptr) << "run under with_ser2net.sh";
    const OpenBoard board(kKillable);
    ASSERT_NE(board.get(), ZEB_INVALID_HANDLE);
    uint16_t value = 0;
    ASSERT_EQ(ZebWriteWord(board.get(), 0x100, 0xFFFF), 1);
    ASSERT_EQ(ZebReadWord(board.get(), 0x100, &value), 1);

    // CREATE_NEW fails if the file is already there, so a leftover request stops the case. The
    // handle is closed at once because only the file's existence matters.
    const HANDLE request = CreateFileA(windows_path(kill_file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(request, INVALID_HANDLE_VALUE);
    CloseHandle(request);
    // The script answers by creating the same name with "ed" appended. The loop polls every 10 ms
    // up to 3000 times, about 30 seconds.
    const std::string killed = windows_path(kill_file) + "ed";
    for (int i = 0; i < 3000 && GetFileAttributesA(killed.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(GetFileAttributesA(killed.c_str()), INVALID_FILE_ATTRIBUTES) << "the server was not killed";

    // The connection's end may reach the library during the first call or the next.
    int32_t result = 1;
    // Three reads are made, and only the last result and error are checked.
    for (int i = 0; i < 3; ++i) result = ZebReadWord(board.get(), 0x100, &value);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ZebGetLastError(), ZEB_ERR_NO_ANSWER);
    EXPECT_EQ(ZebWriteWord(board.get(), 0x100, 1), 0);
    EXPECT_EQ(ZebGetLastError(), ZEB_ERR_NO_ANSWER);

    // Reopening the killed board fails as an open, not as a board that gives no answer.
    EXPECT_EQ(ZebOpenHandle(kKillable), ZEB_INVALID_HANDLE);
    EXPECT_EQ(ZebGetLastError(), ZEB_ERR_OPEN);
    // Four slots are given for three boards; the return value is the number filled.
    std::vector<ZebPortBoard> listed(4);
    ASSERT_EQ(ZebPortList(listed.data(), static_cast<int32_t>(listed.size())), 3);
    char words[512] = {};
    // The listed node is the killable server's URL, so the explanation comes from trying that
    // server again.
    EXPECT_EQ(ZebPortExplain(kKillable, listed[kKillable].node, ZEB_ERR_OPEN, words, sizeof words), ZEB_PORT_GONE);
    EXPECT_NE(std::string(words).find("connection refused"), std::string::npos) << words;
}

TEST(NetworkBoardWords, AFailedOpenIsExplainedFromTheHostAndTheServer) {
    struct Case {
        const char* url;
        const char* words;
    };
    const std::array<Case, 2> cases{{
        {"tcp://no-such-host.invalid:4000", "cannot resolve host \"no-such-host.invalid\""},
        {"rfc2217://127.0.0.1:1", "nothing serves 127.0.0.1:1 (connection refused)"},
    }};
    // Entries in ZEB_BOARDS are separated by ";". Setting the variable here replaces the script's
    // value for this process, so two boards are counted.
    const std::string boards = std::string(cases[0].url) + ";" + cases[1].url;
    ASSERT_TRUE(SetEnvironmentVariableA("ZEB_BOARDS", boards.c_str()));
    ASSERT_EQ(ZebCountDevice(), 2);
    std::array<ZebPortBoard, 3> listed{};
    ASSERT_EQ(ZebPortList(listed.data(), static_cast<int32_t>(listed.size())), 2);
    // ZebPortList keeps the order of ZEB_BOARDS: index 0 is the host that cannot be resolved and
    // index 1 is the refused port.
    for (int32_t index = 0; index < 2; ++index) {
        SCOPED_TRACE(cases[static_cast<size_t>(index)].url);
        EXPECT_STREQ(listed[static_cast<size_t>(index)].node, cases[static_cast<size_t>(index)].url);
        EXPECT_EQ(ZebOpenHandle(index), ZEB_INVALID_HANDLE);
        EXPECT_EQ(ZebGetLastError(), ZEB_ERR_OPEN);
        char words[512] = {};
        EXPECT_EQ(ZebPortExplain(index, listed[static_cast<size_t>(index)].node, ZEB_ERR_OPEN, words, sizeof words),
                  ZEB_PORT_GONE);
        EXPECT_NE(std::string(words).find(cases[static_cast<size_t>(index)].words), std::string::npos) << words;
    }
}

}  // namespace
