// The link engine fed byte by byte: request frames, judging of responses, the
// receive ring and the snapshot double buffer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "frame_link.h"

namespace zeb {
namespace {

using Bytes = std::vector<uint8_t>;

struct LinkFixture {
    std::vector<Bytes> sent;
    std::vector<uint8_t> notified;
    FrameLink::Clock::time_point now{std::chrono::seconds(1000)};
    std::chrono::milliseconds slept{0};
    FrameLink link{[this](std::span<const uint8_t> frame) { sent.emplace_back(frame.begin(), frame.end()); },
                   [this](uint8_t command) { notified.push_back(command); }, [this] { return now; },
                   [this](std::chrono::milliseconds d) {
                       now += d;
                       slept += d;
                       if (on_sleep) on_sleep();
                   }};
    std::function<void()> on_sleep;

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
        {"block shorter", 0x21, 4, frame(0x21, {0x01, 9, 8}), true, true, {0x21, 1, 2}, Bytes{9, 8, 0xEE, 0xEE}},
        {"block longer than buffer", 0x21, 4, frame(0x21, {0x01, 1, 2, 3, 4, 5, 6}), true, true, {0x21, 1, 6},
         untouched4},
        {"block no data", 0x21, 4, frame(0x21, {0x01}), false, true, {0x21, 1, 0}, untouched4},
        {"block refusal", 0x21, 4, frame(0x21, {0x04}), true, true, {0x21, 4, 0}, untouched4},
        // An answer of another command answers nobody's request: nothing is recorded.
        {"word answer to a block call", 0x21, 4, frame(0x01, {0x01, 0xAB, 0xCD}), true, false, {}, untouched4},
        {"block answer to a word call", 0x01, 2, frame(0x21, {0x01, 0xAB, 0xCD}), true, false, {}, untouched2},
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
    EXPECT_EQ(f.notified, (std::vector<uint8_t>{0x01, 0x01}));  // both dispatched in one feed
    EXPECT_TRUE(f.link.ring().empty());
}

// ---- Matching answers to requests -------------------------------------------

TEST(FrameLinkMatch, AnswerNobodyAskedForChangesNothing) {
    LinkFixture f;
    f.feed(frame(0x11, {0x01}));
    EXPECT_EQ(f.notified.back(), 0x11);
    uint16_t value = 0;
    PendingRequest request(kReadWord, &value, 2);
    f.send_for(request);
    f.feed(frame(0x01, {0x01, 0x33, 0x33}));
    f.link.withdraw(request);
    EXPECT_EQ(value, 0x3333);
}

TEST(FrameLinkMatch, AnswerOfAnotherCommandShowsAnOlderRequestWentUnanswered) {
    LinkFixture f;
    PendingRequest stop(kStopAutoTrans, nullptr, 0);
    f.send_for(stop);
    f.link.withdraw(stop);  // never answered
    uint16_t value = 0;
    PendingRequest read(kReadWord, &value, 2);
    f.send_for(read);
    f.feed(frame(0x01, {0x01, 0x12, 0x34}));
    f.link.withdraw(read);
    EXPECT_EQ(value, 0x1234);
    f.feed(frame(0xC0, {0x01}));  // the stop's answer after all: stale, dropped
    EXPECT_EQ(stop.record.status, kStatusNoAnswer);
}

TEST(FrameLinkMatch, UnansweredRequestIsWrittenOffOnceTheLineIsQuiet) {
    LinkFixture f;
    uint16_t lost = 0;
    PendingRequest one(kReadWord, &lost, 2);
    f.send_for(one);
    f.now += std::chrono::milliseconds(20);
    f.link.withdraw(one);  // no answer yet

    // The next request waits for a quiet line; the late answer comes meanwhile.
    f.now += std::chrono::milliseconds(5);
    f.feed(frame(0x01, {0x01, 0x11, 0x11}));
    uint16_t value = 0;
    PendingRequest two(kReadWord, &value, 2);
    f.send_for(two);
    EXPECT_GE(f.slept, kQuietGap);
    f.feed(frame(0x01, {0x01, 0x22, 0x22}));
    f.link.withdraw(two);
    EXPECT_EQ(value, 0x2222);
    EXPECT_EQ(lost, 0);

    // A request never answered at all: once the line was quiet, later answers count again.
    PendingRequest three(kReadWord, &value, 2);
    f.send_for(three);
    f.now += std::chrono::milliseconds(20);
    f.link.withdraw(three);
    f.slept = {};
    PendingRequest four(kReadWord, &value, 2);
    f.send_for(four);
    EXPECT_GE(f.slept, kQuietGap);
    EXPECT_LT(f.slept, kResyncLimit);
    f.feed(frame(0x01, {0x01, 0x44, 0x44}));
    f.link.withdraw(four);
    EXPECT_EQ(value, 0x4444);
}

TEST(FrameLinkMatch, SlowAnswerStillArrivingKeepsTheCount) {
    LinkFixture f;
    Bytes data{0x01};
    for (uint8_t i = 0; i < 16; ++i) data.push_back(0xA0 + i);
    const Bytes slow = frame(0x21, data);
    size_t fed = 3;
    uint8_t first[16] = {};
    PendingRequest one(kReadBlock, first, 16);
    f.send_for(one);
    f.feed(Bytes(slow.begin(), slow.begin() + 3));
    for (int i = 0; i < 4; ++i) {  // call 1's wait runs out while the answer trickles in
        f.now += std::chrono::milliseconds(5);
        f.feed(Bytes{slow[fed++]});
    }
    f.link.withdraw(one);

    // While the next call waits for a quiet line, the old answer keeps trickling in,
    // one byte per pause, for longer than the wait is allowed to take.
    f.on_sleep = [&] {
        if (fed < slow.size()) f.feed(Bytes{slow[fed++]});
    };
    uint8_t second[16] = {};
    PendingRequest two(kReadBlock, second, 16);
    f.link.post(two);
    f.link.read_block(0, 16);
    EXPECT_GE(f.slept, kResyncLimit);
    f.on_sleep = nullptr;
    while (fed < slow.size()) f.feed(Bytes{slow[fed++]});  // completes: counted for call 1
    EXPECT_EQ(two.record.status, kStatusNoAnswer);
    Bytes fresh{0x01};
    fresh.resize(17, 0x5A);
    f.feed(frame(0x21, fresh));
    f.link.withdraw(two);
    EXPECT_EQ(second[0], 0x5A);
    EXPECT_EQ(second[15], 0x5A);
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
    f.feed(concat({Bytes{0x41, 0x42}, frame(0x11, {0x01})}));
    EXPECT_EQ(f.notified, (std::vector<uint8_t>{0x11}));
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
    f.feed(frame(0x11, {0x01}));  // the link recovers with the next frame
    EXPECT_EQ(f.notified.size(), 1u);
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
    f.feed(frame(0x11, {0x01}));
    EXPECT_EQ(f.notified.size(), 1u);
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
    FrameLink link(
        [&](std::span<const uint8_t>) {
            flag.store(false);
            const auto start = std::chrono::steady_clock::now();
            while (!flag.load() && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(20)) {
            }
        },
        [&](uint8_t command) {
            if (command != kSnapshot) flag.store(true);
        });
    const Bytes answer = frame(0x01, {0x01, 0xBE, 0xEF});
    int late = 0;
    int on_time = 0;
    for (int round = 0; round < 40; ++round) {
        uint16_t value = 0x5555;
        std::thread board([&, delay = std::chrono::microseconds(19000 + 100 * round)] {
            std::this_thread::sleep_for(delay);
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

}  // namespace
}  // namespace zeb
