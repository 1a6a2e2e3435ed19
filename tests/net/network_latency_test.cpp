// The library across a longer link: a real ser2net in front of an emulated board,
// reached through a relay on loopback that holds each direction back, with and
// without tcp(nodelay) on ser2net's side.
#include <cstdlib>
#include <thread>

#include "../lib/board_fixture.h"
#include "latency_relay.h"
#include "link_pace.h"
#include "ser2net_server.h"

namespace {

using namespace std::chrono_literals;
using zebtest::LatencyRelay;
using zebtest::Ser2netServer;

struct Link {
    std::chrono::milliseconds each_way;
    bool nodelay;
};

std::string name(const Link& link) {
    return std::to_string(link.each_way.count()) + "ms_each_way" + (link.nodelay ? "_nodelay" : "_nagle");
}

constexpr uint16_t kBlockWords = 1024;  // 2048 bytes, the longest block
// Control to DRC: memory that holds what is written (registers follow).
constexpr uint16_t kMemoryWords = 0x580 / 2;

class NetworkLatencyTest : public zebtest::BoardTest {
protected:
    void SetUp() override {
        start_boards(1);
        for (uint16_t i = 0; i < kMemoryWords; ++i) chip().write_word(i * 2u, static_cast<uint16_t>(0xA500 ^ (i * 7)));
    }
    // The board behind a new server and relay (the last ones closed first).
    void serve(const Link& link) {
        relay_.reset();
        server_.reset();
        server_ = std::make_unique<Ser2netServer>(zebtest::terminal_behind(bed().root_dir(), bed().device_node(0)),
                                                  Ser2netServer::Kind::Rfc2217, link.nodelay);
        relay_ = std::make_unique<LatencyRelay>(server_->port(), link.each_way);
        const std::string url = "rfc2217://127.0.0.1:" + std::to_string(relay_->port());
        ::setenv("ZEB_BOARDS", url.c_str(), 1);
        ::setenv("ZEB_LOCAL_BOARDS", "0", 1);
    }
    void TearDown() override {
        zebtest::BoardTest::TearDown();
        relay_.reset();
        server_.reset();
        ::unsetenv("ZEB_BOARDS");
        ::unsetenv("ZEB_LOCAL_BOARDS");
    }

    // Whole blocks, each answered and each holding what the chip holds.
    void blocks_arrive(ZebHandle h, int count) {
        std::vector<uint16_t> block(kBlockWords);
        for (int round = 0; round < count; ++round) {
            std::fill(block.begin(), block.end(), 0);
            ASSERT_EQ(ZebReadData(h, 0, kBlockWords, block.data()), 1)
                << "block " << round << ", last error " << ZebGetLastError();
            for (uint16_t i = 0; i < kMemoryWords; ++i)
                ASSERT_EQ(block[i], static_cast<uint16_t>(0xA500 ^ (i * 7))) << "block " << round << " word " << i;
        }
    }

    // A fresh program's first call, over and over: the opening resyncs and the
    // server's set-up must not cost it.
    void first_calls_are_answered(int count) {
        for (int round = 0; round < count; ++round) {
            const ZebHandle h = open(0);
            ASSERT_NE(h, ZEB_INVALID_HANDLE) << round;
            uint16_t value = 0;
            EXPECT_EQ(ZebReadWord(h, 0x102, &value), 1) << "round " << round << ", last error " << ZebGetLastError();
            EXPECT_EQ(value, static_cast<uint16_t>(0xA500 ^ (0x81 * 7))) << round;
            ZebCloseHandle(h);
            forget(h);
        }
    }

private:
    std::unique_ptr<Ser2netServer> server_;
    std::unique_ptr<LatencyRelay> relay_;
};

// A nearby and a slower link, with a server set up by zeb share and one set up by
// someone else: blocks and first calls are answered in every case.
TEST_F(NetworkLatencyTest, BlocksAndFirstCallsOnShortLinksWithAndWithoutNodelay) {
    for (const Link link : {Link{0ms, false}, Link{0ms, true}, Link{5ms, false}, Link{5ms, true}}) {
        SCOPED_TRACE(name(link));
        serve(link);
        const ZebHandle h = open(0);
        ASSERT_NE(h, ZEB_INVALID_HANDLE);
        blocks_arrive(h, 5);
        ZebCloseHandle(h);
        forget(h);
        first_calls_are_answered(10);
    }
}

TEST_F(NetworkLatencyTest, TwentyMsEachWayWithNodelay) {
    serve({20ms, true});
    first_calls_are_answered(10);

    const ZebHandle h = open(0);
    ASSERT_NE(h, ZEB_INVALID_HANDLE);
    for (uint16_t i = 0; i < 20; ++i) {
        uint16_t value = 0;
        const auto address = static_cast<uint16_t>(0x100 + 2 * i);
        ASSERT_EQ(ZebReadWord(h, address, &value), 1) << i << ", last error " << ZebGetLastError();
        EXPECT_EQ(value, static_cast<uint16_t>(0xA500 ^ (address / 2 * 7))) << i;
    }
    blocks_arrive(h, 5);

    // A silent board still fails its call, and the handle gets back in step.
    uint16_t value = 0;
    board().inject_fault(zebtest::Fault::NoAnswer);
    EXPECT_EQ(ZebReadWord(h, 0x100, &value), 0);
    EXPECT_EQ(ZebGetLastError(), ZEB_ERR_NO_ANSWER);

    // An answer later than any wait the link can follow fails its call and
    // confirms no later one, while the board is busy with it and after.
    chip().write_word(0x102, 0x1111);
    chip().write_word(0x104, 0x2222);
    board().set_late_delay(zeb::kLongestFollowedWait + 500ms);
    board().inject_fault_at(zebtest::Fault::LateAnswer, 0x102);
    EXPECT_EQ(ZebReadWord(h, 0x102, &value), 0);
    EXPECT_EQ(ZebGetLastError(), ZEB_ERR_NO_ANSWER);
    bool answered = false;
    for (int i = 0; i < 100 && !answered; ++i) {
        value = 0;
        answered = ZebReadWord(h, 0x104, &value) == 1;
    }
    ASSERT_TRUE(answered) << "last error " << ZebGetLastError();
    EXPECT_EQ(value, 0x2222) << "the late answer was taken for a later call";
    for (const uint16_t address : {uint16_t{0x102}, uint16_t{0x104}})
        chip().write_word(address, static_cast<uint16_t>(0xA500 ^ (address / 2 * 7)));
    blocks_arrive(h, 1);
}

}  // namespace

ZEBTEST_MAIN_UNDER_PRELOAD()
