// The Watch & Trend plot's lanes without the editor: a model fed with scripted words,
// the plot over it. A word held constant at the edge of its format (0 and FFFF, 7FFF
// and -8000h signed) gets a lane whose bounds stay within what the format can show, so
// that they read true, and its line is drawn where it can be seen.
#include "TrendPlot.h"
#include "WatchModel.h"

#include <QImage>
#include <QtTest>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <utility>

using namespace watch;

namespace {

constexpr std::uint16_t kAddress = 0x100;

// A model watching one word in `format`, sampled ten times holding `word`.
struct Fixture {
    WatchModel model;
    TrendPlot plot{model};

    Fixture(std::initializer_list<std::pair<std::uint16_t, Format>> rows)
    {
        for (auto [word, format] : rows) {
            const auto address = static_cast<std::uint16_t>(kAddress + 2 * model.rows().size());
            model.add(address, 0, format);
            words[address] = word;
        }
        for (int i = 1; i <= 10; ++i)
            model.sample(0.05 * i, [this](std::uint16_t address) { return words[address]; });
        plot.resize(640, 260);
        plot.setView(0.5, 10, nullptr);
    }

    std::map<std::uint16_t, std::uint16_t> words;
};

} // namespace

class TrendPlotTest : public QObject {
    Q_OBJECT

private slots:
    void constantLaneStaysInItsFormat_data()
    {
        QTest::addColumn<int>("word");
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("bottom");
        QTest::addColumn<QString>("top");
        const int hex = int(Format::Hex), unsignedFormat = int(Format::Unsigned), signedFormat = int(Format::Signed),
                  binary = int(Format::Binary);
        // At a limit of the format the constant lies on the lane's edge; elsewhere it
        // sits in the middle, one either side.
        QTest::newRow("0 hex") << 0x0000 << hex << "0000" << "0001";
        QTest::newRow("0 unsigned") << 0x0000 << unsignedFormat << "0" << "1";
        QTest::newRow("0 signed") << 0x0000 << signedFormat << "-1" << "1";
        QTest::newRow("0 binary") << 0x0000 << binary << "0000" << "0001";
        QTest::newRow("FFFF hex") << 0xFFFF << hex << "FFFE" << "FFFF";
        QTest::newRow("FFFF unsigned") << 0xFFFF << unsignedFormat << "65534" << "65535";
        QTest::newRow("FFFF signed") << 0xFFFF << signedFormat << "-2" << "0";
        QTest::newRow("FFFF binary") << 0xFFFF << binary << "FFFE" << "FFFF";
        QTest::newRow("7FFF hex") << 0x7FFF << hex << "7FFE" << "8000";
        QTest::newRow("7FFF unsigned") << 0x7FFF << unsignedFormat << "32766" << "32768";
        QTest::newRow("7FFF signed") << 0x7FFF << signedFormat << "32766" << "32767";
        QTest::newRow("-8000 hex") << 0x8000 << hex << "7FFF" << "8001";
        QTest::newRow("-8000 unsigned") << 0x8000 << unsignedFormat << "32767" << "32769";
        QTest::newRow("-8000 signed") << 0x8000 << signedFormat << "-32768" << "-32767";
    }
    void constantLaneStaysInItsFormat()
    {
        QFETCH(int, word);
        QFETCH(int, format);
        QFETCH(QString, bottom);
        QFETCH(QString, top);
        const auto f = Format(format);
        Fixture fixture{{static_cast<std::uint16_t>(word), f}};
        const auto lanes = fixture.plot.lanes();
        QCOMPARE(lanes.size(), std::size_t{1});
        const TrendPlot::Lane& lane = lanes.front();
        const auto [least, greatest] = formatLimits(f);
        QVERIFY2(lane.low >= least && lane.high <= greatest, "the lane's range stays within its format's");
        QVERIFY(lane.low < lane.high);
        // The bounds as the lane is labelled, in the row's format.
        QCOMPARE(TrendPlot::shortText(static_cast<std::int32_t>(lane.low), f), bottom);
        QCOMPARE(TrendPlot::shortText(static_cast<std::int32_t>(lane.high), f), top);

        // The line shows in the lane, on a limit too: not hidden under the frame.
        const QImage shot = fixture.plot.grab().toImage();
        const QRgb colour = TrendPlot::slotColor(lane.row->slot).rgb();
        int drawn = 0;
        for (int y = lane.rect.top(); y <= lane.rect.bottom(); ++y)
            for (int x = lane.rect.center().x(); x < lane.rect.right(); ++x)
                drawn += shot.pixel(x, y) == colour ? 1 : 0;
        QVERIFY2(drawn > 0, "the constant's line is drawn");
    }

    // On one axis the range spans what every plotted format can take: not below 0 for
    // hex rows alone, down to -8000h with a signed row.
    void sharedAxisStaysInItsFormats()
    {
        Fixture hexOnly{{0x0000, Format::Hex}, {0x0000, Format::Unsigned}};
        hexOnly.plot.setSharedAxis(true);
        for (const TrendPlot::Lane& lane : hexOnly.plot.lanes()) {
            QCOMPARE(lane.low, 0.0);
            QCOMPARE(lane.high, 1.0);
        }
        Fixture withSigned{{0xFFFF, Format::Hex}, {0x8000, Format::Signed}};
        withSigned.plot.setSharedAxis(true);
        for (const TrendPlot::Lane& lane : withSigned.plot.lanes()) {
            QCOMPARE(lane.low, -32768.0);
            QCOMPARE(lane.high, 65535.0);
        }
    }
};

QTEST_MAIN(TrendPlotTest)
#include "tst_trend_plot.moc"
