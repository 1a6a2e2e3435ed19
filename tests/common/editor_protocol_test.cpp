// The editor socket's protocol against a fake editor: framing, malformed requests, the
// rules for reads and writes, and each command's answer.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <zebcommon/editor_protocol.h>

namespace {

using nlohmann::json;
using namespace zeb::editor_api;
using Kind = LineFramer::Item::Kind;

// The editor without Qt: `cache` is what the last poll read, `chip` the board itself.
class FakeEditor : public Backend {
public:
    // Each chip word is set to its own word index, so the word at byte address a holds a/2.
    // Expected values can then be computed: a board read at 2560 gives 1280. The cache starts as a
    // copy of the chip.
    FakeEditor() {
        for (std::size_t i = 0; i < chip.size(); ++i) chip[i] = static_cast<std::uint16_t>(i);
        cache = chip;
        // Byte address 100h is word index 80h. This is the only word where cache and chip differ,
        // so a get of 256 that answers 0xCAC8 proves the value came from the poll and not from a
        // board read (which would give 80h).
        cache[0x100 / 2] = 0xCAC8;  // the cache lags behind the chip
    }

    // The board state is returned by value on each call, so a test can change link,
    // network_running or serial between requests and the next answer sees the change.
    BoardState state() override { return board; }
    // Checks that the protocol only asks the poll for words that end at or below kPolledEnd,
    // counting address + 2 * count as the exclusive end byte. Every poll answer carries an age of
    // 12.4 ms, which the answers below expect as age_ms 12.
    PollWords poll_words(std::uint16_t address, std::size_t count) override {
        EXPECT_LE(address + 2 * count, kPolledEnd);
        PollWords p{{}, 12.4};
        for (std::size_t i = 0; i < count; ++i) p.words.push_back(cache[address / 2 + i]);
        return p;
    }
    // Each board read records its start address, so a test can tell which requests reached the
    // board. With read_fails set, the read returns a Failure error, which the protocol answers
    // with error code "failure".
    std::variant<std::vector<std::uint16_t>, Error> board_read(std::uint16_t address, std::size_t count) override {
        board_reads.push_back(address);
        if (read_fails) return Error{ErrorCode::Failure, "the board did not answer the read"};
        return std::vector<std::uint16_t>(chip.begin() + address / 2, chip.begin() + address / 2 + count);
    }
    // Writes go word by word and stop at the first address equal to unconfirmed. The words before
    // that one stay written and recorded, which lets a test see a partly done write.
    std::optional<Error> board_write(std::uint16_t address, std::span<const std::uint16_t> words) override {
        for (std::size_t i = 0; i < words.size(); ++i) {
            const auto at = static_cast<std::uint16_t>(address + 2 * i);
            if (at == unconfirmed) return Error{ErrorCode::Failure, "the board did not confirm the write"};
            chip[at / 2] = words[i];
            writes.push_back(at);
        }
        return std::nullopt;
    }
    // The list refuses a 17th row. A missing label becomes "Di 00h" and a missing format becomes
    // Hex whatever the address is, which is why the SSR row in the list test carries that label.
    std::variant<WatchRow, Error> watch_add(std::uint16_t address, const std::optional<std::string>& label,
                                            std::optional<zeb::watch_list::Format> format) override {
        if (rows.size() == 16) return Error{ErrorCode::Refused, "the watch list is full"};
        rows.push_back({address, label.value_or("Di 00h"), format.value_or(zeb::watch_list::Format::Hex), {}});
        return rows.back();
    }
    // Returns false when no row had the address; std::erase_if returns the number of removed rows.
    bool watch_remove(std::uint16_t address) override {
        return std::erase_if(rows, [&](const WatchRow& r) { return r.address == address; }) > 0;
    }
    std::vector<WatchRow> watch_list() override { return rows; }
    // Every arm succeeds and keeps the request, so a test can check how the protocol turned the
    // JSON arguments into a TriggerRequest.
    std::variant<TriggerState, Error> trigger_arm(const TriggerRequest& t) override {
        armed = t;
        trigger = TriggerState::Armed;
        return trigger;
    }
    // The fired count is always 3, which the trigger.state answer is checked against.
    TriggerStatus trigger_status() override { return {trigger, 3}; }
    void trigger_disarm() override { trigger = TriggerState::Off; }
    // A second start before a stop is refused. Stop answers the started file with a fixed count of
    // 42 and clears the recording, so a later start succeeds again.
    std::optional<Error> record_start(const RecordRequest& r) override {
        if (recording) return Error{ErrorCode::Refused, "a recording is running already"};
        recording = r;
        return std::nullopt;
    }
    std::variant<RecordSummary, Error> record_stop() override {
        if (!recording) return Error{ErrorCode::Refused, "no recording is running"};
        RecordSummary s{recording->file, 42};
        recording.reset();
        return s;
    }

