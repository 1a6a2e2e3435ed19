/*
 * Implements the watch window's model: text helpers that show, parse and bound a word by its
 * format, the sample ring, the trigger condition, and WatchModel, which keeps the rows. Each poll
 * goes through sample(), which reads every row's word into one Sample indexed by the row's slot,
 * updates min, max and last change, pushes the sample into the ring and then runs the trigger. The
 * trigger goes from Armed to Filling when its condition fires, then to Captured or back to Armed
 * once the span after the event has been sampled, copying the samples around the event out of the
 * ring. loadText builds a scratch model and takes its rows only when every line was accepted.
 * User-facing messages go through Qt's translation and are filled by say().
 */
#include "WatchModel.h"

#include <QCoreApplication>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include <zebcommon/chip_map.h>
#include <zebcommon/recording.h>

namespace watch {

namespace {

// The model's messages in the user's language, with %1, %2... filled from `args`.
struct WatchModelText {
    // Gives this otherwise empty struct a static tr() in its own translation context, so messages
    // are translated without a QObject.
    Q_DECLARE_TR_FUNCTIONS(WatchModelText)
};

// Every argument must be a std::string, converted to QString for one multi-argument arg() call;
// callers pass numbers through std::to_string.
template <typename... Args>
std::string say(const QString& text, const Args&... args)
{
    // All at once, so that a % in a typed text is never taken for a place.
    if constexpr (sizeof...(Args) == 0)
        return text.toStdString();
    else
        return text.arg(QString::fromStdString(args)...).toStdString();
}

// A QString, not a std::string: lupdate cannot place a translation in a function whose
// type it has to look up in std.
QString formatHintText(Format format)
{
    // Each enumerator returns inside the switch; the return after it is reached only for a value
    // outside the enum.
    switch (format) {
    case Format::Hex:
        return QStringLiteral("HEX");
    case Format::Unsigned:
        return WatchModelText::tr("符号なし 10進");
    case Format::Signed:
        return WatchModelText::tr("符号付き 10進");
    case Format::Binary:
        return WatchModelText::tr("2進");
    }
    return QStringLiteral("HEX");
}

// Each char goes to std::toupper as unsigned char, since a negative char, as in UTF-8 bytes, is
// undefined behavior there.
std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string trimmed(const std::string& text)
{
    // Blanks are space, tab, CR and LF; a text of only blanks gives an empty string, which
    // parseValue reports as no input.
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

} // namespace

std::int32_t numeric(std::uint16_t word, Format format)
{
    // Signed reinterprets the bits: 0xFFFF gives -1 and 0x8000 gives -32768; every other format
    // gives 0..65535.
    return format == Format::Signed ? static_cast<std::int32_t>(static_cast<std::int16_t>(word))
                                    : static_cast<std::int32_t>(word);
}

std::pair<std::int32_t, std::int32_t> formatLimits(Format format)
{
    return format == Format::Signed ? std::pair<std::int32_t, std::int32_t>{-32768, 32767}
                                    : std::pair<std::int32_t, std::int32_t>{0, 65535};
}

namespace {

// The smallest of 1, 2 and 5 times a power of ten that is at least `raw`.
double niceStep(double raw)
{
    // power is the power of ten at or below raw, and the loop takes the first multiple reaching
    // raw: raw 3.7 gives power 1 and step 5; raw 0.03 gives power 0.01 and step 0.05. The max with
    // 1e-9 keeps log10 away from zero and negatives.
    const double power = std::pow(10.0, std::floor(std::log10(std::max(raw, 1e-9))));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= raw)
            return m * power;
    return 10 * power;
}

} // namespace

std::pair<double, double> laneRange(double low, double high, std::pair<double, double> limits)
{
    // A constant, where high is not above low, gets one either side and so sits mid-lane.
    double fittedLow = low - 1;
    double fittedHigh = low + 1;
    if (high > low) {
        // Widened to whole steps, with half a step of room where a value meets a step.
        const double step = niceStep((high - low) / 8);
        fittedLow = std::floor(low / step) * step;
        fittedHigh = std::ceil(high / step) * step;
        if (fittedLow == low)
            fittedLow -= step / 2;
        if (fittedHigh == high)
            fittedHigh += step / 2;
    }
    // Below 0 a hex lane would read FFFF at its bottom; what the format cannot take is
    // left out. Values outside the limits (none from numeric()) keep the fitted range.
    const double boundLow = std::max(fittedLow, limits.first);
    const double boundHigh = std::min(fittedHigh, limits.second);
    if (boundHigh <= boundLow)
        return {fittedLow, fittedHigh};
    return {boundLow, boundHigh};
}

std::string hexText(std::uint16_t word)
{
    // Four digits plus the terminator fit in five bytes; %04X pads with zeros, so 0xFF gives 00FF.
    char text[8];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(word));
    return text;
}

