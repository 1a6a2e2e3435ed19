// zeb mqtt's pure parts and the watch-list file, fed directly.
#include <gtest/gtest.h>

#include "errors.h"
#include "mqtt_logic.h"
#include <zebcommon/watch_list.h>
#include <zebcommon/recording.h>

namespace {

using namespace zebcli;
using mqtt::Read;

struct PlanCase {
    std::vector<std::uint16_t> addresses;
    std::vector<Read> reads;
};

// Addresses are sorted and repeats dropped; 100h and 140h, 32 words apart, become one 33-word
// block, while 100h and 144h, 34 apart, become two reads. The flag is true for block reads below
// 800h and false for each word at or above it; the last case shows reads come out in address
// order, 580h to 58Eh being one 8-word block.
TEST(MqttPlan, BlocksCoverWordsBelow800hAndWordsAboveGoOneByOne) {
    const PlanCase cases[] = {
        {{0x100}, {{0x100, 1, true}}},
        {{0x104, 0x100, 0x102, 0x100}, {{0x100, 3, true}}},  // unordered, repeated
        {{0x100, 0x140}, {{0x100, 33, true}}},               // a gap of 31 words is read through
        {{0x100, 0x144}, {{0x100, 1, true}, {0x144, 1, true}}},
        {{0x7FE, 0x800, 0x802}, {{0x7FE, 1, true}, {0x800, 1, false}, {0x802, 1, false}}},
        {{0x580, 0x582, 0x58E, 0x100}, {{0x100, 1, true}, {0x580, 8, true}}},
    };
    // The address count printed tells which case failed.
    for (const PlanCase& c : cases) EXPECT_EQ(mqtt::plan_reads(c.addresses), c.reads) << c.addresses.size();
}

// '/', '+', '#' and space become '_'; an empty serial becomes "board" with the given index. Word
// topics add "/word/" and the byte address as three uppercase hex digits, zero-padded.
TEST(MqttTopics, SerialKeepsSafeCharactersOnly) {
    EXPECT_EQ(mqtt::topic_serial("ZEB-610_0001", 3), "ZEB-610_0001");
    EXPECT_EQ(mqtt::topic_serial("a/b+c#d e", 0), "a_b_c_d_e");
    EXPECT_EQ(mqtt::topic_serial("", 2), "board2");
    EXPECT_EQ(mqtt::word_topic("zeb/X", 0x5A), "zeb/X/word/05A");
    EXPECT_EQ(mqtt::word_topic("zeb/X", 0xF02), "zeb/X/word/F02");
}

// The port defaults by scheme, a bracketed IPv6 host is stored without brackets, and each bad
// form, a user part or unclosed bracket included, throws UsageError.
TEST(MqttBroker, Urls) {
    const auto b = mqtt::parse_broker("mqtts://broker.example:9000");
    EXPECT_TRUE(b.tls);
    EXPECT_EQ(b.host, "broker.example");
    EXPECT_EQ(b.port, 9000);
    EXPECT_EQ(mqtt::parse_broker("mqtt://localhost").port, 1883);
    EXPECT_EQ(mqtt::parse_broker("mqtts://localhost").port, 8883);
    EXPECT_EQ(mqtt::parse_broker("mqtt://[::1]:1884").host, "::1");
    for (const char* bad : {"tcp://host", "mqtt://", "mqtt://host:0", "mqtt://host:99999", "mqtt://host:x",
                            "mqtt://user@host", "mqtt://[::1"})
        EXPECT_THROW(mqtt::parse_broker(bad), UsageError) << bad;
}

// A value is due the first time, when it differs from the one last sent, or once 10 s have passed
// since that send: 9 s is not enough, 10 s is; forget() makes the next value due again.
TEST(MqttSender, SendsOnChangeAndEveryTenSeconds) {
    using namespace std::chrono_literals;
    mqtt::WordSender s;
    const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
    EXPECT_TRUE(s.due(5, t0));
    s.sent(5, t0);
    EXPECT_FALSE(s.due(5, t0 + 9s));
    EXPECT_TRUE(s.due(6, t0 + 1s));
    EXPECT_TRUE(s.due(5, t0 + 10s));
    s.forget();
    EXPECT_TRUE(s.due(5, t0 + 1s));
}

// The six fractional digits are the last six digits of the microsecond count, followed by Z.
TEST(MqttUtc, MicrosecondsAndZ) {
    const auto t = std::chrono::system_clock::time_point{} + std::chrono::microseconds(1'797'221'750'123'456LL);
    EXPECT_EQ(zeb::recording::utc_text(t), "2026-12-14T04:15:50.123456Z");
}

namespace wl = zeb::watch_list;

// Rows and trigger go through save and parse unchanged, an empty label and a negative level
// included.
TEST(WatchListFile, SavesAndReadsBack) {
    wl::List list;
    list.rows = {{0x100, wl::Format::Hex, true, "ramp"}, {0x582, wl::Format::Unsigned, false, ""}};
    list.trigger = wl::Trigger{0x100, 3, false, -5, 0x00FF, 0x0012, 40};
    const wl::Parsed back = wl::parse(wl::save(list));
    ASSERT_FALSE(back.problem);
    ASSERT_EQ(back.list.rows.size(), 2u);
    EXPECT_EQ(back.list.rows[0].label, "ramp");
    EXPECT_EQ(back.list.rows[1].format, wl::Format::Unsigned);
    EXPECT_FALSE(back.list.rows[1].plotted);
    ASSERT_TRUE(back.list.trigger);
    EXPECT_EQ(back.list.trigger->level, -5);
    EXPECT_EQ(back.list.trigger->prePercent, 40);
    EXPECT_FALSE(back.list.trigger->single);
}

TEST(WatchListFile, FirstBadLineIsNamed) {
    struct Case {
        const char* text;
        wl::Problem::Kind kind;
        int line;
    };
    using K = wl::Problem::Kind;
    const Case cases[] = {
        {"0x100\thex\n", K::TooFewFields, 1},
        {"# c\n\n0x101\thex\t1\t\n", K::BadAddress, 3},
        {"0x800\thex\t1\t\n", K::BadAddress, 1},
        {"0x100\toctal\t1\t\n", K::UnknownFormat, 1},
        {"0x100\thex\t2\t\n", K::BadPlotted, 1},
        {"trigger\t0x100\t9\tsingle\t0\tFFFF\t0000\t25\n", K::BadTrigger, 1},
    };
    for (const Case& c : cases) {
        const wl::Parsed p = wl::parse(c.text);
        ASSERT_TRUE(p.problem) << c.text;
        EXPECT_EQ(p.problem->kind, c.kind) << c.text;
        EXPECT_EQ(p.problem->line, c.line) << c.text;
        // Any problem leaves the list with no rows.
        EXPECT_TRUE(p.list.rows.empty());
    }
    std::string many;
    for (int i = 0; i < 17; ++i) many += "0x" + std::to_string(100 + 2 * i) + "\thex\t1\t\n";
    const wl::Parsed p = wl::parse(many);
    ASSERT_TRUE(p.problem);
    EXPECT_EQ(p.problem->kind, K::TooManyRows);
    EXPECT_EQ(p.problem->line, 17);
}

TEST(WatchListFile, AWordListedTwiceIsOneRow) {
    // CRLF endings are accepted; the second line for 100h sets the row's plotted flag and label,
    // but the format stays that of the first line.
    const wl::Parsed p = wl::parse("0x100\tsigned\t1\tfirst\r\n0x100\thex\t0\tsecond\r\n");
    ASSERT_FALSE(p.problem);
    ASSERT_EQ(p.list.rows.size(), 1u);
    EXPECT_EQ(p.list.rows[0].format, wl::Format::Signed);
    EXPECT_FALSE(p.list.rows[0].plotted);
    EXPECT_EQ(p.list.rows[0].label, "second");
}

}  // namespace
