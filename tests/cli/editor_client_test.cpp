// zeb's reading of the editor's answers and the board's requests as its commands,
// against a scripted link: no socket, no editor.
#include <deque>
#include <functional>

#include <gtest/gtest.h>

#include "editor_client.h"
#include "error_texts.h"

using namespace zebcli;

namespace {

// Answers each request with the next scripted reply; keeps the requests.
class ScriptedLink final : public EditorLink {
public:
    using Reply = std::function<EditorLine(const Json& args)>;
    // Each exchange takes the front reply; the last one is never popped and so answers every later
    // request, which lets one failing reply stand for every retry.
    std::deque<Reply> replies;
    // Each command and its arguments, recorded before a reply is looked up, so a test can count
    // retries even when exchange() throws.
    std::vector<std::pair<std::string, Json>> requests;

    const std::string& path() const override { return path_; }
    EditorLine exchange(std::string_view cmd, const Json& args) override {
        requests.emplace_back(std::string(cmd), args);
        // With no reply scripted at all, the link acts as an editor that has gone away.
        if (replies.empty()) throw EditorGone("no more replies");
        // Copied before the pop so the reply stays alive while it runs.
        const Reply next = replies.front();
        if (replies.size() > 1) replies.pop_front();  // the last reply repeats
        return next(args);
    }

private:
    std::string path_ = "/run/test/editor.sock";
};

// An accepted answer carrying `result`.
EditorLine ok(Json result) {
    EditorLine line;
    line.kind = EditorLine::Kind::Answer;
    line.ok = true;
    line.result = std::move(result);
    return line;
}

// A refused answer with the given code and a message built from it, such as "said failure"; ok is
// not set here.
EditorLine error(std::string code) {
    EditorLine line;
    line.kind = EditorLine::Kind::Answer;
    line.code = std::move(code);
    line.message = "said " + line.code;
    return line;
}

// The board owns the link; `link` is a raw pointer that stays valid only while `board` lives.
struct Fixture : ::testing::Test {
    ScriptedLink* link = nullptr;
    std::unique_ptr<EditorBoard> board;
    void SetUp() override {
        auto owned = std::make_unique<ScriptedLink>();
        link = owned.get();
        board = std::make_unique<EditorBoard>(std::move(owned), 0);
    }
};

}  // namespace

TEST(EditorLines, AnswersEventsAndWhatIsNeither) {
    const EditorLine answer = parse_editor_line(R"({"id":7,"ok":true,"result":{"value":5}})" "\r");
    EXPECT_EQ(answer.kind, EditorLine::Kind::Answer);
    EXPECT_EQ(answer.id, Json(7));
    EXPECT_EQ(answer.result["value"], 5);
    const EditorLine refused = parse_editor_line(R"({"id":"a","ok":false,"error":{"code":"refused","message":"no"}})");
    EXPECT_EQ(refused.kind, EditorLine::Kind::Answer);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.code, "refused");
    EXPECT_EQ(refused.message, "no");
    EXPECT_EQ(parse_editor_line(R"({"event":"link","link":"silent"})").kind, EditorLine::Kind::Event);
    // Each is Malformed: empty, not an object, no "ok", "ok" not a boolean, or a "result" that is
    // not an object.
    for (const char* neither : {"", "[1,2]", "not json", R"({"id":1})", R"({"id":1,"ok":"yes"})",
                                R"({"id":1,"ok":true,"result":[]})"})
        EXPECT_EQ(parse_editor_line(neither).kind, EditorLine::Kind::Malformed) << neither;
    // The request carries no "args" key when they are an empty object, and ends with a newline.
    EXPECT_EQ(editor_request_line(3, "info", Json::object()), "{\"id\":3,\"cmd\":\"info\"}\n");
}

// 1500 words from 10h: a first part of 1024 words, then 476 words at 10h + 2*1024 = 810h; each
// reply gives address/2 + k, so the last word is 8 + 1499.
TEST_F(Fixture, ALongBlockIsReadInPartsOfAtMost1024Words) {
    link->replies.push_back([](const Json& args) {
        Json words = Json::array();
        for (unsigned k = 0; k < args["count"].get<unsigned>(); ++k) words.push_back((args["address"].get<unsigned>() / 2 + k) & 0xFFFF);
        return ok({{"address", args["address"]}, {"words", words}, {"age_ms", 3}});
    });
    const auto words = board->read_block(0x10, 1500);
    ASSERT_EQ(words.size(), 1500u);
    EXPECT_EQ(words[1499], 8 + 1499);
    ASSERT_EQ(link->requests.size(), 2u);
    EXPECT_EQ(link->requests[1].second, (Json{{"address", 0x10 + 2048}, {"count", 476}}));
}

// A "failure" reply is retried, so the second reply's value comes through after two requests; a
// repeating failure ends in BoardError after at least kRetryAttempts requests; "refused" is not
// retried, and "usage" becomes a UsageError.
TEST_F(Fixture, UnconfirmedRequestsAreRetriedByTheRuleRefusalsAreNot) {
    link->replies = {[](const Json&) { return error("failure"); }, [](const Json&) { return ok({{"value", 9}}); }};
    EXPECT_EQ(board->read_word(0x100), 9);
    EXPECT_EQ(link->requests.size(), 2u);

    link->requests.clear();
    link->replies = {[](const Json&) { return error("failure"); }};
    EXPECT_THROW(board->write_word(0x100, 1), BoardError);
    EXPECT_GE(static_cast<int>(link->requests.size()), kRetryAttempts);

    link->requests.clear();
    link->replies = {[](const Json&) { return error("refused"); }};
    EXPECT_THROW(board->write_word(0x100, 1), BoardError);
    EXPECT_EQ(link->requests.size(), 1u);
    link->replies = {[](const Json&) { return error("usage"); }};
    EXPECT_THROW(board->read_word(0x100), UsageError);
}

// An age of 5000.5 ms is too stale to give a value, while 12.5 ms is accepted.
TEST_F(Fixture, AValueFromAStalePollIsNoValue) {
    link->replies = {[](const Json&) { return ok({{"value", 9}, {"age_ms", 5000.5}}); }};
    EXPECT_FALSE(board->try_read_word(0x100).has_value());
    link->replies = {[](const Json&) { return ok({{"value", 9}, {"age_ms", 12.5}}); }};
    EXPECT_EQ(board->try_read_word(0x100).value_or(0), 9);
}

// The blocks arrive as DRC, Control, Di and come out reordered: word 0 from Control, 64 from Di,
// 191 the last DRC word.
TEST_F(Fixture, ASnapshotIsControlDiAndDrcInThatOrder) {
    const auto block = [](const char* area, int address, std::uint16_t fill) {
        return Json{{"area", area}, {"address", address}, {"words", Json(std::vector<std::uint16_t>(64, fill))}};
    };
    Json blocks = Json::array({block("drc", 0x500, 3), block("control", 0, 1), block("di", 0x100, 2)});
    link->replies = {[&](const Json&) { return ok({{"age_ms", 10}, {"blocks", blocks}}); }};
    const auto words = board->snapshot(std::chrono::milliseconds(1000));
    ASSERT_TRUE(words);
    EXPECT_EQ((*words)[0], 1);
    EXPECT_EQ((*words)[64], 2);
    EXPECT_EQ((*words)[191], 3);
    EXPECT_FALSE(board->snapshot(std::chrono::milliseconds(5)).has_value());  // older than asked for
    blocks.erase(blocks.begin());
    // Without the DRC block the snapshot is incomplete, which is an error rather than no value.
    EXPECT_THROW(board->snapshot(std::chrono::milliseconds(1000)), BoardError);
}
