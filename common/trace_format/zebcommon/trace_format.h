// Trace records (docs/trace-format.md): pcapng blocks of exported PDUs named zeb610.
// Pure code: the encoder the library writes with, the reader of zeb trace and the
// replay, the frame decoder and the matching of answers to requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zebtrace {

inline constexpr uint8_t kVersion = 1;
inline constexpr uint32_t kLinkTypeUpperPdu = 252;
inline constexpr std::string_view kDissectorName = "zeb610";
inline constexpr uint16_t kNoBoard = 0xFFFF;

enum class Kind : uint8_t { Frame = 1, Call = 2, Result = 3, Marker = 4 };
enum class Direction : uint8_t { None = 0, ToBoard = 1, ToHost = 2 };
inline constexpr uint8_t kFlagResync = 0x01;
inline constexpr uint8_t kFlagJunk = 0x02;

enum class Function : uint8_t {
    GetVersion = 1,
    GetLastError = 2,
    CountDevice = 3,
    OpenHandle = 4,
    CloseHandle = 5,
    BoardID = 6,
    SearchBoard = 7,
    ReadWord = 8,
    WriteWord = 9,
    ReadData = 10,
    WriteData = 11,
    StartAutoTrans = 12,
    StopAutoTrans = 13,
    ReadCTL = 14,
    ReadDI = 15,
    ReadDRC = 16,
};
// "ZebReadWord", or "" for a number that names no function.
std::string_view function_name(uint8_t function);

enum class Marker : uint8_t { Process = 1, Limit = 2 };

// Which board a record belongs to.
struct Origin {
    uint16_t board = kNoBoard;
    uint64_t handle = 0;
    std::string_view port;
};

// Encoder: each appends whole pcapng blocks to `out`. Timestamps are nanoseconds since 1970.
void append_file_header(std::vector<uint8_t>& out);
void append_frame(std::vector<uint8_t>& out, uint64_t ns, const Origin& origin, Direction direction, uint8_t flags,
                  std::span<const uint8_t> bytes);
void append_call(std::vector<uint8_t>& out, uint64_t ns, const Origin& origin, Function function,
                 std::span<const int64_t> arguments);
void append_result(std::vector<uint8_t>& out, uint64_t ns, const Origin& origin, Function function, int64_t result,
                   int32_t last_error, std::span<const uint8_t> output);
void append_marker(std::vector<uint8_t>& out, uint64_t ns, const Origin& origin, Marker marker, std::string_view text);
// Bytes of the block append_marker() makes for `port` and `text`.
size_t marker_block_bytes(size_t port_bytes, size_t text_bytes);

// One record as read back.
struct Record {
    uint64_t ns = 0;
    Kind kind = Kind::Marker;
    Direction direction = Direction::None;
    uint8_t flags = 0;
    uint16_t board = kNoBoard;
    uint64_t handle = 0;
    std::string port;
    uint8_t function = 0;            // call, result
    std::vector<int64_t> arguments;  // call
    int64_t result = 0;              // result
    int32_t last_error = 0;          // result
    uint8_t marker = 0;              // marker
    std::vector<uint8_t> bytes;      // frame: its bytes; result: its output; marker: its text
};

struct ReadOutcome {
    std::vector<Record> records;
    size_t packets = 0;   // packets of any kind, zeb610 records or not
    std::string error;    // empty when the whole file was read; else why it stopped (records before it are kept)
};
// Reads a pcapng file. Never throws on bad input: it stops at the first block it cannot
// read and says why. Packets of other link types or dissectors, and zeb610 records of a
// higher version or unknown kind, are skipped.
ReadOutcome read_trace(std::span<const uint8_t> file);
// Parses one zeb610 PDU (without the exported-PDU tags).
std::optional<Record> parse_pdu(std::span<const uint8_t> pdu, uint64_t ns);

// A frame as the protocol reads it.
struct Frame {
    bool complete = false;       // start, length, end byte all in place
    uint8_t command = 0;
    uint16_t length = 0;         // the length field
    std::optional<uint16_t> address;
    std::optional<uint16_t> count;   // block: bytes; request of B0: the period is in value
    std::optional<uint8_t> status;   // answers
    std::optional<uint16_t> value;   // word write, word read's answer, period
    std::span<const uint8_t> data;   // block data, snapshot payload
};
Frame decode_frame(std::span<const uint8_t> bytes, Direction direction);
std::string_view command_name(uint8_t command);

// Answers matched to requests, per handle: an answer belongs to the oldest request still
// open with its command (a block read's answer of that count when carried out); the open
// requests before it got none. Requests still open when their handle closes, or at the
// end of the trace, got none. An answer is late when its call had returned without it.
inline constexpr uint64_t kAnswerWaitNs = 20'000'000;
struct Match {
    std::optional<size_t> answer;   // request: the record that answered it
    std::optional<size_t> request;  // answer: the record it answered
    uint64_t response_ns = 0;       // answer: time since its request
    bool late = false;              // answer: came after its call had returned
    bool unanswered = false;        // request: got no answer
};
std::vector<Match> match_answers(const std::vector<Record>& records);

// A record in words for a terminal, with its match: "> write word 080 = 1234",
// "< read word done 1234  0.058 ms", "ZebReadWord(0x080)", "ZebReadWord = 1, error 0, 1234",
// followed by the notes [resync], [junk], [late], [no answer].
std::string describe(const Record& record, const Match& match);

}  // namespace zebtrace