std::string unsignedText(std::uint16_t word)
{
    return std::to_string(static_cast<unsigned>(word));
}

std::string signedText(std::uint16_t word)
{
    return std::to_string(numeric(word, Format::Signed));
}

std::string binaryText(std::uint16_t word)
{
    std::string text;
    // Bits go from 15 down to 0 with a blank after bits 12, 8 and 4: four groups, most significant
    // first, 19 characters.
    for (int bit = 15; bit >= 0; --bit) {
        text += ((word >> bit) & 1u) != 0 ? '1' : '0';
        if (bit % 4 == 0 && bit != 0)
            text += ' ';
    }
    return text;
}

ParsedValue parseValue(const std::string& input, Format format)
{
    // Trimmed and upper-cased before parsing, so ffh and FFh read alike; messages quote the
    // trimmed input as typed, not the upper-cased text.
    std::string text = upper(trimmed(input));
    const auto bad = [&] {
        return ParsedValue{std::nullopt, say(WatchModelText::tr("「%1」は%2の値ではありません。"), trimmed(input), formatHint(format))};
    };
    if (text.empty())
        return {std::nullopt, say(WatchModelText::tr("%1で値を入力してください。"), formatHint(format))};
    bool outOfRange = false;
    // outOfRange is consulted only when no value came back; when set, the message names the
    // format's range instead of calling the text invalid.
    if (const auto value = zeb::watch_list::parseNumber(text, format, &outOfRange))
        return {value, {}};
    if (outOfRange) {
        // The same bounds formatLimits gives for the format.
        const long low = format == Format::Signed ? -32768 : 0;
        const long high = format == Format::Signed ? 32767 : 65535;
        return {std::nullopt, say(WatchModelText::tr("%1の値は %2～%3 です。"), formatHint(format), std::to_string(low), std::to_string(high))};
    }
    return bad();
}

ParsedValue parseMask(const std::string& input)
{
    // A mask is read as a Hex value, so any text parseValue accepts for Hex passes; only the error
    // text is replaced.
    ParsedValue mask = parseValue(input, Format::Hex);
    if (!mask.value)
        mask.error = say(WatchModelText::tr("マスクは HEX（4 桁まで）で入力してください。"));
    return mask;
}

std::string valueText(std::int32_t value, Format format)
{
    // The value is cut to a 16-bit word first, so Signed -1 becomes FFFF and signedText shows -1
    // again; this is how valueText undoes numeric().
    const auto word = static_cast<std::uint16_t>(value);
    switch (format) {
    case Format::Hex:
        return hexText(word);
    case Format::Binary:
        return binaryText(word);
    case Format::Unsigned:
        return unsignedText(word);
    case Format::Signed:
        return signedText(word);
    }
    return hexText(word);
}

std::string formatHint(Format format)
{
    return formatHintText(format).toStdString();
}

ParsedAddress parseAddress(const std::string& input)
{
    using zeb::watch_list::AddressError;
    // Each AddressError has its own message; OutOfRange leaves the switch, as would any unlisted
    // value, and gets the range message after it.
    const auto parsed = zeb::watch_list::parseAddress(input);
    switch (parsed.error) {
    case AddressError::None:
        return {parsed.address, {}};
    case AddressError::Empty:
        return {std::nullopt, say(WatchModelText::tr("アドレスかレジスタ名を入力してください。"))};
    case AddressError::NotAnAddress:
        return {std::nullopt, say(WatchModelText::tr("「%1」はアドレスでもレジスタ名でもありません。"), trimmed(input))};
    case AddressError::Odd:
        return {std::nullopt, say(WatchModelText::tr("ワードは偶数アドレスにあります。"))};
    case AddressError::OutOfRange:
        break;
    }
    return {std::nullopt, say(WatchModelText::tr("ウォッチできるのは 000h～7FEh のワードです。"))};
}

// ---- SampleRing -----------------------------------------------------------------

SampleRing::SampleRing(std::size_t capacity) : m_capacity(std::max<std::size_t>(capacity, 1))
{
    // Reserved, not filled: pages are touched only as samples arrive.
    m_samples.reserve(m_capacity);
}

