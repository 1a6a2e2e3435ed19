// The Watch & Trend window's data, without a display: parsing of addresses and names,
// the four formats, min/max and last change, the bounded ring, the trigger around a
// scripted word change, the CSV export and the watch-list file.
#include "WatchModel.h"

#include <QtTest>

#include <cmath>
#include <map>
#include <sstream>

using namespace watch;

namespace {

// A scripted cache: the words a poll would find.
struct Script {
    // Maps a word address to the word a poll would read; any address not in the map reads as 0.
    std::map<std::uint16_t, std::uint16_t> words;
    // Being callable with an address lets a Script be passed directly as the reader argument of
    // WatchModel::sample.
    std::uint16_t operator()(std::uint16_t address) const
    {
        // Uses find rather than operator[] because the call is const and must not insert the
        // missing address.
        const auto it = words.find(address);
        return it == words.end() ? 0 : it->second;
    }
};

// Splits output such as the CSV into lines, dropping empty parts so a trailing newline adds no
// empty entry to the compared list.
QStringList lines(const std::string& text)
{
    return QString::fromStdString(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class WatchModelTest : public QObject {
    Q_OBJECT

private slots:
    // Each row gives the text typed and the word address expected, or -1 where the parser must
    // refuse it: register names in any case with surrounding blanks, bare hex, an h suffix and a
    // 0x prefix are accepted; odd addresses, 800 and above, non-hex digits, five digits, empty
    // text and a lone h are refused.
    void parsesAddressesAndRegisterNames_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("address"); // -1: refused
        QTest::newRow("register") << "SSR" << 0x582;
        QTest::newRow("register lower case") << " ccr(3) " << 0x594;
        QTest::newRow("bare hex") << "100" << 0x100;
        QTest::newRow("h suffix") << "57eh" << 0x57E;
        QTest::newRow("0x prefix") << "0x7FE" << 0x7FE;
        QTest::newRow("odd") << "101" << -1;
        QTest::newRow("past the cache") << "800" << -1;
        QTest::newRow("not hex") << "12G" << -1;
        QTest::newRow("too long") << "00100" << -1;
        QTest::newRow("empty") << "" << -1;
        QTest::newRow("h alone") << "h" << -1;
    }
    void parsesAddressesAndRegisterNames()
    {
        QFETCH(QString, text);
        QFETCH(int, address);
        const ParsedAddress parsed = parseAddress(text.toStdString());
        // A refusal must give both no address and a non-empty error, so a parser that returns
        // neither would still fail here.
        if (address < 0) {
            QVERIFY(!parsed.address);
            QVERIFY(!parsed.error.empty());
        } else {
            // The parser's own error text is the failure message, so a wrongly refused address
            // reports why it was refused.
            QVERIFY2(parsed.address.has_value(), parsed.error.c_str());
            QCOMPARE(int(*parsed.address), address);
        }
    }

    // Hex is four digits zero-padded, binary is four groups of four bits, and signed reads the
    // word as two's complement, so FFFF is -1 and 8000 is -32768 while unsigned reads 8000 as
    // 32768.
    void showsTheFourFormats()
    {
        QCOMPARE(hexText(0x00FF), std::string("00FF"));
        QCOMPARE(unsignedText(0xFFFF), std::string("65535"));
        QCOMPARE(signedText(0xFFFF), std::string("-1"));
        QCOMPARE(signedText(0x8000), std::string("-32768"));
        QCOMPARE(binaryText(0xA50F), std::string("1010 0101 0000 1111"));
        QCOMPARE(numeric(0x8000, Format::Signed), -32768);
        QCOMPARE(numeric(0x8000, Format::Unsigned), 32768);
    }

    // Rows for 582, 102 and 7FE are named from the chip map: SSR comes marked nameFromMap, 102
    // gets the default "Di 01h", and 7FE gets no name at all.
    void namesRowsFromTheChipMap()
    {
        WatchModel model;
        const auto ssr = model.addText("582", 0);
        const auto di = model.addText("102", 0);
        const auto high = model.addText("7FE", 0);
        QVERIFY(ssr.row && di.row && high.row);
        QCOMPARE(model.rows()[*ssr.row].name, std::string("SSR"));
        QVERIFY(model.rows()[*ssr.row].nameFromMap);
        QCOMPARE(model.rows()[*di.row].name, std::string("Di 01h"));
        QCOMPARE(model.rows()[*high.row].name, std::string());
        // A register keeps its name; a user label replaces the default.
        model.rename(*ssr.row, "status");
        model.rename(*di.row, "pump");
        QCOMPARE(model.rows()[*ssr.row].name, std::string("SSR"));
        QCOMPARE(model.rows()[*di.row].name, std::string("pump"));
        // The same word twice is one row.
        QCOMPARE(*model.addText("0x102", 1).row, *di.row);
        QCOMPARE(model.rows().size(), std::size_t{3});
    }

    // Fills the list with kMaxRows even addresses from 0x100, after which one more add must fail
    // with an error instead of a row.
    void boundsTheWatchListAndReusesSlots()
    {
        WatchModel model(8);
        for (std::uint16_t i = 0; i < kMaxRows; ++i)
            QVERIFY(model.add(static_cast<std::uint16_t>(0x100 + 2 * i), 0).row);
        const auto refused = model.add(0x200, 0);
        QVERIFY(!refused.row);
        QVERIFY(!refused.error.empty());
        // A removed row's slot serves the next word, whose history starts when it is added.
        Script script;
        script.words[0x104] = 7;
        model.sample(1.0, script);
        model.remove(*model.rowOf(0x104));
        const auto added = model.add(0x200, 2.0);
        QVERIFY(added.row);
        const Row& row = model.rows()[*added.row];
        QCOMPARE(row.slot, std::size_t{2});
        QVERIFY(!model.wordIn(model.ring().at(0), row));
    }

    // The word reads 5, FFFE, FFFE, 3; as signed, FFFE is -2, so min is -2 and max is 5, and the
    // last change is the step to 3 at 0.20 because the repeat at 0.15 changed nothing.
    void tracksMinMaxAndLastChangeByFormat()
    {
        WatchModel model;
        const std::size_t row = *model.add(0x100, 0, Format::Signed).row;
        Script script;
        for (auto [t, w] : std::vector<std::pair<double, std::uint16_t>>{{0.05, 5}, {0.10, 0xFFFE}, {0.15, 0xFFFE}, {0.20, 3}}) {
            script.words[0x100] = w;
            model.sample(t, script);
        }
        // r is a reference into rows(), read again after setFormat, sample and resetMinMax; no
        // rows are added in between.
        const Row& r = model.rows()[row];
        QCOMPARE(r.min, -2);
        QCOMPARE(r.max, 5);
        QCOMPARE(*r.lastChange, 0.20);
        // As unsigned, FFFE is the largest value seen; the new format starts afresh.
        model.setFormat(row, Format::Unsigned);
        QCOMPARE(r.min, 3);
        script.words[0x100] = 0xFFFE;
        model.sample(0.25, script);
        QCOMPARE(r.max, 0xFFFE);
        model.resetMinMax(row);
        QCOMPARE(r.min, 0xFFFE);
        QCOMPARE(r.max, 0xFFFE);
    }

    // A lane's range fits its values on round steps and stays within what the format can
    // show: values from 0 in hex no longer reach below it (the bottom read FFF6).
    void fitsLaneRangesWithinTheFormat_data()
    {
        // Each row fits the observed low and high into the format's limits: 0..100 in hex widens
        // only upwards to 110, 65000..65535 keeps its top at 65535, -5..5 widens to -6..6, the
        // whole signed range stays as it is, and a constant 1000 gets 999..1001.
        QTest::addColumn<double>("low");
        QTest::addColumn<double>("high");
        QTest::addColumn<int>("format");
        QTest::addColumn<double>("fittedLow");
        QTest::addColumn<double>("fittedHigh");
        QTest::newRow("hex from 0") << 0.0 << 100.0 << int(Format::Hex) << 0.0 << 110.0;
        QTest::newRow("unsigned up to FFFF") << 65000.0 << 65535.0 << int(Format::Unsigned) << 64950.0 << 65535.0;
        QTest::newRow("signed around 0") << -5.0 << 5.0 << int(Format::Signed) << -6.0 << 6.0;
        QTest::newRow("signed, all of it") << -32768.0 << 32767.0 << int(Format::Signed) << -32768.0 << 32767.0;
        QTest::newRow("a constant inside") << 1000.0 << 1000.0 << int(Format::Hex) << 999.0 << 1001.0;
    }
    void fitsLaneRangesWithinTheFormat()
    {
        QFETCH(double, low);
        QFETCH(double, high);
        QFETCH(int, format);
        QFETCH(double, fittedLow);
        QFETCH(double, fittedHigh);
        // formatLimits yields integer bounds; laneRange takes them as a pair of doubles.
        const auto [least, greatest] = formatLimits(Format(format));
        const auto range = laneRange(low, high, {double(least), double(greatest)});
        QCOMPARE(range.first, fittedLow);
        QCOMPARE(range.second, fittedHigh);
    }

    // 3600 s at 20 samples per second is 72000 samples, the least the default ring must hold.
    void ringHoldsAnHourAndDropsTheOldest()
    {
        // The default ring: one hour at 20 Hz fits.
        QVERIFY(SampleRing().capacity() >= 3600u * 20u);

        // Twelve pushes into five places keep only times 7 to 11, with at(0) the oldest kept
        // sample.
        SampleRing ring(5);
        for (int i = 0; i < 12; ++i) {
            Sample s;
            s.time = i;
            s.words[0] = static_cast<std::uint16_t>(i);
            ring.push(s);
        }
        QCOMPARE(ring.size(), std::size_t{5});
        QCOMPARE(ring.at(0).time, 7.0);
        QCOMPARE(ring.at(4).words[0], std::uint16_t{11});
        // lowerBound gives the index of the first kept sample whose time is not below the
        // argument: 8.5 lands on time 9 at index 2, anything before the oldest gives 0, and
        // anything past the newest gives size().
        QCOMPARE(ring.lowerBound(8.5), std::size_t{2});
        QCOMPARE(ring.lowerBound(-1), std::size_t{0});
        QCOMPARE(ring.lowerBound(99), std::size_t{5});
    }

    // before and now are raw words, read in the row's format, and level is compared with them:
    // RisesAbove fires only when before is at or below level and now is above it, so 10 to 11
    // fires while 11 to 12 and 9 to 10 do not; FallsBelow mirrors it; Changes ignores level.
    void triggerConditions_data()
    {
        QTest::addColumn<int>("condition");
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("now");
        QTest::addColumn<bool>("fires");
        using C = Trigger::Condition;
        const int s = int(Format::Signed);
        const int u = int(Format::Unsigned);
        QTest::newRow("rises above") << int(C::RisesAbove) << u << 10 << 10 << 11 << true;
        QTest::newRow("stays above") << int(C::RisesAbove) << u << 10 << 11 << 12 << false;
        QTest::newRow("rises to the level") << int(C::RisesAbove) << u << 10 << 9 << 10 << false;
        // FFFF is -1 as signed: from -1 to 1 crosses 0 upwards; as unsigned it falls.
        QTest::newRow("rises above, signed") << int(C::RisesAbove) << s << 0 << 0xFFFF << 1 << true;
        QTest::newRow("rises above, unsigned") << int(C::RisesAbove) << u << 0 << 0xFFFF << 1 << false;
        QTest::newRow("falls below") << int(C::FallsBelow) << u << 10 << 10 << 9 << true;
        QTest::newRow("falls below, signed") << int(C::FallsBelow) << s << 0 << 1 << 0xFFFF << true;
        QTest::newRow("stays below") << int(C::FallsBelow) << u << 10 << 9 << 8 << false;
        QTest::newRow("changes") << int(C::Changes) << u << 0 << 4 << 5 << true;
        QTest::newRow("unchanged") << int(C::Changes) << u << 0 << 4 << 4 << false;
    }
    void triggerConditions()
    {
        QFETCH(int, condition);
        QFETCH(int, format);
        QFETCH(int, level);
        QFETCH(int, before);
        QFETCH(int, now);
        QFETCH(bool, fires);
        // The table holds ints, so the condition, the words and the format are cast back before
        // fires is called.
        Trigger t;
        t.condition = static_cast<Trigger::Condition>(condition);
        t.level = level;
        QCOMPARE(t.fires(static_cast<std::uint16_t>(before), static_cast<std::uint16_t>(now), static_cast<Format>(format)),
                 fires);
    }

    // Fires only when now & mask equals pattern and before & mask does not: 0x1200 & 0x00F0 is
    // 0x00, but 0xAB3C & 0x00F0 is 0x30, so it fires; 0x0031 already matches, and 0x0040 leaves
    // the match.
    void equalsUnderMaskFiresOnEntering()
    {
        Trigger t;
        t.condition = Trigger::Condition::EqualsMasked;
        t.mask = 0x00F0;
        t.pattern = 0x0030;
        QVERIFY(t.fires(0x1200, 0xAB3C, Format::Hex));  // bits 7-4 become 3
        QVERIFY(!t.fires(0x0031, 0x0032, Format::Hex)); // already matched
        QVERIFY(!t.fires(0x0030, 0x0040, Format::Hex)); // leaves the match
    }

    // A Di word counts up every poll; the trigger waits for it to pass 100, and the
    // capture holds the pre-trigger share of the span before the event and the rest after.
    void singleTriggerFreezesACaptureAroundTheEvent()
    {
        WatchModel model;
        // Only 0x100 drives the trigger; 0x500 is a second watched row, carried in the same
        // samples.
        model.add(0x100, 0);
        model.add(0x500, 0);
        Trigger t;
        t.condition = Trigger::Condition::RisesAbove;
        t.address = 0x100;
        t.level = 100;
        t.preFraction = 0.25;
        t.mode = Trigger::Mode::Single;
        // With preFraction 0.25, the 2 s span splits into 0.5 s before the event and 1.5 s after
        // it.
        model.arm(t, 2.0); // 2 s span: 0.5 s before, 1.5 s after
        QCOMPARE(model.triggerState(), WatchModel::TriggerState::Armed);

        // Ticks of 1/16 s keep the times exact.
        Script script;
        // Records the time of the first sample after which the state has become Filling, meaning
        // the trigger has fired.
        double eventTime = -1;
        for (int tick = 0; tick < 200; ++tick) {
            const double now = tick * 0.0625;
            // The word is 90 + tick, so it equals the level 100 at tick 10 without firing and
            // first exceeds it with 101 at tick 11.
            script.words[0x100] = static_cast<std::uint16_t>(90 + tick);
            script.words[0x500] = static_cast<std::uint16_t>(tick * 3);
            model.sample(now, script);
            if (eventTime < 0 && model.triggerState() == WatchModel::TriggerState::Filling)
                eventTime = now;
        }
        // The event time is 11 × 0.0625 = 0.6875 s, giving a capture from 0.1875 s (tick 3) to
        // 2.1875 s (tick 35), which is 35 - 3 + 1 = 33 samples.
        QCOMPARE(eventTime, 11 * 0.0625); // 101 at tick 11
        QCOMPARE(model.triggerState(), WatchModel::TriggerState::Captured);
        QCOMPARE(model.triggerCount(), std::uint64_t{1});
        const Capture& c = *model.capture();
        QCOMPARE(c.eventTime, eventTime);
        QCOMPARE(c.start, eventTime - 0.5);
        QCOMPARE(c.end, eventTime + 1.5);
        QVERIFY(c.samples.front().time >= c.start - 1e-9);
        QVERIFY(c.samples.back().time <= c.end + 1e-9);
        // 0.5 s (8 ticks) before and 1.5 s (24 ticks) after, both ends included.
        QCOMPARE(c.samples.front().time, 3 * 0.0625);
        QCOMPARE(c.samples.back().time, 35 * 0.0625);
        QCOMPARE(c.samples.size(), std::size_t{33});
        // Later samples go on into the ring but the capture stays frozen.
        QCOMPARE(model.ring().size(), std::size_t{200});
    }

    // In Normal mode the trigger fires at ticks 5 and 20, and each capture replaces the previous
    // one; a span of 0.25 s at preFraction 0.5 is 0.125 s, or two ticks, on each side, so ticks 18
    // to 22 give five samples.
    void normalTriggerRearmsAndKeepsTheLatestCapture()
    {
        WatchModel model;
        model.add(0x102, 0);
        Trigger t;
        t.condition = Trigger::Condition::Changes;
        t.address = 0x102;
        t.mode = Trigger::Mode::Normal;
        t.preFraction = 0.5;
        model.arm(t, 0.25);
        Script script;
        // The word changes at ticks 5 and 20 only (ticks of 1/16 s).
        for (int tick = 0; tick < 40; ++tick) {
            script.words[0x102] = tick < 5 ? 0 : tick < 20 ? 1 : 2;
            model.sample(tick * 0.0625, script);
        }
        // Tick 0 is not counted as a change, so the count is 2, and afterwards the trigger is
        // Armed again, not Captured.
        QCOMPARE(model.triggerCount(), std::uint64_t{2});
        QCOMPARE(model.triggerState(), WatchModel::TriggerState::Armed);
        QCOMPARE(model.capture()->eventTime, 20 * 0.0625);
        QCOMPARE(model.capture()->samples.size(), std::size_t{5});
    }

    void triggerOnAnUnwatchedWordStaysOff()
    {
        WatchModel model;
        model.add(0x100, 0);
        Trigger t;
        t.address = 0x200;
        // 0x200 is not a watched row, so arming on it leaves the trigger Off.
        model.arm(t, 1);
        QCOMPARE(model.triggerState(), WatchModel::TriggerState::Off);
        // Removing the trigger's row turns it off too.
        t.address = 0x100;
        model.arm(t, 1);
        // Row 0 is 0x100, the trigger's word, so removing it also turns the trigger off.
        model.remove(0);
        QCOMPARE(model.triggerState(), WatchModel::TriggerState::Off);
    }

    // The first sample at 10.0 comes before 0x582 is added at 10.02, so its SSR cell is empty;
    // 0xAB prints as 171 and 0x80 as 128.
    void exportsCsvForASpreadsheet()
    {
        WatchModel model;
        model.add(0x100, 0);
        Script script;
        script.words[0x100] = 0x00AB;
        script.words[0x582] = 0x0080;
        model.sample(10.0, script);
        model.add(0x582, 10.02);
        const std::size_t di = *model.rowOf(0x100);
        // The comma and the quotes in this label make the CSV header quote the field and double
        // the inner quotes.
        model.rename(di, "level, \"raw\"");
        model.setFormat(di, Format::Signed);
        Trigger t;
        t.address = 0x100;
        t.condition = Trigger::Condition::Changes;
        // Changes on 0x100 fires when the word steps from 0xAB to 0xFFFF at 10.05, so only that
        // line has 1 in the trigger column, and the signed row shows -1 there.
        model.arm(t, 100);
        script.words[0x100] = 0xFFFF;
        model.sample(10.05, script);
        model.sample(10.10, script);
        const auto utc = [](double time) { return "U" + std::to_string(static_cast<int>(std::lround(time * 100))) + "Z"; };
        // The origin 9.5 sets t_s, so the sample at 10.0 is 0.500000, while mono_s keeps the raw
        // sample time.
        const QStringList out = lines(model.csv(model.samplesBetween(9, 11), 9.5, utc));
        // Labels (quoted where they need it) with addresses; numbers, signed in the
        // signed row; seconds from the origin; the trigger's sample marked.
        QCOMPARE(out, QStringList({
                          "t_s,utc,mono_s,area,trigger,\"level, \"\"raw\"\" (100h)\",SSR (582h)",
                          "0.500000,U1000Z,10.000000,,,171,",
                          "0.550000,U1005Z,10.050000,,1,-1,128",
                          "0.600000,U1010Z,10.100000,,,-1,128",
                      }));
        // Only the samples of the range.
        QCOMPARE(lines(model.csv(model.samplesBetween(10.01, 11), 10.01, utc)).size(), 3);
    }

    // A trigger value is read in the format its row shows.
    void parsesValuesByFormat_data()
    {
        // Hex takes up to four digits with a 0x prefix or an h suffix; unsigned takes decimal from
        // 0 to 65535; signed takes -32768 to 32767 with an optional plus sign; binary takes up to
        // sixteen 0/1 digits, blanks allowed.
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("ok");
        const int hex = int(Format::Hex);
        const int dec = int(Format::Unsigned);
        const int sig = int(Format::Signed);
        const int bin = int(Format::Binary);
        QTest::newRow("hex 5555") << hex << "5555" << 0x5555 << true;
        QTest::newRow("hex 0x1f") << hex << "0x1f" << 0x1F << true;
        QTest::newRow("hex 10h") << hex << "10h" << 0x10 << true;
        QTest::newRow("hex five digits") << hex << "10000" << 0 << false;
        QTest::newRow("hex zz") << hex << "zz" << 0 << false;
        QTest::newRow("hex empty") << hex << " " << 0 << false;
        QTest::newRow("unsigned 5555") << dec << "5555" << 5555 << true;
        QTest::newRow("unsigned 65535") << dec << "65535" << 65535 << true;
        QTest::newRow("unsigned 65536") << dec << "65536" << 0 << false;
        QTest::newRow("unsigned -1") << dec << "-1" << 0 << false;
        QTest::newRow("unsigned FF") << dec << "FF" << 0 << false;
        QTest::newRow("signed -32768") << sig << "-32768" << -32768 << true;
        QTest::newRow("signed +12") << sig << "+12" << 12 << true;
        QTest::newRow("signed 32768") << sig << "32768" << 0 << false;
        QTest::newRow("binary with blanks") << bin << "0000 0000 1010 0101" << 0xA5 << true;
        QTest::newRow("binary 17 digits") << bin << "10000000000000000" << 0 << false;
        QTest::newRow("binary 2") << bin << "102" << 0 << false;
    }
    void parsesValuesByFormat()
    {
        QFETCH(int, format);
        QFETCH(QString, text);
        QFETCH(int, value);
        QFETCH(bool, ok);
        const ParsedValue parsed = parseValue(text.toStdString(), Format(format));
        // A successful parse must give a value and an empty error, and a failed one must give
        // neither a value nor an empty error.
        QCOMPARE(parsed.value.has_value(), ok);
        QCOMPARE(parsed.error.empty(), ok);
        if (ok) {
            QCOMPARE(*parsed.value, value);
            // What valueText writes reads back to the same value.
            QCOMPARE(*parseValue(valueText(value, Format(format)), Format(format)).value, value);
        }
    }

    // 5555 typed for a hex row fires on the word 5555h, not on 15B3h.
    void maskedTriggerOnAHexPattern()
    {
        Trigger t;
        t.condition = Trigger::Condition::EqualsMasked;
        // 0x15B3 is 5555 read as decimal, so the second check catches a pattern parsed in the
        // wrong base; parseMask reads hex and refuses five digits.
        t.mask = static_cast<std::uint16_t>(*parseMask("FFFF").value);
        t.pattern = static_cast<std::uint16_t>(*parseValue("5555", Format::Hex).value);
        QVERIFY(t.fires(0x0000, 0x5555, Format::Hex));
        QVERIFY(!t.fires(0x0000, 0x15B3, Format::Hex));
        QVERIFY(!parseMask("12345").value);
    }

    void savesAndLoadsTheWatchList()
    {
        WatchModel model;
        // One row named from the chip map and one with a label, the signed format and plotting
        // switched off, so each saved field differs from its default.
        model.addText("SSR", 0);
        const std::size_t di = *model.addText("100", 0).row;
        model.rename(di, "level sensor");
        model.setFormat(di, Format::Signed);
        model.setPlotted(di, false);
        const std::string saved = model.saveText();

        WatchModel other;
        other.addText("500", 0);
        // An empty string means success; the 500 row already in the other model is replaced rather
        // than kept, leaving exactly the two saved rows.
        QCOMPARE(other.loadText(saved, 5), std::string());
        QCOMPARE(other.rows().size(), std::size_t{2});
        QCOMPARE(other.rows()[0].name, std::string("SSR"));
        QCOMPARE(other.rows()[1].name, std::string("level sensor"));
        QCOMPARE(other.rows()[1].format, Format::Signed);
        QVERIFY(!other.rows()[1].plotted);
        // Saving the loaded list reproduces the first save text exactly.
        QCOMPARE(other.saveText(), saved);
    }

    // The trigger goes with the list; a list written before it existed still loads.
    void keepsTheTriggerWithTheList()
    {
        WatchModel model;
        model.addText("100", 0);
        Trigger t;
        t.address = 0x100;
        t.condition = Trigger::Condition::EqualsMasked;
        t.mode = Trigger::Mode::Normal;
        t.level = -5;
        t.mask = 0x0FF0;
        t.pattern = 0x5550;
        t.preFraction = 0.4;
        // Each trigger field is set away from its default so the checks below show it was saved
        // and read back.
        model.setTriggerSettings(t);
        WatchModel other;
        QCOMPARE(other.loadText(model.saveText(), 1), std::string());
        QVERIFY(other.triggerSettings().has_value());
        const Trigger& back = *other.triggerSettings();
        QCOMPARE(int(back.address), 0x100);
        QCOMPARE(back.condition, t.condition);
        QCOMPARE(back.mode, t.mode);
        QCOMPARE(back.level, -5);
        QCOMPARE(int(back.mask), 0x0FF0);
        QCOMPARE(int(back.pattern), 0x5550);
        QCOMPARE(back.preFraction, 0.4);

        // A list with a # header line and tab-separated address, format, plotted and label fields,
        // but no trigger line.
        const std::string old = "# ZEBeditor610J watch list: address, format, plotted, label\n"
                                "0x100\tsigned\t1\tlevel\n0x582\thex\t0\t\n";
        QCOMPARE(other.loadText(old, 2), std::string());
        QCOMPARE(other.rows().size(), std::size_t{2});
        QCOMPARE(other.rows()[0].name, std::string("level"));
        // Loading a list without a trigger line clears the trigger settings held from the earlier
        // load.
        QVERIFY(!other.triggerSettings().has_value());
        // The loader refuses this trigger line and reports it through a non-empty error string.
        QVERIFY(!other.loadText("0x100\thex\t1\t\ntrigger\t0x100\t9\tsingle\t0\tFFFF\t0000\t25\n", 3).empty());
    }

    void refusesABadWatchListAndKeepsTheOldOne_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("odd address") << "0x100\thex\t1\t\n0x101\thex\t1\t\n";
        QTest::newRow("unknown format") << "0x100\toctal\t1\t\n";
        QTest::newRow("missing fields") << "0x100\n";
        QTest::newRow("plotted not 0/1") << "0x100\thex\tyes\t\n";
        QString many;
        // Builds kMaxRows + 1 lines at even addresses from 0x100, printed in hex without padding,
        // one row more than the list allows.
        for (int i = 0; i <= int(kMaxRows); ++i)
            many += QStringLiteral("0x%1\thex\t1\t\n").arg(0x100 + 2 * i, 0, 16);
        QTest::newRow("too many rows") << many;
    }
    void refusesABadWatchListAndKeepsTheOldOne()
    {
        QFETCH(QString, text);
        WatchModel model;
        model.addText("500", 0);
        // Every text in the table must be refused.
        const std::string error = model.loadText(text.toStdString(), 1);
        QVERIFY(!error.empty());
        // The error must contain the marker 行目, and the message is shown if it does not.
        QVERIFY2(error.find("行目") != std::string::npos, error.c_str());
        // A refused load leaves the model as it was, still holding only the 500 row.
        QCOMPARE(model.rows().size(), std::size_t{1});
        QCOMPARE(int(model.rows()[0].address), 0x500);
    }
};

// No widgets are built here, so the test runs without creating an application object.
QTEST_APPLESS_MAIN(WatchModelTest)
#include "tst_watch_model.moc"
