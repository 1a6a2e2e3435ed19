// The editor's local socket protocol without any I/O: the line framer, the requests and
// their checks, the dispatch to the editor through an abstract Backend, and the answers
// and events as lines. The editor wires it to its socket; tests feed it directly.
// The protocol is described in editor/README.md ("Scripts beside the editor").
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <zebcommon/chip_map.h>
#include <zebcommon/watch_list.h>

namespace zeb::editor_api {

inline constexpr int kApiVersion = 1;
// The longest line, its LF included.
inline constexpr std::size_t kMaxLine = 65536;
// The most words one get or set takes.
inline constexpr std::size_t kMaxWords = 1024;
// The chip's last word (the board number); the library refuses addresses past it.
inline constexpr std::uint16_t kLastWordAddress = zeb::chip_map::kLastWordAddress;
// Words below this byte address (where blocks end) are answered from the editor's last poll.
inline constexpr std::uint16_t kPolledEnd = zeb::chip_map::kBlockEnd;

// Splits a byte stream into lines. A CR before the LF is dropped. A line longer than
// kMaxLine (LF included) is reported once as TooLong as soon as it is, and its bytes are
// dropped up to the next LF.
class LineFramer {
public:
    struct Item {
        enum class Kind { Line, TooLong } kind = Kind::Line;
        std::string text;  // Line: without CR and LF
    };
    void feed(std::string_view bytes, std::vector<Item>& out);
    // Bytes of an unfinished line are held.
    bool partial() const { return !m_line.empty() || m_discarding; }

private:
    std::string m_line;
    bool m_discarding = false;
};

enum class ErrorCode { Usage, Refused, Failure };
std::string_view code_name(ErrorCode code);

struct Error {
    ErrorCode code = ErrorCode::Usage;
    std::string message;
};

enum class Link { Live, Silent, Gone };
std::string_view link_name(Link link);

struct BoardState {
    Link link = Link::Live;
    bool network_running = false;  // SSR bit 7 as the editor last read it
    std::optional<std::string> serial;
    int period_ms = 50;
    std::string editor_version;
    std::string wrapper_version;
};

// Words below kPolledEnd as the last answered poll left them.
struct PollWords {
    std::vector<std::uint16_t> words;
    double age_ms = 0;  // since that poll's block read
};

struct WatchRow {
    std::uint16_t address = 0;
    std::string label;
    zeb::watch_list::Format format = zeb::watch_list::Format::Hex;
    std::optional<std::uint16_t> value;  // none until sampled
};

enum class TriggerCondition { RisesAbove, FallsBelow, Equals, Changes };
enum class TriggerState { Off, Armed, Filling, Captured };
std::string_view trigger_state_name(TriggerState state);

struct TriggerRequest {
    std::uint16_t address = 0;
    TriggerCondition condition = TriggerCondition::Changes;
    bool single = true;
    std::int32_t level = 0;        // RisesAbove, FallsBelow: by the word's row format
    std::uint16_t value = 0;       // Equals: the pattern
    std::uint16_t mask = 0xFFFF;   // Equals
};

struct TriggerStatus {
    TriggerState state = TriggerState::Off;
    std::uint64_t fired = 0;
};

struct RecordRequest {
    std::string file;  // absolute
    bool jsonl = false;
    std::string area;  // the area's name, or empty for a register
    std::string reg;   // the register's name, or empty for an area
    std::uint16_t address = 0;
    std::size_t words = 0;
};

struct RecordSummary {
    std::string file;
    std::uint64_t count = 0;
};

// What the editor carries out. Every call comes from the editor's own thread.
class Backend {
public:
    virtual ~Backend() = default;
    virtual BoardState state() = 0;
    // `count` words from `address` (all below kPolledEnd) from the last poll. Address 0
    // comes from the poll itself: it is never read through the wrapper.
    virtual PollWords poll_words(std::uint16_t address, std::size_t count) = 0;
    // Reads from the board now (addresses from kPolledEnd on).
    virtual std::variant<std::vector<std::uint16_t>, Error> board_read(std::uint16_t address, std::size_t count) = 0;
    // Writes word by word, stopping at the first the board does not confirm (Failure).
    virtual std::optional<Error> board_write(std::uint16_t address, std::span<const std::uint16_t> words) = 0;
    virtual std::variant<WatchRow, Error> watch_add(std::uint16_t address, const std::optional<std::string>& label,
                                                    std::optional<zeb::watch_list::Format> format) = 0;
    // False when the word is not watched.
    virtual bool watch_remove(std::uint16_t address) = 0;
    virtual std::vector<WatchRow> watch_list() = 0;
    virtual std::variant<TriggerState, Error> trigger_arm(const TriggerRequest& trigger) = 0;
    virtual TriggerStatus trigger_status() = 0;
    virtual void trigger_disarm() = 0;
    virtual std::optional<Error> record_start(const RecordRequest& record) = 0;
    virtual std::variant<RecordSummary, Error> record_stop() = 0;
};

// One client's state: the events it asked for.
struct Session {
    bool watch_events = false;
    bool link_events = false;
};

// The answer line (LF included) to one request line.
std::string handle_line(std::string_view line, Session& session, Backend& backend);
// The answer line to a line longer than kMaxLine.
std::string too_long_answer();

// Event lines (LF included).
struct WatchValue {
    std::uint16_t address = 0;
    std::uint16_t value = 0;
};
std::string watch_event(double mono_s, std::string_view utc, std::span<const WatchValue> values);
std::string link_event(Link link);

// The byte address of a word as messages write it: "Di 05h (10Ah)", "word 800h".
std::string word_words(std::uint16_t address);

}  // namespace zeb::editor_api