void SampleRing::push(const Sample& sample)
{
    // Until the vector reaches capacity, samples are appended and m_first stays 0; after that the
    // slot after the newest is overwritten, which in a full ring is the oldest, so m_first moves
    // on. Worked: capacity 3 holding a, b, c; pushing d overwrites index 0 and m_first becomes 1,
    // so at(0) is b.
    if (m_samples.size() < m_capacity) {
        m_samples.push_back(sample);
        ++m_size;
        return;
    }
    m_samples[(m_first + m_size) % m_capacity] = sample;
    if (m_size < m_capacity)
        ++m_size;
    else
        m_first = (m_first + 1) % m_capacity;
}

const Sample& SampleRing::at(std::size_t i) const
{
    // i counts from the oldest sample and the modulo maps it into the vector; i is not checked
    // against size().
    return m_samples[(m_first + i) % m_capacity];
}

std::size_t SampleRing::lowerBound(double time) const
{
    // Binary search over the held samples, relying on them being pushed in non-decreasing time
    // order.
    std::size_t low = 0;
    std::size_t high = m_size;
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (at(mid).time < time)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

void SampleRing::clear()
{
    // std::vector::clear keeps the reserved storage, so later pushes append again without
    // reallocating.
    m_samples.clear();
    m_first = 0;
    m_size = 0;
}

// ---- Trigger ----------------------------------------------------------------------

bool Trigger::fires(std::uint16_t before, std::uint16_t now, Format format) const
{
    // Levels compare as the format reads the words: under Signed, 0xFFFF is -1 and lies below
    // level 0. RisesAbove and FallsBelow need the step to cross the level, so a value staying
    // beyond it fires no more.
    const std::int32_t a = numeric(before, format);
    const std::int32_t b = numeric(now, format);
    switch (condition) {
    case Condition::RisesAbove:
        return a <= level && b > level;
    case Condition::FallsBelow:
        return a >= level && b < level;
    case Condition::EqualsMasked: {
        const auto matches = [this](std::uint16_t w) { return (w & mask) == (pattern & mask); };
        // Fires only on the sample where the masked word starts to match, not while it keeps
        // matching.
        return !matches(before) && matches(now);
    }
    case Condition::Changes:
        // Changes compares the raw words, so the format plays no part.
        return before != now;
    }
    return false;
}

// ---- WatchModel -------------------------------------------------------------------

WatchModel::WatchModel(std::size_t ringCapacity) : m_ring(ringCapacity) {}

std::optional<std::size_t> WatchModel::freeSlot() const
{
    // The lowest slot held by no row is chosen, so a removed row's slot is reused; slots index
    // Sample::words, hence at most kMaxRows rows.
    for (std::size_t slot = 0; slot < kMaxRows; ++slot)
        if (std::none_of(m_rows.begin(), m_rows.end(), [slot](const Row& r) { return r.slot == slot; }))
            return slot;
    return std::nullopt;
}

WatchModel::Added WatchModel::add(std::uint16_t address, double now, Format format)
{
    if (address % 2 != 0 || address > kLastWatchable)
        return {std::nullopt, say(WatchModelText::tr("ウォッチできるのは 000h～7FEh の偶数アドレスのワードです。"))};
    // Adding a watched word again returns its row without an error and leaves its format as it
    // was.
    if (auto existing = rowOf(address))
        return {existing, {}};
    const auto slot = freeSlot();
    if (!slot)
        return {std::nullopt, say(WatchModelText::tr("ウォッチできるのは %1 ワードまでです。"), std::to_string(kMaxRows))};
    Row row;
    row.address = address;
    // A register's name from the chip map is kept and marked fixed; any other word gets the
    // default label, which rename() may replace.
    row.name = registerName(address);
    row.nameFromMap = !row.name.empty();
    if (!row.nameFromMap)
        row.name = defaultLabel(address);
    row.format = format;
    row.slot = *slot;
    // wordIn skips ring samples taken before addedAt, when the row's slot may have held another
    // row's word.
    row.addedAt = now;
    m_rows.push_back(row);
    return {m_rows.size() - 1, {}};
}

WatchModel::Added WatchModel::addText(const std::string& text, double now)
{
    const ParsedAddress parsed = parseAddress(text);
    if (!parsed.address)
        return {std::nullopt, parsed.error};
    return add(*parsed.address, now);
}

void WatchModel::remove(std::size_t row)
{
    if (row >= m_rows.size())
        return;
    // Removing the trigger's row disarms it, since runTrigger could no longer find the row; later
    // rows' indices shift down by one.
    if (m_triggerState != TriggerState::Off && m_rows[row].address == m_trigger.address)
        disarm();
    m_rows.erase(m_rows.begin() + static_cast<std::ptrdiff_t>(row));
}

std::optional<std::size_t> WatchModel::rowOf(std::uint16_t address) const
{
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].address == address)
            return i;
    return std::nullopt;
}