    // There are 8000h words, one for each even byte address from 0 to FFFEh, so address / 2 stays
    // inside both arrays for any 16-bit address.
    std::array<std::uint16_t, 0x8000> chip{};
    std::array<std::uint16_t, 0x8000> cache{};
    // Defaults: link live, network stopped, serial ZEB6100000, period 50, editor version 2.0.0,
    // wrapper version 1.2. The info answer is compared against exactly these.
    BoardState board{Link::Live, false, "ZEB6100000", 50, "2.0.0", "1.2"};
    std::vector<std::uint16_t> board_reads, writes;
    bool read_fails = false;
    // Held as an int so that -1 can match no address: at is always 0 to 65535 when compared.
    int unconfirmed = -1;
    std::vector<WatchRow> rows;
    std::optional<TriggerRequest> armed;
    TriggerState trigger = TriggerState::Off;
    std::optional<RecordRequest> recording;
};

// Runs one request line through handle_line and checks that the reply is a single line ending in
// exactly one LF. The reply is then parsed, so a reply that is not JSON throws and fails the test.
json answer(FakeEditor& editor, Session& session, const std::string& line) {
    const std::string out = handle_line(line, session, editor);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << "one line: " << out;
    EXPECT_EQ(out.back(), '\n');
    return json::parse(out);
}

// Uses a fresh Session on every call, so no subscription carries over. Tests that need state
// across requests use the three-argument form with their own session.
json answer(FakeEditor& editor, const std::string& line) {
    Session session;
    return answer(editor, session, line);
}

// ---- framing

std::vector<LineFramer::Item> framed(const std::vector<std::string>& chunks) {
    // All chunks go into one framer in order, so a line split across chunks is joined. Text after
    // the last LF stays held in the framer and produces no item.
    LineFramer framer;
    std::vector<LineFramer::Item> items;
    for (const std::string& c : chunks) framer.feed(c, items);
    return items;
}

// The cases show that a CR is dropped only when it comes right before an LF, even across chunks
// ("c\r" then "\nd" gives "abc"). A CR elsewhere stays in the line, and empty lines still come out
// as items.
TEST(EditorFraming, SplitsLinesAndDropsTheCrBeforeLf) {
    struct Case {
        const char* what;
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"one line", {"{\"a\":1}\n"}, {"{\"a\":1}"}},
        {"CR LF", {"x\r\n"}, {"x"}},
        {"a CR inside stays", {"x\ry\n"}, {"x\ry"}},
        {"in pieces", {"ab", "c\r", "\nd", "e\n"}, {"abc", "de"}},
        {"two in one chunk, one unfinished", {"a\nb\nc"}, {"a", "b"}},
        {"empty lines", {"\n\r\n"}, {"", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto items = framed(c.chunks);
        ASSERT_EQ(items.size(), c.lines.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].kind, Kind::Line);
            EXPECT_EQ(items[i].text, c.lines[i]);
        }
    }
}

