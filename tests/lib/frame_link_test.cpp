// The link engine fed byte by byte: request frames, judging of responses, the
// receive ring and the snapshot double buffer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "frame_link.h"

namespace zeb {
namespace {

using Bytes = std::vector<uint8_t>;

struct LinkFixture {
    std::vector<Bytes> sent;
    std::vector<uint8_t> notified;
    // The board: given each frame as it is sent, gives what arrives during the wait.
    std::function<Bytes(const Bytes&)> board;
    FrameLink link{[this](std::span<const uint8_t> frame) {
                       sent.emplace_back(frame.begin(), frame.end());
                       if (!board) return;
                       const Bytes answer = board(sent.back());
                       if (!answer.empty()) link.feed(answer);
                   },
                   [this](uint8_t command) { notified.push_back(command); }};

    void feed(const Bytes& bytes) { link.feed(bytes); }
    // Posts `request` and sends a request frame of its command, as a call does.
    void send_for(PendingRequest& request) {
        link.post(request);
        const uint8_t two_bytes[2] = {};
        switch (request.expected_command) {
            case kReadWord: link.read_word(0); break;
            case kWriteWord: link.write_word(0, 0); break;
            case kReadBlock: link.read_block(0, 4); break;
            case kWriteBlock: link.write_block(0, two_bytes); break;
            case kStartAutoTrans: link.start_auto_trans(100); break;
            default: link.stop_auto_trans(); break;
        }
    }
};

Bytes frame(uint8_t command, const Bytes& payload) {
    Bytes out{0x02, command, static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size())};
    out.insert(out.end(), payload.begin(), payload.end());
    out.push_back(0x03);
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// ---- Request frames -------------------------------------------------------

struct BuildCase {
    const char* name;
    std::function<bool(FrameLink&)> build;
    std::optional<Bytes> expected;  // nullopt: refused, nothing sent
};

TEST(FrameLinkBuild, RequestFramesAndRefusals) {
    const uint8_t block_data[] = {0x22, 0x11, 0x44, 0x33};
    static uint8_t big[2050];
    const std::vector<BuildCase> cases = {
        {"read word 0x100", [](FrameLink& l) { return l.read_word(0x0100); }, Bytes{2, 0x01, 0, 2, 0x01, 0x00, 3}},
        {"read word 0xF02", [](FrameLink& l) { return l.read_word(0xF02); }, Bytes{2, 0x01, 0, 2, 0x0F, 0x02, 3}},
        {"read word odd", [](FrameLink& l) { return l.read_word(0x101); }, std::nullopt},
        {"read word 0xF04", [](FrameLink& l) { return l.read_word(0xF04); }, std::nullopt},
        {"write word", [](FrameLink& l) { return l.write_word(0x0F02, 0x1234); },
         Bytes{2, 0x11, 0, 4, 0x0F, 0x02, 0x12, 0x34, 3}},
        {"write word odd", [](FrameLink& l) { return l.write_word(3, 1); }, std::nullopt},
        {"read block", [](FrameLink& l) { return l.read_block(0x0010, 4); }, Bytes{2, 0x21, 0, 4, 0, 0x10, 0, 4, 3}},
        {"read block whole cache", [](FrameLink& l) { return l.read_block(0, 2048); },
         Bytes{2, 0x21, 0, 4, 0, 0, 0x08, 0x00, 3}},
        {"read block zero", [](FrameLink& l) { return l.read_block(0, 0); }, std::nullopt},
        {"read block past 0x800", [](FrameLink& l) { return l.read_block(2, 2048); }, std::nullopt},
        {"write block", [&](FrameLink& l) { return l.write_block(0x0010, block_data); },
         Bytes{2, 0x22, 0, 8, 0, 0x10, 0, 4, 0x22, 0x11, 0x44, 0x33, 3}},
        {"write block too long", [](FrameLink& l) { return l.write_block(0, big); }, std::nullopt},
        {"start 100", [](FrameLink& l) { return l.start_auto_trans(100); }, Bytes{2, 0xB0, 0, 2, 0, 0x64, 3}},
        {"start 7", [](FrameLink& l) { return l.start_auto_trans(7); }, std::nullopt},
        {"start 801", [](FrameLink& l) { return l.start_auto_trans(801); }, std::nullopt},
        {"stop", [](FrameLink& l) { return l.stop_auto_trans(); }, Bytes{2, 0xC0, 0, 0, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkFixture f;
        EXPECT_EQ(c.build(f.link), c.expected.has_value());
        if (c.expected) {
            ASSERT_EQ(f.sent.size(), 1u);
            EXPECT_EQ(f.sent[0], *c.expected);
        } else {
            EXPECT_TRUE(f.sent.empty());
        }
    }
}

// How long the answer to each request is when the board carries it out: a caller
// waits for that many bytes at most before it looks at what came.
TEST(FrameLinkBuild, FullAnswerLengthOfEachRequest) {
    const uint8_t two_bytes[2] = {};
    const std::vector<std::pair<std::function<bool(FrameLink&)>, uint16_t>> cases = {
        {[](FrameLink& l) { return l.read_word(0x0F02); }, 8},
        {[](FrameLink& l) { return l.read_block(0x0010, 4); }, 10},
        {[](FrameLink& l) { return l.read_block(0, 2048); }, 2054},
        {[](FrameLink& l) { return l.write_word(0, 1); }, 6},
        {[&](FrameLink& l) { return l.write_block(0, two_bytes); }, 6},
        {[](FrameLink& l) { return l.start_auto_trans(100); }, 6},
        {[](FrameLink& l) { return l.stop_auto_trans(); }, 6},
    };
    for (const auto& [build, answer_bytes] : cases) {
        LinkFixture f;
        ASSERT_TRUE(build(f.link));
        ASSERT_EQ(f.sent.size(), 1u);
        EXPECT_EQ(full_answer_bytes(f.sent[0]), answer_bytes) << int{f.sent[0][1]};
    }
    // Frames the link never sends ask for no more than a refusal.
    EXPECT_EQ(full_answer_bytes(Bytes{2, 0x21, 0, 4, 0, 0}), 6);                 // cut short
    EXPECT_EQ(full_answer_bytes(Bytes{2, 0x21, 0, 4, 0, 0, 0xFF, 0xFF, 3}), 6);  // count past a block
    EXPECT_EQ(full_answer_bytes(Bytes{}), 6);
}

// ---- Judging responses ------------------------------------------------------

struct JudgeCase {
    const char* name;
    uint8_t expected_command;  // what the pending call asked
    uint16_t capacity;         // destination bytes (0: no destination)
    Bytes response;
    bool complete;  // flag raised (notify called)
    bool recorded;
    ResponseRecord record;
    Bytes stored;  // what must be in the destination afterwards (starts as 0xEE)
};

TEST(FrameLinkJudge, ResponsesByCommandStatusAndLength) {
    const Bytes untouched2{0xEE, 0xEE};
    const Bytes untouched4{0xEE, 0xEE, 0xEE, 0xEE};
    const std::vector<JudgeCase> cases = {
        {"word answer", 0x01, 2, frame(0x01, {0x01, 0xAB, 0xCD}), true, true, {0x01, 1, 2}, Bytes{0xCD, 0xAB}},
        {"word refusal", 0x01, 2, frame(0x01, {0x05}), true, true, {0x01, 5, 0}, untouched2},
        {"word three bytes", 0x01, 2, frame(0x01, {0x01, 1, 2, 3}), false, true, {0x01, 1, 3}, untouched2},
        {"word refusal with data", 0x01, 2, frame(0x01, {0x05, 1}), false, true, {0x01, 5, 1}, untouched2},
        {"write ack", 0x11, 0, frame(0x11, {0x01}), true, true, {0x11, 1, 0}, {}},
        {"write ack with data", 0x11, 0, frame(0x11, {0x01, 0}), false, true, {0x11, 1, 1}, {}},
        {"block write ack", 0x22, 0, frame(0x22, {0x07}), true, true, {0x22, 7, 0}, {}},
        {"block answer", 0x21, 4, frame(0x21, {0x01, 1, 2, 3, 4}), true, true, {0x21, 1, 4}, Bytes{1, 2, 3, 4}},
        // Data reaches the buffer only from an answer of the length asked for.
        {"block shorter", 0x21, 4, frame(0x21, {0x01, 9, 8}), true, true, {0x21, 1, 2}, untouched4},
        {"block longer than buffer", 0x21, 4, frame(0x21, {0x01, 1, 2, 3, 4, 5, 6}), true, true, {0x21, 1, 6},
         untouched4},
        {"block no data", 0x21, 4, frame(0x21, {0x01}), false, true, {0x21, 1, 0}, untouched4},
        {"block refusal", 0x21, 4, frame(0x21, {0x04}), true, true, {0x21, 4, 0}, untouched4},
        // An answer of another command answers nobody's request: nothing is recorded.
        {"word answer to a block call", 0x21, 4, frame(0x01, {0x01, 0xAB, 0xCD}), false, false, {}, untouched4},
        {"block answer to a word call", 0x01, 2, frame(0x21, {0x01, 0xAB, 0xCD}), false, false, {}, untouched2},
        {"start ack", 0xB0, 0, frame(0xB0, {0x01}), true, true, {0xB0, 1, 0}, {}},
        {"stop refusal", 0xC0, 0, frame(0xC0, {0x09}), true, true, {0xC0, 9, 0}, {}},
        {"code 02 never completes", 0x01, 2, frame(0x02, {0x01}), false, false, {}, untouched2},
        {"code 12 never completes", 0x11, 0, frame(0x12, {0x01}), false, false, {}, {}},
        {"unknown code 33", 0x01, 2, frame(0x33, {0x01, 0xAB, 0xCD}), false, false, {}, untouched2},
        {"empty payload", 0x11, 0, frame(0x11, {}), false, true, {0x11, 0x03, 0xFFFF}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkFixture f;
        Bytes destination(c.capacity, 0xEE);
        PendingRequest request(c.expected_command, c.capacity ? destination.data() : nullptr, c.capacity);
        f.send_for(request);
        f.feed(c.response);
        f.link.withdraw(request);
        EXPECT_EQ(!f.notified.empty(), c.complete);
        if (c.recorded) {
            EXPECT_EQ(request.record.command, c.record.command);
            EXPECT_EQ(request.record.status, c.record.status);
            EXPECT_EQ(request.record.data_length, c.record.data_length);
        } else {
            EXPECT_EQ(request.record.status, kStatusNoAnswer);
        }
        if (c.capacity) {
            Bytes expected_stored = c.stored;
            if (c.expected_command == 0x01 && c.stored.size() == 2 && c.stored != untouched2) {
                // A word is stored as a host-order 16-bit value.
                const uint16_t word = static_cast<uint16_t>(c.stored[1] << 8 | c.stored[0]);
                std::memcpy(expected_stored.data(), &word, 2);
            }
            EXPECT_EQ(destination, expected_stored);
        }
        EXPECT_TRUE(f.link.ring().empty());
    }
}

TEST(FrameLinkJudge, OnlyTheFirstOfTwoResponsesFindsTheRecord) {
    LinkFixture f;
    uint16_t value = 0;
    PendingRequest request(0x01, &value, 2);
    f.send_for(request);
    f.feed(concat({frame(0x01, {0x01, 0x12, 0x34}), frame(0x01, {0x01, 0x56, 0x78})}));
    f.link.withdraw(request);
    EXPECT_EQ(value, 0x1234);
    EXPECT_EQ(f.notified, (std::vector<uint8_t>{0x01}));  // the second finds nobody waiting
    EXPECT_TRUE(f.link.ring().empty());  // both were taken apart in one feed
}

// ---- Matching answers to requests -------------------------------------------

// A block answer (status 1) of `bytes` data bytes, each `fill`.
Bytes block_answer(uint16_t bytes, uint8_t fill = 0x5A) {
    Bytes payload{0x01};
    payload.resize(1 + bytes, fill);
    return frame(0x21, payload);
}

bool is_resync(const Bytes& sent) { return sent.size() == 9 && sent[1] == 0x21 && sent[4] == 0 && sent[5] == 0; }
uint16_t block_bytes(const Bytes& sent) { return static_cast<uint16_t>(sent[6] << 8 | sent[7]); }

// One call of each kind, with the answers the board gives it.
struct Call {
    const char* name;
    uint8_t command;
    uint16_t capacity;  // destination bytes
    std::function<void(FrameLink&)> send;
    std::function<Bytes(uint8_t tag)> answer;  // the board's answer; `tag` marks read data
};

std::vector<Call> call_kinds() {
    static const uint8_t data[8] = {};
    return {
        {"read word", kReadWord, 2, [](FrameLink& l) { l.read_word(0x100); },
         [](uint8_t tag) { return frame(0x01, {0x01, tag, tag}); }},
        {"write word", kWriteWord, 0, [](FrameLink& l) { l.write_word(0x100, 7); },
         [](uint8_t) { return frame(0x11, {0x01}); }},
        {"read block", kReadBlock, 8, [](FrameLink& l) { l.read_block(0x100, 8); },
         [](uint8_t tag) { return block_answer(8, tag); }},
        // The smallest count there is: the resync must pick another.
        {"read block of 2", kReadBlock, 2, [](FrameLink& l) { l.read_block(0x100, 2); },
         [](uint8_t tag) { return block_answer(2, tag); }},
        {"write block", kWriteBlock, 0, [](FrameLink& l) { l.write_block(0x100, data); },
         [](uint8_t) { return frame(0x22, {0x01}); }},
    };
}

struct Outcome {
    ResponseRecord record;
    Bytes destination;
};

Outcome run_call(LinkFixture& f, const Call& call) {
    Outcome out{{}, Bytes(call.capacity, 0xEE)};
    PendingRequest request(call.command, call.capacity ? out.destination.data() : nullptr, call.capacity);
    f.link.post(request);
    call.send(f.link);
    f.link.withdraw(request);
    out.record = request.record;
    return out;
}

TEST(FrameLinkMatch, AnswerNobodyAskedForChangesNothing) {
    LinkFixture f;
    f.feed(frame(0x11, {0x01}));
    EXPECT_TRUE(f.notified.empty());
    uint16_t value = 0;
    PendingRequest request(kReadWord, &value, 2);
    f.send_for(request);
    f.feed(frame(0x01, {0x01, 0x33, 0x33}));
    f.link.withdraw(request);
    EXPECT_EQ(value, 0x3333);
}

TEST(FrameLinkResync, CallsThatGetTheirAnswersSendNothingElse) {
    LinkFixture f;
    uint8_t tag = 1;
    for (const Call& call : call_kinds()) {
        SCOPED_TRACE(call.name);
        f.board = [&](const Bytes&) { return call.answer(tag); };
        const Outcome out = run_call(f, call);
        EXPECT_EQ(out.record.status, kStatusDone);
        if (call.capacity) {
            EXPECT_EQ(out.destination, Bytes(call.capacity, tag));
        }
        ++tag;
    }
    EXPECT_EQ(f.sent.size(), call_kinds().size());
    EXPECT_TRUE(f.link.in_step());
}

// A call whose answer comes late, then at once a call of the same kind: the late
// answer arrives during the resync and is dropped with everything before the
// resync's answer; the second call is confirmed only by its own answer.
TEST(FrameLinkResync, LateAnswerIsNeverTakenForTheNextCallsAnswer) {
    for (const Call& call : call_kinds()) {
        SCOPED_TRACE(call.name);
        LinkFixture f;
        const Bytes late = call.answer(0x11);
        const Outcome first = run_call(f, call);  // the board keeps its answer for now
        EXPECT_EQ(first.record.status, kStatusNoAnswer);
        EXPECT_FALSE(f.link.in_step());

        f.board = [&](const Bytes& sent) {
            if (!is_resync(sent)) return call.answer(0x22);
            // Two data bytes, like an answer to a word read or a 2-byte block.
            return concat({late, frame(0x01, {0x01, 0x33, 0x33}), block_answer(block_bytes(sent), 0x44)});
        };
        const Outcome second = run_call(f, call);
        ASSERT_EQ(f.sent.size(), 3u);
        ASSERT_TRUE(is_resync(f.sent[1]));
        if (call.command == kReadBlock) {
            EXPECT_NE(block_bytes(f.sent[1]), call.capacity);
        }
        EXPECT_EQ(f.sent[2], f.sent[0]);
        EXPECT_EQ(second.record.status, kStatusDone);
        if (call.capacity) {
            EXPECT_EQ(second.destination, Bytes(call.capacity, 0x22));
            EXPECT_EQ(first.destination, Bytes(call.capacity, 0xEE));
        }
        EXPECT_TRUE(f.link.in_step());
    }
}

TEST(FrameLinkResync, UnansweredResyncFailsTheCallWithoutSendingIt) {
    const Call call = call_kinds()[3];  // a 2-byte block read
    LinkFixture f;
    run_call(f, call);  // unanswered
    const Outcome second = run_call(f, call);
    ASSERT_EQ(f.sent.size(), 2u);  // the resync only
    ASSERT_TRUE(is_resync(f.sent[1]));
    const uint16_t first_resync = block_bytes(f.sent[1]);
    EXPECT_NE(first_resync, 2);
    EXPECT_EQ(second.record.status, kStatusNoAnswer);
    EXPECT_EQ(second.destination, Bytes(2, 0xEE));
    EXPECT_FALSE(f.link.in_step());

    // Now everything comes, in order: the first call's answer, the first resync's,
    // and (during the next resync) that one's. Only the last puts the link in step.
    f.feed(call.answer(0x11));
    f.board = [&](const Bytes& sent) {
        if (!is_resync(sent)) return call.answer(0x33);
        EXPECT_NE(block_bytes(sent), first_resync);
        EXPECT_NE(block_bytes(sent), 2);
        return concat({block_answer(first_resync, 0x22), block_answer(block_bytes(sent))});
    };
    const Outcome third = run_call(f, call);
    ASSERT_EQ(f.sent.size(), 4u);
    EXPECT_EQ(third.record.status, kStatusDone);
    EXPECT_EQ(third.destination, Bytes(2, 0x33));

    // The old resync's answer alone does not do: its successor may still answer.
    LinkFixture g;
    run_call(g, call);
    run_call(g, call);
    const uint16_t old_resync = block_bytes(g.sent[1]);
    g.board = [&](const Bytes& sent) { return is_resync(sent) ? block_answer(old_resync) : call.answer(0x33); };
    EXPECT_EQ(run_call(g, call).record.status, kStatusNoAnswer);
    EXPECT_EQ(g.sent.size(), 3u);
    EXPECT_FALSE(g.link.in_step());
}

// A refusal or a malformed answer is the call's own answer (the link was in step):
// no resync follows. Losing frame boundaries does force one.
TEST(FrameLinkResync, OnlyAMissingAnswerOrLostFramingPutsTheLinkOutOfStep) {
    Bytes bad_end = frame(0x01, {0x01, 0x12, 0x34});
    bad_end.back() = 0x04;
    Bytes overflow = {0x02, 0x21, 0x1F, 0xF0};  // a frame too long for the ring
    overflow.resize(8190, 0);
    struct Case {
        const char* name;
        Bytes during_call;   // what arrives while the word read waits
        Bytes after_call;    // what arrives between the calls
        bool in_step;
    };
    const Case cases[] = {
        {"refusal", frame(0x01, {0x05}), {}, true},
        {"three data bytes", frame(0x01, {0x01, 1, 2, 3}), {}, true},
        {"stray snapshot and garbage first", concat({Bytes{0x41}, frame(0xA0, Bytes(384, 0x02)),
                                                     frame(0x01, {0x01, 1, 2})}), {}, true},
        {"nothing", {}, {}, false},
        {"wrong end byte", bad_end, {}, false},
        {"ring overflow after the answer", frame(0x01, {0x01, 1, 2}), overflow, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkFixture f;
        f.board = [&](const Bytes&) { return c.during_call; };
        run_call(f, call_kinds()[0]);
        if (!c.after_call.empty()) {
            f.feed(Bytes(c.after_call.begin(), c.after_call.begin() + 4096));
            f.feed(Bytes(c.after_call.begin() + 4096, c.after_call.end()));
        }
        EXPECT_EQ(f.link.in_step(), c.in_step);
        f.board = [&](const Bytes& sent) {
            return is_resync(sent) ? block_answer(block_bytes(sent)) : frame(0x01, {0x01, 0xAB, 0xCD});
        };
        const Outcome next = run_call(f, call_kinds()[0]);
        EXPECT_EQ(next.record.status, kStatusDone);
        EXPECT_EQ(next.destination, (Bytes{0xCD, 0xAB}));
        EXPECT_EQ(f.sent.size(), c.in_step ? 2u : 3u);
    }
}

// A silent board: every call sends one resync and fails. No count is used twice
// while it may still be answered, and the calls' own requests never go out.
TEST(FrameLinkResync, ResyncCountsAreNeverReusedWhileOwed) {
    const Call call = call_kinds()[3];  // owes a 2-byte block answer
    LinkFixture f;
    run_call(f, call);
    constexpr size_t kCalls = 1100;
    for (size_t i = 0; i < kCalls; ++i) EXPECT_EQ(run_call(f, call).record.status, kStatusNoAnswer);
    ASSERT_EQ(f.sent.size(), kCalls + 1);
    std::vector<uint16_t> owed{2};
    for (size_t i = 1; i < f.sent.size(); ++i) {
        ASSERT_TRUE(is_resync(f.sent[i])) << i;
        const uint16_t bytes = block_bytes(f.sent[i]);
        ASSERT_TRUE(bytes >= 2 && bytes <= 2048 && bytes % 2 == 0) << bytes;
        if (owed.size() == 1024) owed.erase(owed.begin());  // all owed: the oldest is given up
        ASSERT_EQ(std::count(owed.begin(), owed.end(), bytes), 0) << "resync " << i << " reuses " << bytes;
        owed.push_back(bytes);
    }
    // The first 1023 resyncs take the smallest counts in turn.
    EXPECT_EQ(block_bytes(f.sent[1]), 4);
    EXPECT_EQ(block_bytes(f.sent[1023]), 2048);
}

// A new link trusts nothing before its two opening resyncs have been answered: an
// answer still owed to an earlier program, of whatever shape, arriving right after the
// first frame goes out, never reaches the first call.
TEST(FrameLinkOpening, AnswersOwedToAnEarlierProgramAreDropped) {
    struct Case {
        const char* name;
        bool match_first_count;  // the owed answer has the count of the first resync
        Bytes owed;              // arrives right after the first frame
        Bytes owed_later;        // arrives right after the second frame
    };
    const Case cases[] = {
        {"word read", false, frame(0x01, {0x01, 0x11, 0x11}), {}},
        {"one-word block read at 000h", false, block_answer(2, 0x11), {}},
        {"2048-byte block read", false, block_answer(2048, 0x11), {}},
        {"refusal", false, frame(0x01, {0x07}), {}},
        {"write and word read", false, concat({frame(0x11, {0x01}), frame(0x01, {0x01, 0x11, 0x11})}), {}},
        // The worst case: an owed answer of the first resync's own count, then an owed
        // word answer that is late: the second resync drops it with the first's real answer.
        {"the first resync's count, then a late word read", true, {}, frame(0x01, {0x01, 0x11, 0x11})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkFixture f;
        f.link.start_out_of_step(0x5EED);
        EXPECT_FALSE(f.link.in_step());
        f.board = [&](const Bytes& sent) {
            const bool resync = is_resync(sent);
            const Bytes own = resync ? block_answer(block_bytes(sent), 0x22) : frame(0x01, {0x01, 0x22, 0x22});
            if (f.sent.size() == 1) return c.match_first_count ? block_answer(block_bytes(sent), 0x11) : concat({c.owed, own});
            if (f.sent.size() == 2 && c.match_first_count) return concat({c.owed_later, block_answer(block_bytes(f.sent[0])), own});
            return own;
        };
        const Outcome out = run_call(f, call_kinds()[0]);
        EXPECT_EQ(out.record.status, kStatusDone);
        EXPECT_EQ(out.destination, Bytes(2, 0x22));
        ASSERT_EQ(f.sent.size(), 3u);
        for (size_t i : {0, 1}) {
            ASSERT_TRUE(is_resync(f.sent[i])) << i;
            EXPECT_TRUE(is_opening_resync_count(block_bytes(f.sent[i]))) << block_bytes(f.sent[i]);
        }
        EXPECT_NE(block_bytes(f.sent[0]), block_bytes(f.sent[1]));
        EXPECT_TRUE(f.link.in_step());
    }
}

// Opening counts differ from link to link and stay in their pool; an unanswered one
// stays owed, so the next call draws another.
TEST(FrameLinkOpening, CountsAreDrawnFromThePoolAndNeverReusedWhileOwed) {
    std::set<uint16_t> firsts;
    for (uint64_t seed = 0; seed < 1000; ++seed) {
        LinkFixture f;
        f.link.start_out_of_step(seed * 0x9E3779B97F4A7C15ull);
        for (int call = 0; call < 3; ++call) EXPECT_EQ(run_call(f, call_kinds()[0]).record.status, kStatusNoAnswer);
        ASSERT_EQ(f.sent.size(), 3u);  // one resync per call; the read itself never goes out
        std::set<uint16_t> counts;
        for (const Bytes& sent : f.sent) {
            ASSERT_TRUE(is_resync(sent));
            ASSERT_TRUE(is_opening_resync_count(block_bytes(sent))) << block_bytes(sent);
            counts.insert(block_bytes(sent));
        }
        EXPECT_EQ(counts.size(), 3u);
        firsts.insert(block_bytes(f.sent[0]));
    }
    EXPECT_GT(firsts.size(), 250u);  // of the pool's 335 counts
    EXPECT_TRUE(is_opening_resync_count(258) && is_opening_resync_count(1022));
    EXPECT_FALSE(is_opening_resync_count(256) || is_opening_resync_count(272) || is_opening_resync_count(1024) ||
                 is_opening_resync_count(259) || is_opening_resync_count(2) || is_opening_resync_count(2048));
}

// ---- Stream handling --------------------------------------------------------

TEST(FrameLinkStream, ResponseArrivingOneBytePerChunkCompletesOnItsLastByte) {
    LinkFixture f;
    uint16_t value = 0;
    PendingRequest request(0x01, &value, 2);
    f.send_for(request);
    const Bytes answer = frame(0x01, {0x01, 0xAB, 0xCD});
    for (size_t i = 0; i < answer.size(); ++i) {
        EXPECT_TRUE(f.notified.empty()) << "byte " << i;
        f.link.feed(std::span<const uint8_t>(&answer[i], 1));
    }
    EXPECT_EQ(f.notified.size(), 1u);
    EXPECT_EQ(value, 0xABCD);
}

TEST(FrameLinkStream, LeadingBytesAreSkipped) {
    LinkFixture f;
    PendingRequest request(kWriteWord, nullptr, 0);
    f.send_for(request);
    f.feed(concat({Bytes{0x41, 0x42}, frame(0x11, {0x01})}));
    f.link.withdraw(request);
    EXPECT_EQ(f.notified, (std::vector<uint8_t>{0x11}));
    EXPECT_TRUE(f.link.in_step());
    EXPECT_TRUE(f.link.ring().empty());
    EXPECT_EQ(f.link.ring().read_index(), 2 + 6);
}

TEST(FrameLinkStream, WrongEndByteEmptiesTheRingWithWhatFollows) {
    LinkFixture f;
    Bytes broken = frame(0x11, {0x01});
    broken.back() = 0x04;
    f.feed(concat({broken, frame(0x11, {0x01})}));
    EXPECT_TRUE(f.notified.empty());
    EXPECT_TRUE(f.link.ring().empty());
    EXPECT_EQ(f.link.ring().read_index(), 0);
    f.feed(frame(0xA0, Bytes(kSnapshotBytes, 1)));  // the parser recovers with the next frame
    EXPECT_EQ(f.notified, (std::vector<uint8_t>{0xA0}));
}

TEST(FrameLinkStream, UnknownCodeIsSkippedWholeAndTheNextFrameDispatched) {
    LinkFixture f;
    uint16_t value = 0;
    PendingRequest request(0x01, &value, 2);
    f.send_for(request);
    // The unknown frame carries 02 and 03 in its payload: it is skipped by its length.
    f.feed(concat({frame(0x55, {0x02, 0x03, 0x02}), frame(0x01, {0x01, 0x00, 0x07})}));
    f.link.withdraw(request);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(request.record.command, 0x01);
}

TEST(FrameLinkStream, ChunkThatDoesNotFitEmptiesTheRing) {
    LinkFixture f;
    // Hold 6144 bytes: an incomplete frame that declares a long payload.
    Bytes held = {0x02, 0x21, 0x1F, 0xF0};
    held.resize(6144, 0x00);
    f.feed(held);
    ASSERT_EQ(f.link.ring().used(), 6144);
    ASSERT_EQ(f.link.ring().room(), 2047);
    f.feed(Bytes(2048, 0x00));
    EXPECT_TRUE(f.link.ring().empty());
    EXPECT_EQ(f.link.ring().write_index(), 0);
    f.feed(frame(0xA0, Bytes(kSnapshotBytes, 1)));
    EXPECT_EQ(f.notified, (std::vector<uint8_t>{0xA0}));
}

TEST(FrameLinkStream, LengthsNearTheTopOfSixteenBitsNeverCompleteAFrame) {
    // A length of FFFB..FFFF must not wrap into a short frame; such a frame can only
    // be cleared by overflowing the ring, and the parser must never stall on it.
    for (uint32_t length = 0xFFFB; length <= 0xFFFF; ++length) {
        SCOPED_TRACE(length);
        LinkFixture f;
        f.feed(Bytes{0x03, 0x02, 0x21, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 1});
        EXPECT_TRUE(f.notified.empty());
        EXPECT_EQ(f.link.parser_state(), FrameLink::ParserState::HeaderComplete);
    }
}

TEST(FrameLinkStream, FramesWrapAroundTheEndOfTheRing) {
    LinkFixture f;
    Bytes block(2048);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
    Bytes payload{0x01};
    payload.insert(payload.end(), block.begin(), block.end());
    const Bytes answer = frame(0x21, payload);
    for (int round = 0; round < 6; ++round) {  // 6 x 2054 bytes passes the 8192 boundary
        Bytes destination(2048, 0);
        PendingRequest request(0x21, destination.data(), 2048);
        f.send_for(request);
        for (size_t at = 0; at < answer.size(); at += 1000)
            f.link.feed(std::span<const uint8_t>(answer).subspan(at, std::min<size_t>(1000, answer.size() - at)));
        f.link.withdraw(request);
        ASSERT_EQ(destination, block) << "round " << round;
    }
}

// ---- Snapshots ----------------------------------------------------------------

Bytes snapshot_frame(uint8_t seed, size_t length = kSnapshotBytes) {
    Bytes payload(length);
    for (size_t i = 0; i < length; ++i) payload[i] = static_cast<uint8_t>(i + seed);
    return frame(0xA0, payload);
}

std::array<uint8_t, kAreaBytes> area(FrameLink& link, size_t offset, bool& ok) {
    std::array<uint8_t, kAreaBytes> out{};
    ok = link.copy_snapshot_area(offset, out);
    return out;
}

TEST(FrameLinkSnapshot, DoubleBufferKeepsTheLatestCompleteSnapshot) {
    LinkFixture f;
    bool ok = true;
    area(f.link, 0, ok);
    EXPECT_FALSE(ok);

    f.feed(snapshot_frame(0));
    EXPECT_EQ(f.notified, (std::vector<uint8_t>{0xA0}));
    EXPECT_EQ(f.link.snapshot_index(), 1);
    EXPECT_EQ(area(f.link, 128, ok)[0], 128);
    EXPECT_TRUE(ok);
    EXPECT_EQ(area(f.link, 256, ok)[0], 0);  // position 256 modulo 256
    EXPECT_EQ(area(f.link, 256, ok)[127], 127);

    f.feed(snapshot_frame(10));
    EXPECT_EQ(f.link.snapshot_index(), 0);
    EXPECT_EQ(area(f.link, 0, ok)[0], 10);
    f.feed(snapshot_frame(20));  // third goes where the first was
    EXPECT_EQ(f.link.snapshot_index(), 1);
    EXPECT_EQ(area(f.link, 0, ok)[0], 20);

    f.feed(snapshot_frame(30, 383));  // wrong length: dropped
    EXPECT_EQ(area(f.link, 0, ok)[0], 20);
    EXPECT_EQ(f.notified.size(), 3u);

    f.feed(frame(0xB0, {0x05}));  // a start or stop answer clears both flags, whatever its status
    area(f.link, 0, ok);
    EXPECT_FALSE(ok);
}

TEST(FrameLinkSnapshot, SnapshotsDoNotDisturbAPendingRequest) {
    LinkFixture f;
    uint16_t value = 0;
    PendingRequest request(0x01, &value, 2);
    f.send_for(request);
    f.feed(concat({snapshot_frame(1), frame(0x01, {0x01, 0x43, 0x21}), snapshot_frame(2)}));
    f.link.withdraw(request);
    EXPECT_EQ(value, 0x4321);
    EXPECT_EQ(f.notified, (std::vector<uint8_t>{0xA0, 0x01, 0xA0}));
}

// ---- Late answers ---------------------------------------------------------------

// The caller waits 20 ms like the real send-and-wait; a second thread answers right
// around that moment. An answer that comes after the call returned must not touch
// the call's record or buffer (ThreadSanitizer watches the same run).
TEST(FrameLinkLateAnswer, AnswerAfterTheWaitNeverReachesTheCaller) {
    std::atomic<bool> flag{false};
    std::mutex feeding;  // as in the board handle, one thread feeds the link at a time
    FrameLink* self = nullptr;
    FrameLink link(
        [&](std::span<const uint8_t> sent) {
            flag.store(false);
            if (sent[1] == kReadBlock) {  // after a late round: the board answers the resync at once
                Bytes answer{0x01};
                answer.resize(1 + static_cast<size_t>(sent[6] << 8 | sent[7]));
                std::lock_guard lock(feeding);
                self->feed(frame(kReadBlock, answer));
                return;
            }
            const auto start = std::chrono::steady_clock::now();
            while (!flag.load() && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(20)) {
            }
        },
        [&](uint8_t command) {
            if (command != kSnapshot) flag.store(true);
        });
    self = &link;
    const Bytes answer = frame(0x01, {0x01, 0xBE, 0xEF});
    int late = 0;
    int on_time = 0;
    for (int round = 0; round < 40; ++round) {
        uint16_t value = 0x5555;
        std::thread board([&, delay = std::chrono::microseconds(19000 + 100 * round)] {
            std::this_thread::sleep_for(delay);
            std::lock_guard lock(feeding);
            link.feed(answer);
        });
        {
            PendingRequest request(0x01, &value, 2);
            link.post(request);
            link.read_word(0);
            link.withdraw(request);
            const bool answered = request.record.status == kStatusDone;
            (answered ? on_time : late)++;
            if (!answered) {
                value = 0x1111;  // the caller owns its buffer again; a late store would race this
                request.record.status = 0x77;
            }
        }
        board.join();
        EXPECT_TRUE(value == 0xBEEF || value == 0x1111) << std::hex << value;
    }
    // Both sides of the race must have been exercised for the test to mean something.
    std::printf("on time %d, late %d\n", on_time, late);
    EXPECT_GT(late, 0);
}

// The tap a trace takes what the receive side saw from: every frame whole, bytes outside
// frames as junk, and the answer a resync waited for marked as such.
TEST(FrameLinkTap, ShowsFramesJunkAndResyncAnswers) {
    struct Case {
        const char* name;
        Bytes fed;
        std::vector<std::pair<TapKind, Bytes>> shown;
    };
    const Bytes answer = frame(0x01, {0x01, 0x12, 0x34});
    const Bytes bad_end{0x02, 0x01, 0x00, 0x01, 0x01, 0xEE, 0x41};
    const Bytes flood(ReceiveRing::kSize, 0x41);
    const Case cases[] = {
        {"frame", answer, {{TapKind::Frame, answer}}},
        {"junk before a frame", concat({{0x41, 0x42}, answer}), {{TapKind::Junk, {0x41, 0x42}}, {TapKind::Frame, answer}}},
        {"wrong end byte", bad_end, {{TapKind::Junk, bad_end}}},
        {"chunk larger than the ring", flood, {{TapKind::Junk, flood}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkFixture f;
        std::vector<std::pair<TapKind, Bytes>> shown;
        f.link.set_tap([&](TapKind kind, std::span<const uint8_t> bytes) { shown.emplace_back(kind, Bytes(bytes.begin(), bytes.end())); });
        f.feed(c.fed);
        EXPECT_EQ(shown, c.shown);
    }

    LinkFixture f;
    std::vector<TapKind> kinds;
    f.link.set_tap([&](TapKind kind, std::span<const uint8_t>) { kinds.push_back(kind); });
    f.link.start_out_of_step(0x5EED);
    f.board = [&](const Bytes& sent) { return is_resync(sent) ? block_answer(block_bytes(sent)) : answer; };
    PendingRequest request(kReadWord, nullptr, 0);
    f.link.post(request);
    f.link.read_word(0x80);
    f.link.withdraw(request);
    EXPECT_EQ(kinds, (std::vector<TapKind>{TapKind::ResyncAnswer, TapKind::ResyncAnswer, TapKind::Frame}));
}

}  // namespace
}  // namespace zeb