void WatchModel::rename(std::size_t row, const std::string& name)
{
    // Rows out of range and rows named from the chip map are left unchanged.
    if (row < m_rows.size() && !m_rows[row].nameFromMap)
        m_rows[row].name = name;
}

void WatchModel::setFormat(std::size_t row, Format format)
{
    if (row >= m_rows.size())
        return;
    m_rows[row].format = format;
    // The old min and max were compared by the old format, so both restart at the current value as
    // the new format reads it.
    resetMinMax(row);
}

void WatchModel::setPlotted(std::size_t row, bool plotted)
{
    if (row < m_rows.size())
        m_rows[row].plotted = plotted;
}

void WatchModel::resetMinMax(std::size_t row)
{
    if (row >= m_rows.size())
        return;
    Row& r = m_rows[row];
    r.min = r.max = numeric(r.value, r.format);
}

void WatchModel::resetAllMinMax()
{
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        resetMinMax(i);
}

void WatchModel::sample(double now, const std::function<std::uint16_t(std::uint16_t)>& read)
{
    // previous holds each row's value from before this poll and current the new one, both by slot;
    // slots without a row stay zero.
    Sample previous;
    Sample current;
    current.time = now;
    bool triggerRowSeen = false;
    for (Row& r : m_rows) {
        const std::uint16_t word = read(r.address);
        current.words[r.slot] = word;
        previous.words[r.slot] = r.value;
        // Whether the trigger's row had a value before this poll: on its first sample there is
        // nothing to compare, so the trigger waits.
        if (r.address == m_trigger.address)
            triggerRowSeen = r.seen;
        const std::int32_t v = numeric(word, r.format);
        // The first sample sets min and max to its value and records no change.
        if (!r.seen) {
            r.seen = true;
            r.min = r.max = v;
        } else {
            if (word != r.value)
                r.lastChange = now;
            r.min = std::min(r.min, v);
            r.max = std::max(r.max, v);
        }
        r.value = word;
    }
    m_ring.push(current);
    // The condition needs a value before this one; a capture being filled goes on.
    if (triggerRowSeen || m_triggerState == TriggerState::Filling)
        runTrigger(previous, current);
}

std::optional<std::uint16_t> WatchModel::wordIn(const Sample& s, const Row& row) const
{
    if (s.time < row.addedAt)
        return std::nullopt;
    return s.words[row.slot];
}

void WatchModel::arm(const Trigger& trigger, double span)
{
    m_trigger = trigger;
    // preFraction is clamped to 0..1 and span to at least zero; when the trigger's word is not
    // watched the state is Off at once. The fire count and event times are kept.
    m_trigger.preFraction = std::clamp(trigger.preFraction, 0.0, 1.0);
    m_span = std::max(span, 0.0);
    m_triggerState = rowOf(trigger.address) ? TriggerState::Armed : TriggerState::Off;
}

void WatchModel::disarm()
{
    m_triggerState = TriggerState::Off;
}

void WatchModel::runTrigger(const Sample& previous, const Sample& current)
{
    // A fire is counted, its time recorded, and the state becomes Filling. At kMaxEvents the older
    // half of the times is dropped, keeping them sorted for csv's binary search.
    if (m_triggerState == TriggerState::Armed) {
        const auto row = rowOf(m_trigger.address);
        if (!row)
            return;
        const Row& r = m_rows[*row];
        if (!m_trigger.fires(previous.words[r.slot], current.words[r.slot], r.format))
            return;
        ++m_fired;
        m_eventTime = current.time;
        if (m_events.size() >= kMaxEvents)
            m_events.erase(m_events.begin(), m_events.begin() + kMaxEvents / 2);
        m_events.push_back(current.time);
        m_triggerState = TriggerState::Filling;
    }
    if (m_triggerState != TriggerState::Filling)
        return;
    // Worked: span 10 and preFraction 0.25 give 2.5 s before and 7.5 s after; the first sample at
    // or after eventTime + 7.5 freezes the samples from eventTime - 2.5 to eventTime + 7.5. With
    // span 0 the firing sample itself freezes it.
    const double before = m_span * m_trigger.preFraction;
    const double after = m_span - before;
    if (current.time < m_eventTime + after)
        return;
    Capture capture;
    capture.eventTime = m_eventTime;
    capture.start = m_eventTime - before;
    capture.end = m_eventTime + after;
    capture.samples = samplesBetween(capture.start, capture.end);
    m_capture = std::move(capture);
    // Single stops at Captured; Normal rearms, and its next capture replaces this one.
    m_triggerState = m_trigger.mode == Trigger::Mode::Single ? TriggerState::Captured : TriggerState::Armed;
}