// The limit includes the LF: kMaxLine - 1 characters plus the LF fit exactly. One more character
// before the LF makes a TooLong item, and the following line is framed normally.
TEST(EditorFraming, TheLimitCountsTheLfAndALongerLineIsReportedOnceAndDropped) {
    const std::string longest(kMaxLine - 1, 'x');
    auto items = framed({longest + "\n"});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].kind, Kind::Line);
    EXPECT_EQ(items[0].text.size(), kMaxLine - 1);

    items = framed({longest, "y\nnext\n"});
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].kind, Kind::TooLong);
    EXPECT_EQ(items[1].text, "next");

    // 10 MB in 64 KiB pieces: one report, as soon as the limit is passed, and nothing held.
    LineFramer framer;
    std::vector<LineFramer::Item> out;
    // The first 64 KiB piece already passes the limit, so the report comes at once and not at the
    // LF. The next 160 pieces bring the total to 161 × 65536 = 10,551,296 bytes.
    const std::string piece(65536, 'z');
    framer.feed(piece, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].kind, Kind::TooLong);
    for (int i = 0; i < 160; ++i) framer.feed(piece, out);
    // No second report and no line for the overlong text; the framer only waits for its LF.
    EXPECT_EQ(out.size(), 1u);
    // "tail\n" ends the overlong line without making an item, and the request after it comes
    // through as a normal line.
    framer.feed("tail\n{\"cmd\":\"info\"}\n", out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].text, "{\"cmd\":\"info\"}");
    EXPECT_FALSE(framer.partial());

    // The answer to an overlong line has a null id, since no id could be read from the dropped
    // line.
    json e = json::parse(too_long_answer());
    EXPECT_EQ(e["id"], nullptr);
    EXPECT_EQ(e["error"]["code"], "usage");
}

// ---- malformed requests and bad arguments

