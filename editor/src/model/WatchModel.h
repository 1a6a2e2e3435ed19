// The data behind the Watch & Trend window, without any widget: the watched words with
// their names, formats, min/max and time of last change; a bounded ring of samples
// taken at every poll; a trigger that freezes a capture around an event; the CSV export
// and the watch-list file. Times are seconds on a monotonic clock chosen by the caller.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <zebcommon/watch_list.h>

namespace watch {

// How a row shows and compares its word. Signed reads the word as two's complement;
// the other three read it as unsigned. The watch-list file is zeb::watch_list's.
using zeb::watch_list::Format;
using zeb::watch_list::formatFromName;
using zeb::watch_list::formatName;

// The word as the format reads it: -32768..32767 for Signed, 0..65535 otherwise.
std::int32_t numeric(std::uint16_t word, Format format);
// The least and the greatest value numeric() gives for `format`.
std::pair<std::int32_t, std::int32_t> formatLimits(Format format);

// The range of a plot lane over values from low to high: close around them on round
// steps (an eighth of the spread), so that it stays put while they move a little within
// it; a constant gets one either side and sits mid-lane. The range never leaves `limits`
// (the values the lane's format can take), so that its bounds read true in that format:
// a constant on a limit (0 in hex) sits on the lane's edge instead.
std::pair<double, double> laneRange(double low, double high, std::pair<double, double> limits);

// The four ways a row shows its word.
std::string hexText(std::uint16_t word);      // "00FF"
std::string unsignedText(std::uint16_t word); // "255"
std::string signedText(std::uint16_t word);   // "-1" for FFFF
std::string binaryText(std::uint16_t word);   // "0000 0000 1111 1111"

// A value typed for a row of `format`, read the way the row shows its word: hex digits
// (an "h" suffix or "0x" prefix allowed) for Hex, 0..65535 for Unsigned, -32768..32767
// for Signed, up to 16 binary digits (blanks allowed) for Binary. The value is what
// numeric() gives for the word, so it compares with the row's values as they are shown.
struct ParsedValue {
    std::optional<std::int32_t> value;
    std::string error;
};
ParsedValue parseValue(const std::string& text, Format format);
// A mask: up to four hex digits.
ParsedValue parseMask(const std::string& text);
// The text parseValue reads back to `value` (the field's text for a saved trigger).
std::string valueText(std::int32_t value, Format format);
// How a row's values are typed, for the field beside them: "HEX", "符号付き 10進".
std::string formatHint(Format format);

// Words the window can watch: those of the wrapper's cache, 000h to 7FEh.
using zeb::watch_list::kLastWatchable;
// At most this many words at once; the sample ring holds one slot per word.
using zeb::watch_list::kMaxRows;
// One hour at 20 samples a second, and a little more.
inline constexpr std::size_t kRingSamples = 72'000 + 1'000;

// The chip map's name of a register word ("SSR"), or empty.
using zeb::watch_list::registerName;
// The default label of a word outside the registers: its area and index, "Di 05h".
using zeb::watch_list::defaultLabel;

// Reads "SSR", "ccr(1)", "100", "100h", "0x100": a register name or a hex byte address.
// Returns the address, or the reason it is not a watchable word.
struct ParsedAddress {
    std::optional<std::uint16_t> address;
    std::string error;
};
ParsedAddress parseAddress(const std::string& text);

struct Row {
    std::uint16_t address = 0;
    std::string name;
    bool nameFromMap = false; // a register's name: not editable
    Format format = Format::Hex;
    bool plotted = true;
    std::size_t slot = 0; // its column in the sample ring
    double addedAt = 0;   // samples before this are not its own

    bool seen = false; // a value was sampled since it was added
    std::uint16_t value = 0;
    std::int32_t min = 0; // by the row's format, since it was added or reset
    std::int32_t max = 0;
    std::optional<double> lastChange;
};

struct Sample {
    double time = 0;
    std::array<std::uint16_t, kMaxRows> words{};
};

// A fixed-capacity ring of samples, oldest overwritten first.
class SampleRing {
public:
    explicit SampleRing(std::size_t capacity = kRingSamples);

    void push(const Sample& sample);
    std::size_t size() const { return m_size; }
    std::size_t capacity() const { return m_capacity; }
    // i = 0 is the oldest sample held.
    const Sample& at(std::size_t i) const;
    // Index of the first sample at or after `time` (size() when none).
    std::size_t lowerBound(double time) const;
    void clear();

private:
    std::vector<Sample> m_samples; // grows to capacity, then wraps
    std::size_t m_capacity;
    std::size_t m_first = 0;
    std::size_t m_size = 0;
};

struct Trigger {
    enum class Condition { RisesAbove, FallsBelow, EqualsMasked, Changes };
    enum class Mode { Single, Normal };

