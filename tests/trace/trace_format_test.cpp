// The trace format's encoder, reader, frame decoder and answer matching, fed directly.
#include <gtest/gtest.h>

#include <zebcommon/trace_format.h>

namespace {

using namespace zebtrace;

// Turns a brace list into a byte vector so that frame({...}) can be passed where a vector is
// expected.
std::vector<uint8_t> frame(std::initializer_list<uint8_t> bytes) { return bytes; }

TEST(TraceFormat, RecordsReadBackAsWritten) {
    std::vector<uint8_t> file;
    // One record of each kind follows the header, and they must read back in the same order:
    // marker, call, frame, result.
    append_file_header(file);
    const Origin board{1, 0x1234, "/dev/ttyACM1"};
    append_marker(file, 5, {}, Marker::Process, "pid=1 exe=x");
    const int64_t args[] = {0x80, 1};
    // Times are in nanoseconds, and the reader must restore the origin's board 1, handle 0x1234
    // and port on the record.
    append_call(file, 1'000'000'007, board, Function::ReadWord, args);
    append_frame(file, 1'000'000'010, board, Direction::ToBoard, kFlagResync, frame({2, 0x21, 0, 4, 0, 0, 1, 2, 3}));
    const uint8_t word[] = {0xBE, 0xEF};
    append_result(file, 1'000'000'020, board, Function::ReadWord, 1, 0, word);
    // pcapng pads every block to a multiple of four bytes, so the whole file must be too.
    ASSERT_EQ(file.size() % 4, 0u);

    const ReadOutcome read = read_trace(file);
    EXPECT_EQ(read.error, "");
    ASSERT_EQ(read.records.size(), 4u);
    EXPECT_EQ(read.records[0].kind, Kind::Marker);
    EXPECT_EQ(std::string(read.records[0].bytes.begin(), read.records[0].bytes.end()), "pid=1 exe=x");
    const Record& call = read.records[1];
    EXPECT_EQ(call.ns, 1'000'000'007u);
    EXPECT_EQ(call.board, 1);
    EXPECT_EQ(call.handle, 0x1234u);
    EXPECT_EQ(call.port, "/dev/ttyACM1");
    EXPECT_EQ(call.arguments, (std::vector<int64_t>{0x80, 1}));
    EXPECT_EQ(read.records[2].flags, kFlagResync);
    EXPECT_EQ(read.records[2].direction, Direction::ToBoard);
    EXPECT_EQ(read.records[3].result, 1);
    EXPECT_EQ(read.records[3].bytes, (std::vector<uint8_t>{0xBE, 0xEF}));
    std::vector<uint8_t> marker;
    append_marker(marker, 0, {}, Marker::Limit, "eleven char");
    // A marker with the 11-byte text "eleven char" must take exactly the size that
    // marker_block_bytes predicts for 11 bytes.
    EXPECT_EQ(marker_block_bytes(0, 11), marker.size());
}

TEST(TraceFormat, ReaderStopsAtDamageAndKeepsWhatCameBefore) {
    std::vector<uint8_t> file;
    append_file_header(file);
    append_marker(file, 1, {}, Marker::Process, "p");
    // `whole` is where the second marker starts, so each change below damages only the second
    // record, and the first must survive.
    const size_t whole = file.size();
    append_marker(file, 2, {}, Marker::Limit, "l");
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t records;
        bool error;
    };
    // Cutting 10 bytes into the second block leaves one whole record and an error.
    std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(whole + 10));
    std::vector<uint8_t> bad_length = file;
    // Byte whole+4 starts the second block's length field, and 0xFF there makes the length
    // disagree with the data.
    bad_length[whole + 4] = 0xFF;
    std::vector<uint8_t> not_pcapng = file;
    // Zeroing the first byte breaks the file header, so no record is read.
    not_pcapng[0] = 0;
    std::vector<uint8_t> higher_version = file;
    higher_version[whole + 28 + 16] = 2;  // the second record's version byte
    // A record with a higher version is skipped without an error, and empty input gives no records
    // and no error.
    const Case cases[] = {
        {"whole", file, 2, false},
        {"cut in a block", cut, 1, true},
        {"damaged length", bad_length, 1, true},
        {"not pcapng", not_pcapng, 0, true},
        {"higher version skipped", higher_version, 1, false},
        {"empty", {}, 0, false},
    };
    for (const Case& c : cases) {
        const ReadOutcome read = read_trace(c.bytes);
        EXPECT_EQ(read.records.size(), c.records) << c.name;
        EXPECT_EQ(!read.error.empty(), c.error) << c.name << ": " << read.error;
    }
}

TEST(TraceFormat, DecodesRequestsAndAnswers) {
    const auto write_word = frame({2, 0x11, 0, 4, 0x01, 0x80, 0x12, 0x34, 3});
    // The address 0x180 comes from bytes 0x01, 0x80, high byte first, and the value 0x1234 from
    // the two bytes after them.
    Frame f = decode_frame(write_word, Direction::ToBoard);
    EXPECT_TRUE(f.complete);
    EXPECT_EQ(f.command, 0x11);
    EXPECT_EQ(f.address, 0x180);
    EXPECT_EQ(f.value, 0x1234);
    const auto word_answer = frame({2, 0x01, 0, 3, 1, 0xAB, 0xCD, 3});
    f = decode_frame(word_answer, Direction::ToHost);
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.value, 0xABCD);
    // In a block read, the count of 16 comes from the bytes 0x00, 0x10.
    const auto block_read = frame({2, 0x21, 0, 4, 0x01, 0x00, 0x00, 0x10, 3});
    f = decode_frame(block_read, Direction::ToBoard);
    EXPECT_EQ(f.address, 0x100);
    EXPECT_EQ(f.count, 16);
    // A one-byte answer body is a refusal: its status is 5 and it carries no count.
    const auto refusal = frame({2, 0x21, 0, 1, 5, 3});
    f = decode_frame(refusal, Direction::ToHost);
    EXPECT_EQ(f.status, 5);
    EXPECT_EQ(f.count, 0);
    // The frame ends in 0xEE instead of the closing 3 that the other frames have, so it is
    // reported incomplete.
    const auto damaged = frame({2, 0x01, 0, 3, 1, 0xAB, 0xCD, 0xEE});
    EXPECT_FALSE(decode_frame(damaged, Direction::ToHost).complete);
}

TEST(TraceFormat, MatchesAnswersInOrderAndMarksLateAndMissing) {
    // Frame records all use handle 7, and times given in milliseconds become nanoseconds.
    const auto record = [](uint64_t ms, Direction d, std::vector<uint8_t> bytes, uint8_t flags = 0) {
        Record r;
        r.ns = ms * 1'000'000;
        r.kind = Kind::Frame;
        r.direction = d;
        r.flags = flags;
        r.handle = 7;
        r.bytes = std::move(bytes);
        return r;
    };
    const auto result = [](uint64_t ms, int32_t error) {
        Record r;
        r.ns = ms * 1'000'000;
        r.kind = Kind::Result;
        r.handle = 7;
        r.function = static_cast<uint8_t>(Function::ReadWord);
        r.last_error = error;
        return r;
    };
    // The indexes in the trailing comments are the positions by which m is looked up.
    const std::vector<Record> records{
        record(0, Direction::ToBoard, {2, 0x01, 0, 2, 0, 0x80, 3}),                 // 0 answered in time
        record(1, Direction::ToHost, {2, 0x01, 0, 3, 1, 0, 1, 3}),                  // 1
        result(1, 0),
        record(10, Direction::ToBoard, {2, 0x01, 0, 2, 0, 0x82, 3}),                // 3 never answered
        result(30, 6),
        record(40, Direction::ToBoard, {2, 0x21, 0, 4, 0, 0, 0, 2, 3}, kFlagResync),  // 5 resync
        record(41, Direction::ToHost, {2, 0x21, 0, 3, 1, 0, 0, 3}, kFlagResync),    // 6
        record(50, Direction::ToBoard, {2, 0x11, 0, 4, 0, 0x80, 0, 1, 3}),          // 7 answered after its call
        result(70, 6),
        record(70, Direction::ToHost, {2, 0xA0, 0, 1, 0, 3}),                       // 9 snapshot: no answer
        record(80, Direction::ToHost, {2, 0x11, 0, 1, 1, 3}),                       // 10
        record(90, Direction::ToBoard, {2, 0x01, 0, 2, 0, 0x84, 3}),                // 11 slow, but its call took it
        record(150, Direction::ToHost, {2, 0x01, 0, 3, 1, 0, 2, 3}),                // 12
        result(150, 0),
        record(160, Direction::ToBoard, {2, 0x01, 0, 2, 0, 0x86, 3}),               // 14 open at the end
    };
    const auto m = match_answers(records);
    EXPECT_EQ(m[0].answer, 1u);
    EXPECT_EQ(m[1].response_ns, 1'000'000u);
    EXPECT_FALSE(m[1].late);
    // Record 3 stays unanswered: its call returned error 6 at 30 ms, and the next read answer
    // belongs to request 11.
    EXPECT_TRUE(m[3].unanswered);
    EXPECT_EQ(m[6].request, 5u);
    // Record 10 answers the write at 7 but comes after that call's result at 70 ms, so it is late.
    // The snapshot at 9 matches no request.
    EXPECT_EQ(m[10].request, 7u);
    EXPECT_TRUE(m[10].late);
    EXPECT_FALSE(m[9].request.has_value());
    // Record 12 comes 150 − 90 = 60 ms after request 11, but no later than its call's result at
    // 150 ms, so it is not late.
    EXPECT_EQ(m[12].request, 11u);
    EXPECT_EQ(m[12].response_ns, 60'000'000u);
    EXPECT_FALSE(m[12].late);
    // No frame follows record 14, so it stays unanswered.
    EXPECT_TRUE(m[14].unanswered);
}

}  // namespace