TEST(EditorRequests, MalformedRequestsAndBadArgumentsAreRefusedWithTheReason) {
    // id is the id the answer must echo: null when the line gave no usable id. words is a piece
    // the error message must contain.
    struct Case {
        const char* line;
        json id;
        const char* code;
        const char* words;
    };
    // Worked numbers: 257 is odd. 3844 is F04h, above the last word F02h. Count 3 from 3840 takes
    // F00h, F02h and F04h. Two words from 3842 take F02h and F04h. 2048 is 800h, so watch.add
    // refuses it. 256.0 and 1e30 are floats, so they are not whole numbers. 18446744073709551615
    // is a whole number but out of range. A bad id is refused with a null id, while a bad cmd
    // keeps the id.
    const Case cases[] = {
        {"", nullptr, "usage", "no JSON"},
        {"not json", nullptr, "usage", "no JSON"},
        {"{\"id\":1,\"cmd\":\"info\"", nullptr, "usage", "no JSON"},
        {"[1,2]", nullptr, "usage", "not array"},
        {"\"get\"", nullptr, "usage", "not string"},
        {"{\"id\":[1],\"cmd\":\"info\"}", nullptr, "usage", "id must be"},
        {"{\"id\":7}", 7, "usage", "missing cmd"},
        {"{\"id\":\"x\",\"cmd\":5}", "x", "usage", "missing cmd"},
        {"{\"id\":7,\"cmd\":\"reboot\"}", 7, "usage", "unknown command 'reboot'"},
        {"{\"id\":7,\"cmd\":\"get\",\"address\":256}", 7, "usage", "unknown key 'address'"},
        {"{\"id\":7,\"cmd\":\"get\",\"args\":[256]}", 7, "usage", "args must be an object"},
        {"{\"id\":7,\"cmd\":\"get\",\"args\":{\"adress\":256}}", 7, "usage", "unknown argument 'adress'"},
        {"{\"id\":7,\"cmd\":\"info\",\"args\":{\"x\":1}}", 7, "usage", "unknown argument 'x'"},
        {"{\"id\":7,\"cmd\":\"get\"}", 7, "usage", "missing argument address"},
        {"{\"id\":7,\"cmd\":\"get\",\"args\":{\"address\":257}}", 7, "usage", "even"},
        {"{\"id\":7,\"cmd\":\"get\",\"args\":{\"address\":65536}}", 7, "usage", "from 0 to 65535"},
        {"{\"id\":7,\"cmd\":\"get\",\"args\":{\"address\":3844}}", 7, "usage", "F04h is above F02h"},
        {"{\"id\":7,\"cmd\":\"get\",\"args\":{\"address\":-2}}", 7, "usage", "from 0 to 65535"},
        {"{\"id\":7,\"cmd\":\"get\",\"args\":{\"address\":\"100h\"}}", 7, "usage", "whole number"},
        {"{\"id\":7,\"cmd\":\"get\",\"args\":{\"address\":256.0}}", 7, "usage", "whole number"},
        {"{\"id\":7,\"cmd\":\"get\",\"args\":{\"address\":1e30}}", 7, "usage", "whole number"},
        {"{\"id\":7,\"cmd\":\"get\",\"args\":{\"address\":18446744073709551615}}", 7, "usage", "from 0 to"},
        {"{\"id\":7,\"cmd\":\"get\",\"args\":{\"address\":256,\"register\":\"SSR\"}}", 7, "usage", "not both"},
        {"{\"id\":7,\"cmd\":\"get\",\"args\":{\"register\":\"XYZ\"}}", 7, "usage", "no register is called 'XYZ'"},
        {"{\"id\":7,\"cmd\":\"get\",\"args\":{\"area\":\"dx\"}}", 7, "usage", "no area is called 'dx'"},
        {"{\"id\":7,\"cmd\":\"get\",\"args\":{\"area\":\"di\",\"count\":2}}", 7, "usage", "area takes no"},
        {"{\"id\":7,\"cmd\":\"get\",\"args\":{\"address\":0,\"count\":0}}", 7, "usage", "from 1 to 1024"},
        {"{\"id\":7,\"cmd\":\"get\",\"args\":{\"address\":0,\"count\":1025}}", 7, "usage", "from 1 to 1024"},
        {"{\"id\":7,\"cmd\":\"get\",\"args\":{\"address\":3840,\"count\":3}}", 7, "usage", "pass F02h"},
        {"{\"id\":7,\"cmd\":\"set\",\"args\":{\"address\":128}}", 7, "usage", "give value or words"},
        {"{\"id\":7,\"cmd\":\"set\",\"args\":{\"address\":128,\"value\":1,\"words\":[1]}}", 7, "usage",
         "give value or words"},
        {"{\"id\":7,\"cmd\":\"set\",\"args\":{\"address\":128,\"value\":65536}}", 7, "usage", "-32768 to 65535"},
        {"{\"id\":7,\"cmd\":\"set\",\"args\":{\"address\":128,\"words\":[]}}", 7, "usage", "list of 1 to 1024"},
        {"{\"id\":7,\"cmd\":\"set\",\"args\":{\"address\":128,\"words\":[1,\"2\"]}}", 7, "usage", "words[1]"},
        {"{\"id\":7,\"cmd\":\"set\",\"args\":{\"address\":3842,\"words\":[1,2]}}", 7, "usage", "pass F02h"},
        {"{\"id\":7,\"cmd\":\"watch.add\",\"args\":{\"address\":2048}}", 7, "usage", "below 800h"},
        {"{\"id\":7,\"cmd\":\"watch.add\",\"args\":{\"address\":256,\"format\":\"octal\"}}", 7, "usage",
         "not 'octal'"},
        {"{\"id\":7,\"cmd\":\"watch.add\",\"args\":{\"address\":256,\"label\":\"\"}}", 7, "usage",
         "label must not be empty"},
        {"{\"id\":7,\"cmd\":\"watch.remove\",\"args\":{\"address\":256}}", 7, "usage", "is not watched"},
        {"{\"id\":7,\"cmd\":\"trigger.arm\",\"args\":{\"address\":256}}", 7, "usage", "missing argument condition"},
        {"{\"id\":7,\"cmd\":\"trigger.arm\",\"args\":{\"address\":256,\"condition\":\"above\"}}", 7, "usage",
         "not 'above'"},
        {"{\"id\":7,\"cmd\":\"trigger.arm\",\"args\":{\"address\":256,\"condition\":\"rises-above\"}}", 7, "usage",
         "needs level"},
        {"{\"id\":7,\"cmd\":\"trigger.arm\",\"args\":{\"address\":256,\"condition\":\"changes\",\"level\":3}}", 7,
         "usage", "level does not go with changes"},
        {"{\"id\":7,\"cmd\":\"trigger.arm\",\"args\":{\"address\":256,\"condition\":\"equals\",\"mask\":3}}", 7,
         "usage", "equals needs value"},
        {"{\"id\":7,\"cmd\":\"trigger.arm\",\"args\":{\"address\":256,\"condition\":\"changes\",\"mode\":\"x\"}}", 7,
         "usage", "single or normal"},
        {"{\"id\":7,\"cmd\":\"record.start\",\"args\":{}}", 7, "usage", "missing argument file"},
        {"{\"id\":7,\"cmd\":\"record.start\",\"args\":{\"file\":\"rec.csv\"}}", 7, "usage", "absolute path"},
        {"{\"id\":7,\"cmd\":\"record.start\",\"args\":{\"file\":\"/r.csv\",\"format\":\"xml\"}}", 7, "usage",
         "csv or jsonl"},
        {"{\"id\":7,\"cmd\":\"record.start\",\"args\":{\"file\":\"/r.csv\",\"area\":\"di\",\"register\":\"SSR\"}}",
         7, "usage", "not both"},
        {"{\"id\":7,\"cmd\":\"record.stop\"}", 7, "refused", "no recording"},
        {"{\"id\":7,\"cmd\":\"subscribe\",\"args\":{\"events\":\"watch\"}}", 7, "usage", "must be a list"},
        {"{\"id\":7,\"cmd\":\"subscribe\",\"args\":{\"events\":[\"watch\",\"poll\"]}}", 7, "usage", "not \"poll\""},
    };
    // Each case gets a fresh editor, and no refused request may write a word.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        FakeEditor editor;
        json a = answer(editor, c.line);
        EXPECT_EQ(a["id"], c.id);
        EXPECT_EQ(a["ok"], false);
        EXPECT_EQ(a["error"]["code"], c.code);
        EXPECT_NE(a["error"]["message"].get<std::string>().find(c.words), std::string::npos) << a.dump();
        EXPECT_TRUE(editor.writes.empty());
    }
}

