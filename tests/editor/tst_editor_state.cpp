// The editor's shared helpers: the hex formatters, the register initialisation and the
// memory clear, checked by what reaches a recording binding in place of the wrapper.
#include "EditorTestSupport.h"

#include <QtTest>

using namespace ZEB_610_USB_ACCSES;

namespace {
// Wider than 32 bits: a handle cut to 32 bits on the way would show.
const ZebHandle kHandle = static_cast<ZebHandle>(0x7F12'3456'789AULL);
} // namespace

class EditorStateTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        Recorder::install();
        USB_HANDLE = kHandle;
        // -7 is not a result the binding returns, so any value seen afterwards was set by the code
        // under test.
        API_RESULT = -7;
    }

    void hex2_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << "00";
        QTest::newRow("15") << 15 << "0F";
        QTest::newRow("16") << 16 << "10";
        QTest::newRow("171") << 171 << "AB";
        QTest::newRow("255") << 255 << "FF";
    }
    void hex2()
    {
        QFETCH(int, value);
        QFETCH(QString, text);
        // HEX2 always gives two upper-case digits, padding with a leading zero, so 15 becomes
        // "0F".
        QCOMPARE(HEX2(static_cast<std::uint8_t>(value)), text);
    }

    void hex4_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << "0000";
        QTest::newRow("10") << 10 << "000A";
        QTest::newRow("0ABCh") << 0x0ABC << "0ABC";
        QTest::newRow("7FFFh") << 0x7FFF << "7FFF";
        // Negative words show as their 16-bit two's complement, so -1 becomes FFFF and -4096
        // becomes F000.
        QTest::newRow("-1") << -1 << "FFFF";
        QTest::newRow("-32768") << -32768 << "8000";
        QTest::newRow("-4096") << -4096 << "F000";
    }
    void hex4()
    {
        QFETCH(int, value);
        QFETCH(QString, text);
        QCOMPARE(HEX4(static_cast<std::int16_t>(value)), text);
    }

    void regInitWritesSevenRegistersInOrder_data()
    {
        QTest::addColumn<QList<uint>>("failing");
        QTest::addColumn<int>("lastResult");
        QTest::newRow("all accepted") << QList<uint>{} << 1;
        QTest::newRow("first and fourth fail") << QList<uint>{0x580, 0x58C} << 1;
        // Failing writes do not stop REG_INIT; API_RESULT ends as the result of the last write, at
        // 0x588, which is why only the last failure changes it.
        QTest::newRow("all fail") << QList<uint>{0x580, 0x58E, 0x58A, 0x58C, 0x584, 0x586, 0x588} << 0;
        QTest::newRow("last fails") << QList<uint>{0x588} << 0;
    }
    void regInitWritesSevenRegistersInOrder()
    {
        QFETCH(QList<uint>, failing);
        QFETCH(int, lastResult);
        for (uint address : failing)
            Recorder::failingWrites.insert(address);

        // All seven writes go through the handle in USB_HANDLE, so the full 64-bit kHandle must
        // appear in each recorded call.
        REG_INIT();

        const std::vector<std::pair<std::uint32_t, std::uint16_t>> expected{
            {0x580, 0x0000}, {0x58E, 0x0013}, {0x58A, 0x0001}, {0x58C, 0x0001},
            {0x584, 0x0000}, {0x586, 0x00FF}, {0x588, 0x00FF}};
        QCOMPARE(Recorder::calls.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const Recorder::Call& call = Recorder::calls[i];
            QCOMPARE(call.function, std::string("ZebWriteWord"));
            QCOMPARE(call.handle, kHandle);
            QCOMPARE(call.address, expected[i].first);
            QCOMPARE(call.value, expected[i].second);
        }
        QCOMPARE(API_RESULT, lastResult);
    }

    void areaClearZeroesEveryAreaWordAndNoRegister()
    {
        // The clear must carry on past this failed write and still end with API_RESULT taken from
        // the final write.
        Recorder::failingWrites.insert(0x100); // a failure on the way does not stop it

        AREA_CLEAR();

        // 704 word writes from address 0 in steps of 2 cover 0 to 0x57E, stopping just below
        // 0x580, the first register that REG_INIT writes.
        QCOMPARE(Recorder::calls.size(), std::size_t{704});
        std::uint32_t address = 0;
        for (const Recorder::Call& call : Recorder::calls) {
            QCOMPARE(call.function, std::string("ZebWriteWord"));
            QCOMPARE(call.handle, kHandle);
            QCOMPARE(call.address, address);
            QCOMPARE(call.value, std::uint16_t{0});
            address += 2;
        }
        QCOMPARE(Recorder::calls.back().address, 0x57Eu);
        QCOMPARE(API_RESULT, 1);
    }

    void wordsCrossTheBindingAsTheirSixteenBits()
    {
        // 0xFFFF read from the board must come back as the signed word -1, and -32768 must go out
        // as 0x8000, with no sign extension or truncation either way.
        Recorder::readValue = 0xFFFF;
        std::int16_t word = 0;
        QCOMPARE(ZebReadWord(USB_HANDLE, 0x582, word), 1);
        QCOMPARE(word, std::int16_t{-1});

        ZebWriteWord(USB_HANDLE, 0x100, std::int16_t{-32768});
        const auto writes = Recorder::callsOf("ZebWriteWord");
        QCOMPARE(writes.size(), std::size_t{1});
        QCOMPARE(writes[0].value, std::uint16_t{0x8000});
        QCOMPARE(Recorder::callsOf("ZebReadWord").at(0).handle, kHandle);
    }
};

QTEST_MAIN(EditorStateTest)
#include "tst_editor_state.moc"