    Condition condition = Condition::Changes;
    Mode mode = Mode::Single;
    std::uint16_t address = 0;
    std::int32_t level = 0;      // RisesAbove, FallsBelow: by the row's format
    std::uint16_t mask = 0xFFFF; // EqualsMasked: (word & mask) == (pattern & mask)
    std::uint16_t pattern = 0;
    double preFraction = 0.25; // share of the span before the event, 0..1

    // Whether the step from `before` to `now` meets the condition (values by `format`).
    bool fires(std::uint16_t before, std::uint16_t now, Format format) const;
};

// A frozen piece of the ring around a trigger event.
struct Capture {
    double eventTime = 0;
    double start = 0;
    double end = 0;
    std::vector<Sample> samples;
};

class WatchModel {
public:
    explicit WatchModel(std::size_t ringCapacity = kRingSamples);

    const std::vector<Row>& rows() const { return m_rows; }
    // Adds a word; returns its row, or the reason it was not added.
    struct Added {
        std::optional<std::size_t> row;
        std::string error;
    };
    Added add(std::uint16_t address, double now, Format format = Format::Hex);
    Added addText(const std::string& text, double now);
    void remove(std::size_t row);
    std::optional<std::size_t> rowOf(std::uint16_t address) const;
    // A label the user typed; ignored for a register's own name.
    void rename(std::size_t row, const std::string& name);
    void setFormat(std::size_t row, Format format);
    void setPlotted(std::size_t row, bool plotted);
    void resetMinMax(std::size_t row);
    void resetAllMinMax();

    // One poll's values: `read` gives the word at an address from the cache. Updates the
    // rows, adds a sample to the ring and runs the trigger.
    void sample(double now, const std::function<std::uint16_t(std::uint16_t)>& read);

    const SampleRing& ring() const { return m_ring; }
    // The word of `row` in sample `s`, when the row existed at that time.
    std::optional<std::uint16_t> wordIn(const Sample& s, const Row& row) const;

    // Trigger. arm() starts waiting for the condition; span is the time the capture
    // covers. The capture freezes once the part after the event has been sampled.
    enum class TriggerState { Off, Armed, Filling, Captured };
    void arm(const Trigger& trigger, double span);
    void disarm();
    TriggerState triggerState() const { return m_triggerState; }
    const std::optional<Capture>& capture() const { return m_capture; }
    void dropCapture() { m_capture.reset(); }
    std::uint64_t triggerCount() const { return m_fired; }
    // The times the trigger fired, oldest first (at most the last kMaxEvents).
    const std::vector<double>& triggerEvents() const { return m_events; }
    static constexpr std::size_t kMaxEvents = 4096;

    // The trigger as the user set it up, armed or not: saved with the list.
    const std::optional<Trigger>& triggerSettings() const { return m_settings; }
    void setTriggerSettings(std::optional<Trigger> settings) { m_settings = settings; }

    // Samples in the recording CSV that zeb record writes too (zebcommon/recording.h): a
    // header "t_s,utc,mono_s,area,trigger" and one column per row headed by its label
    // with the address beside it ("Di 00h (100h)"); then one line per sample: seconds
    // since `origin` (the start of the capture), the UTC time, the monotonic seconds, an
    // empty area (a line holds words of any area), "1" on a sample where the trigger
    // fired, and each word as a number (signed for a signed row, unsigned otherwise). A
    // word whose row did not exist yet is left empty. utcOf turns a sample time into the
    // UTC text.
    std::string csv(const std::vector<Sample>& samples, double origin,
                    const std::function<std::string(double)>& utcOf) const;
    std::vector<Sample> samplesBetween(double t0, double t1) const;

    // The watch list as a text file: one line per row, "address<TAB>format<TAB>plotted
    // <TAB>label", and the trigger settings on a line "trigger<TAB>address<TAB>condition
    // <TAB>mode<TAB>level<TAB>mask<TAB>pattern<TAB>pre-trigger %". Lists written before
    // the trigger line existed load as they are. load() replaces the rows; it returns
    // an error naming the first bad line and then leaves the list as it was.
    std::string saveText() const;
    std::string loadText(const std::string& text, double now);

private:
    std::optional<std::size_t> freeSlot() const;
    void runTrigger(const Sample& previous, const Sample& current);

    std::vector<Row> m_rows;
    SampleRing m_ring;

    Trigger m_trigger;
    double m_span = 10;
    TriggerState m_triggerState = TriggerState::Off;
    double m_eventTime = 0;
    std::optional<Capture> m_capture;
    std::uint64_t m_fired = 0;
    std::vector<double> m_events;
    std::optional<Trigger> m_settings;
};

} // namespace watch