// The second subscribe names one known and one unknown event. Its valid "watch" must not be
// applied, and the earlier "link" must stay.
TEST(EditorRequests, AFailedSubscribeChangesNothing) {
    FakeEditor editor;
    Session session;
    answer(editor, session, R"({"cmd":"subscribe","args":{"events":["link"]}})");
    answer(editor, session, R"({"cmd":"subscribe","args":{"events":["watch","bogus"]}})");
    EXPECT_TRUE(session.link_events);
    EXPECT_FALSE(session.watch_events);
}

// ---- reads: from the poll below 800h, from the board from 800h on

TEST(EditorRequests, ReadsBelow800hComeFromThePollAndTheRestFromTheBoard) {
    // board_reads lists the start address of each read that went to the board; empty means the
    // poll answered all of it.
    struct Case {
        const char* line;
        json result;
        std::vector<std::uint16_t> board_reads;
    };
    // Cases: 256 answers the cache's 0xCAC8. "ccr1" in lower case resolves to 590h. 2560 is A00h,
    // so it is read from the board with age 0. Four words from 2044 span 7FCh to 802h: the board
    // is read from 800h, but the answer still reports the poll. Eleven words from 1408 (580h) are
    // answered with area "regs". One word gives value; more give words and area.
    const Case cases[] = {
        {R"({"cmd":"get","args":{"address":256}})",
         {{"address", 256}, {"value", 0xCAC8}, {"age_ms", 12}, {"source", "poll"}}, {}},
        {R"({"cmd":"get","args":{"address":0}})", {{"address", 0}, {"value", 0}, {"age_ms", 12}, {"source", "poll"}},
         {}},
        {R"({"cmd":"get","args":{"register":"ccr1"}})",
         {{"address", 0x590}, {"value", 0x590 / 2}, {"age_ms", 12}, {"source", "poll"}}, {}},
        {R"({"cmd":"get","args":{"address":2560}})",
         {{"address", 2560}, {"value", 1280}, {"age_ms", 0}, {"source", "board"}}, {2560}},
        {R"({"cmd":"get","args":{"address":2560,"count":2}})",
         {{"address", 2560}, {"area", nullptr}, {"words", {1280, 1281}}, {"age_ms", 0}, {"source", "board"}},
         {2560}},
        {R"({"cmd":"get","args":{"address":2044,"count":4}})",
         {{"address", 2044}, {"area", nullptr}, {"words", {1022, 1023, 1024, 1025}}, {"age_ms", 12},
          {"source", "poll"}},
         {2048}},
        {R"({"cmd":"get","args":{"address":1408,"count":11}})",
         {{"address", 1408},
          {"area", "regs"},
          {"words", {704, 705, 706, 707, 708, 709, 710, 711, 712, 713, 714}},
          {"age_ms", 12},
          {"source", "poll"}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        FakeEditor editor;
        json a = answer(editor, c.line);
        EXPECT_EQ(a["ok"], true) << a.dump();
        EXPECT_EQ(a["id"], nullptr);
        EXPECT_EQ(a["result"], c.result);
        EXPECT_EQ(editor.board_reads, c.board_reads);
    }
    FakeEditor editor;
    // The area name "CTL" is answered as "control" with its 64 words, and a string id is echoed as
    // given.
    json area = answer(editor, R"({"id":"a","cmd":"get","args":{"area":"CTL"}})");
    EXPECT_EQ(area["id"], "a");
    EXPECT_EQ(area["result"]["area"], "control");
    EXPECT_EQ(area["result"]["words"].size(), 64u);
    // With the link silent, a board read is refused, but a word below 800h still comes from the
    // poll.
    editor.board.link = Link::Silent;
    json silent = answer(editor, R"({"id":2,"cmd":"get","args":{"address":2560}})");
    EXPECT_EQ(silent["error"]["code"], "refused");
    EXPECT_EQ(answer(editor, R"({"id":2,"cmd":"get","args":{"address":256}})")["result"]["source"], "poll")
        << "the poll's words are answered while the link is down";
    editor.board.link = Link::Live;
    // A board read that fails, rather than being refused, is answered with code "failure".
    editor.read_fails = true;
    json failed = answer(editor, R"({"id":2,"cmd":"get","args":{"address":2560}})");
    EXPECT_EQ(failed["error"]["code"], "failure");
}

// ---- writes obey the keyboard's rules

TEST(EditorRequests, WritesObeyTheKeyboardsRules) {
    // code is the expected error code, or null for a write that succeeds. writes lists the byte
    // addresses the fake must have written.
    struct Case {
        const char* what;
        Link link;
        bool running;
        const char* line;
        const char* code;  // nullptr: written
        const char* words;
        std::vector<std::uint16_t> writes;
    };
    // Cases: Di is 100h to 17Eh and is protected while the network runs, as is C7's last word at
    // 4FEh. Three words from 252 (FCh) would reach 100h, so the whole block is refused and nothing
    // is written. DRC at 500h may be written while running. A silent link or a gone board refuses
    // any write.
    const Case cases[] = {
        {"a Do word", Link::Live, false, R"({"cmd":"set","args":{"address":128,"value":4660}})", nullptr, "", {128}},
        {"a register by name", Link::Live, true, R"({"cmd":"set","args":{"register":"SCR","value":1}})", nullptr, "",
         {0x580}},
        {"Di while stopped", Link::Live, false, R"({"cmd":"set","args":{"address":256,"value":-1}})", nullptr, "",
         {256}},
        {"Di while running", Link::Live, true, R"({"cmd":"set","args":{"address":266,"value":1}})", "refused",
         "Di 05h (10Ah) is write-protected while the network runs", {}},
        {"C7's last word while running", Link::Live, true, R"({"cmd":"set","args":{"address":1278,"value":1}})",
         "refused", "C7 3Fh (4FEh)", {}},
        {"a block reaching into Di while running", Link::Live, true,
         R"({"cmd":"set","args":{"address":252,"words":[1,2,3]}})", "refused", "Di 00h (100h)", {}},
        {"DRC while running", Link::Live, true, R"({"cmd":"set","args":{"address":1280,"words":[1,2]}})", nullptr,
         "", {1280, 1282}},
        {"link silent", Link::Silent, false, R"({"cmd":"set","args":{"address":128,"value":1}})", "refused",
         "does not answer", {}},
        {"no board", Link::Gone, false, R"({"cmd":"set","args":{"address":128,"value":1}})", "refused",
         "no board", {}},
    };
    // count in a successful answer is the number of words written.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeEditor editor;
        editor.board.link = c.link;
        editor.board.network_running = c.running;
        json a = answer(editor, c.line);
        if (c.code == nullptr) {
            EXPECT_EQ(a["ok"], true) << a.dump();
            EXPECT_EQ(a["result"]["count"], c.writes.size());
        } else {
            EXPECT_EQ(a["error"]["code"], c.code);
            EXPECT_NE(a["error"]["message"].get<std::string>().find(c.words), std::string::npos) << a.dump();
        }
        EXPECT_EQ(editor.writes, c.writes);
    }
    FakeEditor editor;
    // The value -1 is stored as FFFFh. chip[128] is byte address 256.
    answer(editor, R"({"cmd":"set","args":{"address":256,"value":-1}})");
    EXPECT_EQ(editor.chip[128], 0xFFFF) << "-1 is FFFFh";
    // Writing three words from 80h: 80h and 82h are written, then 84h is not confirmed. The answer
    // is a failure, and the writes made before it stay.
    editor.unconfirmed = 0x84;
    json a = answer(editor, R"({"cmd":"set","args":{"address":128,"words":[1,2,3]}})");
    EXPECT_EQ(a["error"]["code"], "failure");
    EXPECT_EQ(editor.writes.back(), 0x82) << "the words before the unconfirmed one were written";
}

// ---- the other commands

TEST(EditorRequests, EachCommandAnswersInTheDocumentedShape) {
    // One session for the whole test, so subscriptions build up across the subscribe requests at
    // the end.
    FakeEditor editor;
    Session session;
    auto ok = [&](const std::string& line) {
        json a = answer(editor, session, line);
        EXPECT_EQ(a["ok"], true) << line << " -> " << a.dump();
        return a["result"];
    };
    // info reports network "STOP" from network_running false and the api version 1 next to the
    // board's versions.
    EXPECT_EQ(ok(R"({"cmd":"info"})"),
              json::parse(R"({"board":0,"serial":"ZEB6100000","link":"live","network":"STOP","period":50,
                             "versions":{"editor":"2.0.0","wrapper":"1.2","api":1}})"));
    // A missing serial becomes null. A silent link and a running network show as "silent" and
    // "RUN", and "args":null is taken like no args.
    editor.board.serial.reset();
    editor.board.link = Link::Silent;
    editor.board.network_running = true;
    json info = ok(R"({"cmd":"info","args":null})");
    EXPECT_EQ(info["serial"], nullptr);
    EXPECT_EQ(info["link"], "silent");
    EXPECT_EQ(info["network"], "RUN");

    // Each of the 15 listed commands is sent with an unknown argument zz. The reply must be
    // "unknown argument" rather than "unknown command", which shows the dispatcher knows every
    // name in the list.
    const json commands = ok(R"({"cmd":"commands"})")["commands"];
    EXPECT_EQ(commands.size(), 15u);
    for (const json& c : commands) {
        // Every listed command is known (answers anything but "unknown command").
        json a = answer(editor, json{{"cmd", c["cmd"]}, {"args", {{"zz", 1}}}}.dump());
        EXPECT_NE(a["error"]["message"].get<std::string>().find("unknown argument 'zz'"), std::string::npos);
    }

    // snapshot reads the poll: three blocks, of which the Di block starts with the cache-only word
    // 0xCAC8 and the third starts at 500h.
    json snap = ok(R"({"cmd":"snapshot"})");
    EXPECT_EQ(snap["from"], "poll");
    EXPECT_EQ(snap["age_ms"], 12);
    ASSERT_EQ(snap["blocks"].size(), 3u);
    EXPECT_EQ(snap["blocks"][0]["area"], "control");
    EXPECT_EQ(snap["blocks"][1]["area"], "di");
    EXPECT_EQ(snap["blocks"][1]["words"][0], 0xCAC8);
    EXPECT_EQ(snap["blocks"][2]["address"], 0x500);

    // The watch.add answer holds only address and label, even when a format is given.
    EXPECT_EQ(ok(R"({"cmd":"watch.add","args":{"address":256,"label":"in","format":"signed"}})"),
              json::parse(R"({"address":256,"label":"in"})"));
    ok(R"({"cmd":"watch.add","args":{"register":"SSR"}})");
    // The value is set on the first row only, so watch.list shows 5 for it and null for the row
    // that has no value yet.
    editor.rows[0].value = 5;
    EXPECT_EQ(ok(R"({"cmd":"watch.list"})"),
              json::parse(R"({"watch":[{"address":256,"label":"in","format":"signed","value":5},
                                       {"address":1410,"label":"Di 00h","format":"hex","value":null}]})"));
    EXPECT_EQ(ok(R"({"cmd":"watch.remove","args":{"address":256}})"), json::parse(R"({"address":256})"));
    EXPECT_EQ(editor.rows.size(), 1u);

    // The value -1 arrives as FFFFh, the mask 255 as FFh, and mode "normal" clears single.
    EXPECT_EQ(ok(R"({"cmd":"trigger.arm","args":{"address":256,"condition":"equals","value":-1,"mask":255,
                                                  "mode":"normal"}})"),
              json::parse(R"({"state":"armed"})"));
    ASSERT_TRUE(editor.armed);
    EXPECT_EQ(editor.armed->condition, TriggerCondition::Equals);
    EXPECT_EQ(editor.armed->value, 0xFFFF);
    EXPECT_EQ(editor.armed->mask, 0xFF);
    EXPECT_FALSE(editor.armed->single);
    // level keeps its sign (-5), and with no mode the trigger is single.
    ok(R"({"cmd":"trigger.arm","args":{"register":"SSR","condition":"falls-below","level":-5}})");
    EXPECT_EQ(editor.armed->level, -5);
    EXPECT_TRUE(editor.armed->single);
    EXPECT_EQ(ok(R"({"cmd":"trigger.state"})"), json::parse(R"({"state":"armed","fired":3})"));
    EXPECT_EQ(ok(R"({"cmd":"trigger.disarm"})"), json::parse(R"({"state":"off"})"));

    // With only a file, the recording takes Di: 64 words from 100h.
    EXPECT_EQ(ok(R"({"cmd":"record.start","args":{"file":"/w/r.csv"}})"),
              json::parse(R"({"file":"/w/r.csv","area":"di","register":null,"from":"poll"})"));
    EXPECT_EQ(editor.recording->address, 0x100);
    EXPECT_EQ(editor.recording->words, 64u);
    // A second start while recording is refused by the backend and answered with code "refused".
    json again = answer(editor, session, R"({"cmd":"record.start","args":{"file":"/w/s.csv"}})");
    EXPECT_EQ(again["error"]["code"], "refused");
    EXPECT_EQ(ok(R"({"cmd":"record.stop"})"), json::parse(R"({"file":"/w/r.csv","count":42})"));
    // "bcr" in lower case is answered as "BCR", recorded as one word in JSON lines, with area
    // null.
    EXPECT_EQ(ok(R"({"cmd":"record.start","args":{"file":"/w/r.jsonl","format":"jsonl","register":"bcr"}})"),
              json::parse(R"({"file":"/w/r.jsonl","area":null,"register":"BCR","from":"poll"})"));
    EXPECT_TRUE(editor.recording->jsonl);
    EXPECT_EQ(editor.recording->words, 1u);

    // Each subscribe answers the session's whole set of events, so the second answer lists both
    // events.
    EXPECT_EQ(ok(R"({"cmd":"subscribe","args":{"events":["link"]}})"), json::parse(R"({"events":["link"]})"));
    EXPECT_EQ(ok(R"({"cmd":"subscribe","args":{"events":["watch"]}})"),
              json::parse(R"({"events":["watch","link"]})"));
    EXPECT_TRUE(session.watch_events && session.link_events);
    // unsubscribe without args clears every event.
    EXPECT_EQ(ok(R"({"cmd":"unsubscribe"})"), json::parse(R"({"events":[]})"));
    EXPECT_FALSE(session.watch_events || session.link_events);
}

// Events carry neither id nor ok. Values are plain numbers, so 0x80 appears as 128.
TEST(EditorEvents, AreSingleLinesWithoutId) {
    const WatchValue values[] = {{256, 5}, {1410, 0x80}};
    const json w = json::parse(watch_event(12.5, "2026-12-14T04:15:50.123456Z", values));
    EXPECT_EQ(w, json::parse(R"({"event":"watch","mono_s":12.5,"utc":"2026-12-14T04:15:50.123456Z",
                                 "values":[{"address":256,"value":5},{"address":1410,"value":128}]})"));
    EXPECT_EQ(json::parse(link_event(Link::Gone)), json::parse(R"({"event":"link","link":"gone"})"));
}

}  // namespace