std::vector<Sample> WatchModel::samplesBetween(double t0, double t1) const
{
    std::vector<Sample> out;
    // Starts at the first sample at or after t0 and stops at the first one after t1; both ends are
    // included.
    for (std::size_t i = m_ring.lowerBound(t0); i < m_ring.size() && m_ring.at(i).time <= t1; ++i)
        out.push_back(m_ring.at(i));
    return out;
}

std::string WatchModel::csv(const std::vector<Sample>& samples, double origin,
                            const std::function<std::string(double)>& utcOf) const
{
    std::vector<zeb::recording::Column> columns;
    for (const Row& r : m_rows)
        columns.push_back({r.name, r.address, r.format == Format::Signed});
    const zeb::recording::CsvWriter writer(std::move(columns), origin);
    std::string out = writer.header();
    std::vector<std::optional<std::uint16_t>> values(m_rows.size());
    for (const Sample& s : samples) {
        // A sample counts as fired only when its time equals an event time exactly, which holds
        // since events record the sample's own time.
        const bool fired = std::binary_search(m_events.begin(), m_events.end(), s.time);
        for (std::size_t k = 0; k < m_rows.size(); ++k)
            values[k] = wordIn(s, m_rows[k]);
        out += writer.line(s.time, utcOf(s.time), {}, fired, values);
    }
    return out;
}

std::string WatchModel::saveText() const
{
    zeb::watch_list::List list;
    for (const Row& r : m_rows)
        list.rows.push_back({r.address, r.format, r.plotted, r.nameFromMap ? std::string() : r.name});
    if (m_settings) {
        const Trigger& t = *m_settings;
        // The condition is saved as its enum number and preFraction as a rounded percent: 0.25
        // becomes 25.
        list.trigger = zeb::watch_list::Trigger{t.address, static_cast<int>(t.condition), t.mode == Trigger::Mode::Single,
                                                t.level, t.mask, t.pattern, static_cast<int>(std::lround(t.preFraction * 100))};
    }
    return zeb::watch_list::save(list);
}

std::string WatchModel::loadText(const std::string& text, double now)
{
    using Kind = zeb::watch_list::Problem::Kind;
    const zeb::watch_list::Parsed parsed = zeb::watch_list::parse(text);
    if (const auto& p = parsed.problem) {
        std::string what;
        switch (p->kind) {
        case Kind::TooFewFields:
            what = say(WatchModelText::tr("項目が足りません。"));
            break;
        case Kind::BadAddress:
            what = parseAddress(p->field).error;
            break;
        case Kind::UnknownFormat:
            what = say(WatchModelText::tr("表示形式「%1」が分かりません。"), p->field);
            break;
        case Kind::BadPlotted:
            what = say(WatchModelText::tr("グラフ表示は 0 か 1 です。"));
            break;
        case Kind::BadTrigger:
            what = say(WatchModelText::tr("トリガの設定が正しくありません。"));
            break;
        case Kind::TooManyRows:
            what = say(WatchModelText::tr("ウォッチできるのは %1 ワードまでです。"), std::to_string(kMaxRows));
            break;
        }
        return say(WatchModelText::tr("%1 行目: %2"), std::to_string(p->line), what);
    }
    // A scratch model with a one-sample ring, since capacity 0 becomes 1; add's checks apply to
    // each loaded row, and any error returns before this model changes.
    WatchModel loaded(0);
    for (const zeb::watch_list::Row& r : parsed.list.rows) {
        const Added added = loaded.add(r.address, now, r.format);
        if (!added.row)
            return added.error;
        loaded.setPlotted(*added.row, r.plotted);
        if (!r.label.empty())
            loaded.rename(*added.row, r.label);
    }
    if (const auto& t = parsed.list.trigger) {
        Trigger trigger;
        trigger.address = t->address;
        trigger.condition = static_cast<Trigger::Condition>(t->condition);
        trigger.mode = t->single ? Trigger::Mode::Single : Trigger::Mode::Normal;
        trigger.level = t->level;
        trigger.mask = t->mask;
        trigger.pattern = t->pattern;
        // The percent read back is divided by 100, so 25 gives 0.25; the condition number is cast
        // back into the enum as saved.
        trigger.preFraction = t->prePercent / 100.0;
        loaded.m_settings = trigger;
    }
    // Only on success: the trigger is disarmed and rows and trigger settings are replaced, while
    // ring, capture and event times are left untouched. The new rows have addedAt = now, so wordIn
    // ignores ring samples taken under the old rows.
    disarm();
    m_rows = std::move(loaded.m_rows);
    m_settings = loaded.m_settings;
    return {};
}

} // namespace watch
