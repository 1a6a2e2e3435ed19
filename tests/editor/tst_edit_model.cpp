// The value windows' edit state machine on its own, without widgets, a display or a
// board: the key table, presses and focus changes of the three kinds of value window,
// checked by the cursor, the edit, the beeps and the writes the model asks for.
#include "EditModel.h"

#include <QHash>
#include <QStringList>
#include <QtTest>

namespace {

// A value window as the model sees it: its cursor rules, the byte address of its first
// word (for readable writes) and whether the network write-protects it.
struct Window {
    // Points at one of the model's shared rule tables; the Driver dereferences it to build its
    // EditModel, so the table must outlive every Driver.
    const EditModel::CursorRules* rules;
    // A write to word n is reported at offset + 2 * n, so each word takes two bytes: in "Do"
    // (0x080) word 3 is reported at 0x086.
    int offset;
    // Reaches the model only together with the Driver's netRun flag, so a window marked true
    // refuses edits only after a NET token.
    bool protectedWhileRunning;
};

// Built once on first use. inputs() checks that the row's name is present before value(), because
// value() on a missing name would return a Window whose rules pointer is null.
const QHash<QString, Window>& windows()
{
    // Six windows over three rule tables. The test rows expect the grids to hold words 0 to 63 in
    // rows of 8, C17 to hold 0 to 447 in blocks of 64, and REG to hold a single column of rows 0
    // to 10.
    static const QHash<QString, Window> all{
        {"Control", {&EditModel::kGrid, 0x000, false}}, {"Do", {&EditModel::kGrid, 0x080, false}},
        {"Di", {&EditModel::kGrid, 0x100, true}},       {"DRC", {&EditModel::kGrid, 0x500, false}},
        {"C17", {&EditModel::kBlocks, 0x180, true}},    {"REG", {&EditModel::kRows, 0x580, false}},
    };
    return all;
}

// Drives one model through a line of inputs, separated by blanks: hex digits "0" to "F"
// and other letters by their key codes, "KP1" (numeric pad), Enter, Esc, Del, BS, Left,
// Right, Up, Down, PgUp, PgDn, Home, End; "P:n" a press on word n, OUT and IN the focus,
// NET the network starting. Collects the beeps, the writes ("ADR=VALUE", a trailing *
// for a write made by the fourth digit) and whether an edit was refused.
struct Driver {
    Window window;
    EditModel model;
    // Passed as the shown word on every key, whatever the cursor's word, so any edit in one Driver
    // starts from this value: with 0x1234, an A gives A234.
    std::int16_t shown;
    // Set by a NET token and never cleared, so it applies to every key after it in the same input
    // line.
    bool netRun = false;
    // Summed over every effect, including the setup calls; inputs() zeroes it after placing the
    // cursor so that only the row's own inputs count.
    int beeps = 0;
    QStringList writes;
    // Sticky: once any effect reports a refusal, it stays true for the rest of the run.
    bool refused = false;

    Driver(const Window& w, std::int16_t shownValue) : window(w), model(*w.rules), shown(shownValue) {}

    // Folds one call's effects into the totals. A write becomes "ADR=VALUE", with the address
    // taken from the window's offset and the written word.
    void take(const EditModel::Effects& e)
    {
        beeps += e.beeps;
        refused = refused || e.refused;
        if (e.write) {
            // Example: in "Do" with word 4, value 0x1234 and the fourth digit, 0x080 + 8 gives
            // "088=1234*". The value is cast to unsigned first, so -1 prints as FFFF and not with
            // a sign, and toUpper turns a to f into capitals.
            writes << QStringLiteral("%1=%2%3")
                          .arg(window.offset + 2 * e.write->word, 3, 16, QLatin1Char('0'))
                          .arg(static_cast<std::uint16_t>(e.write->value), 4, 16, QLatin1Char('0'))
                          .arg(e.fourthDigit ? QStringLiteral("*") : QString())
                          .toUpper();
        }
    }

    // Static, so placedCursorIsReported can turn a token into a key code without building a
    // Driver.
    static int keyCode(const QString& token)
    {
        static const QHash<QString, int> named{
            {"Enter", EditModel::Enter}, {"Esc", EditModel::Escape},     {"Del", EditModel::Delete},
            {"BS", EditModel::Backspace}, {"Left", EditModel::Left},     {"Right", EditModel::Right},
            {"Up", EditModel::Up},       {"Down", EditModel::Down},      {"PgUp", EditModel::PageUp},
            {"PgDn", EditModel::PageDown}, {"Home", EditModel::Home},    {"End", EditModel::End},
        };
        if (named.contains(token))
            return named.value(token);
        // "KP1" gives 97 and "KP4" gives 100; the numeric pad row expects these codes to edit like
        // the digits 1 to 4.
        if (token.startsWith(QLatin1String("KP")))
            return 96 + token.mid(2).toInt();
        // Only the first character counts, so an unknown longer token acts as its first letter;
        // "G" and "Z" give 71 and 90, which the table row expects to do nothing.
        return token.at(0).unicode(); // "0" to "9" are 48 to 57, letters 65 to 90
    }

    // Tokens are handled strictly in order. NET changes only the Driver, while the other tokens
    // call the model and collect what it reports. SkipEmptyParts lets runs of blanks pass.
    void run(const QString& inputs)
    {
        for (const QString& token : inputs.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            // The NET, OUT, IN and "P:" checks come before the key fallback, so these words never
            // reach keyCode. "PgUp" and "PgDn" start with P but not "P:", so they still reach the
            // key table.
            if (token == QLatin1String("NET"))
                netRun = true;
            else if (token == QLatin1String("OUT"))
                take(model.focusOut());
            else if (token == QLatin1String("IN"))
                take(model.focusIn());
            else if (token.startsWith(QLatin1String("P:")))
                take(model.press(token.mid(2).toInt()));
            else
                take(model.key(keyCode(token), shown, window.protectedWhileRunning && netRun));
        }
    }
};

} // namespace

// Runs without a display (QTEST_APPLESS_MAIN). Most cases go through the single data-driven slot,
// inputs.
class EditModelTest : public QObject {
    Q_OBJECT

private slots:
    // The key table of every kind of value window, and its presses and focus changes.
    void inputs_data()
    {
        // Each row gives the window, the starting cursor word, the word shown, the input line, and
        // then the expected cursor, digit position, editing flag, beeps, writes and refusal.
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("shown");
        QTest::addColumn<QString>("inputs");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<int>("digit");
        QTest::addColumn<bool>("editing");
        QTest::addColumn<int>("beeps");
        QTest::addColumn<QStringList>("writes");
        QTest::addColumn<bool>("refused");
        // The expected writes for rows that must produce none.
        const QStringList none;

        // Moves without an edit.
        QTest::newRow("grid: Right on 63 beeps") << "Do" << 63 << 0 << "Right" << 63 << 0 << false << 1 << none << false;
        // Rows of 8 words: PgDn from 55 (row 6) lands in the same column of row 7, at 63. From 58,
        // already in row 7, there is no row below, so the cursor stays and one beep sounds.
        QTest::newRow("grid: Left on 0 beeps") << "Do" << 0 << 0 << "Left" << 0 << 0 << false << 1 << none << false;
        QTest::newRow("grid: Right moves") << "Do" << 5 << 0 << "Right" << 6 << 0 << false << 0 << none << false;
        QTest::newRow("grid: Backspace moves back") << "Do" << 5 << 0 << "BS" << 4 << 0 << false << 0 << none << false;
        QTest::newRow("grid: Page Down 55 to 63") << "Do" << 55 << 0 << "PgDn" << 63 << 0 << false << 0 << none << false;
        QTest::newRow("grid: Page Down on the last row beeps") << "Do" << 58 << 0 << "PgDn" << 58 << 0 << false << 1 << none << false;
        QTest::newRow("grid: Page Up 15 to 7") << "Do" << 15 << 0 << "PgUp" << 7 << 0 << false << 0 << none << false;
        QTest::newRow("grid: Page Up on the first row beeps") << "Do" << 7 << 0 << "PgUp" << 7 << 0 << false << 1 << none << false;
        // Up and Down move by 8 words: 17 to 9, and 17 to 25.
        QTest::newRow("grid: Up") << "Do" << 17 << 0 << "Up" << 9 << 0 << false << 0 << none << false;
        QTest::newRow("grid: Up on the first row beeps") << "Do" << 7 << 0 << "Up" << 7 << 0 << false << 1 << none << false;
        QTest::newRow("grid: Down") << "Do" << 17 << 0 << "Down" << 25 << 0 << false << 0 << none << false;
        QTest::newRow("grid: Down on the last row beeps") << "Do" << 57 << 0 << "Down" << 57 << 0 << false << 1 << none << false;
        QTest::newRow("grid: Home") << "Do" << 9 << 0 << "Home" << 0 << 0 << false << 0 << none << false;
        QTest::newRow("grid: Home on 0 beeps") << "Do" << 0 << 0 << "Home" << 0 << 0 << false << 1 << none << false;
        QTest::newRow("grid: End") << "DRC" << 9 << 0 << "End" << 63 << 0 << false << 0 << none << false;
        QTest::newRow("grid: End on 63 beeps") << "Do" << 63 << 0 << "End" << 63 << 0 << false << 1 << none << false;
        // A page in C1-C7 is one block of 64 words: PgDn 5 goes to 69. Word 390 lies in the last
        // block (384 to 447), so there PgDn beeps.
        QTest::newRow("C1-C7: Page Down 5 to 69") << "C17" << 5 << 0 << "PgDn" << 69 << 0 << false << 0 << none << false;
        QTest::newRow("C1-C7: Page Down in C7 beeps") << "C17" << 390 << 0 << "PgDn" << 390 << 0 << false << 1 << none << false;
        QTest::newRow("C1-C7: Page Up 69 to 5") << "C17" << 69 << 0 << "PgUp" << 5 << 0 << false << 0 << none << false;
        QTest::newRow("C1-C7: Page Up in C1 beeps") << "C17" << 63 << 0 << "PgUp" << 63 << 0 << false << 1 << none << false;
        // Down and Up move by 8 words across block edges too: 63 to 71 and 66 to 58. Row 440 to
        // 447 is the last row.
        QTest::newRow("C1-C7: Down across a block") << "C17" << 63 << 0 << "Down" << 71 << 0 << false << 0 << none << false;
        QTest::newRow("C1-C7: Up across a block") << "C17" << 66 << 0 << "Up" << 58 << 0 << false << 0 << none << false;
        QTest::newRow("C1-C7: Down on the last row beeps") << "C17" << 440 << 0 << "Down" << 440 << 0 << false << 1 << none << false;
        QTest::newRow("C1-C7: End") << "C17" << 100 << 0 << "End" << 447 << 0 << false << 0 << none << false;
        QTest::newRow("C1-C7: Right on 447 beeps") << "C17" << 447 << 0 << "Right" << 447 << 0 << false << 1 << none << false;
        // The register window is one column, so Left and Right always beep. PgUp and PgDn jump to
        // rows 0 and 10.
        QTest::newRow("registers: Right beeps") << "REG" << 3 << 0 << "Right" << 3 << 0 << false << 1 << none << false;
        QTest::newRow("registers: Left beeps") << "REG" << 3 << 0 << "Left" << 3 << 0 << false << 1 << none << false;
        QTest::newRow("registers: Page Up is Home") << "REG" << 7 << 0 << "PgUp" << 0 << 0 << false << 0 << none << false;
        QTest::newRow("registers: Page Down is End") << "REG" << 7 << 0 << "PgDn" << 10 << 0 << false << 0 << none << false;
        QTest::newRow("registers: Up on row 0 beeps") << "REG" << 0 << 0 << "Up" << 0 << 0 << false << 1 << none << false;
        QTest::newRow("registers: Page Down on row 10 beeps") << "REG" << 10 << 0 << "PgDn" << 10 << 0 << false << 1 << none << false;
        QTest::newRow("registers: Down") << "REG" << 7 << 0 << "Down" << 8 << 0 << false << 0 << none << false;
        QTest::newRow("keys outside the table do nothing") << "Do" << 4 << 0 << "G Z" << 4 << 0 << false << 0 << none << false;

        // Edits.
        QTest::newRow("grid: four digits write once and advance") << "Do" << 3 << 0 << "1 2 3 4" << 4 << 0 << false << 0 << QStringList{"086=1234*"} << false;
        QTest::newRow("grid: on the last word the cursor stays") << "Do" << 63 << 0 << "1 2 3 4" << 63 << 0 << false << 0 << QStringList{"0FE=1234*"} << false;
        QTest::newRow("C1-C7: on word 447 the cursor stays") << "C17" << 447 << 0 << "1 2 3 4" << 447 << 0 << false << 0 << QStringList{"4FE=1234*"} << false;
        QTest::newRow("grid: FFFF") << "DRC" << 0 << 0 << "F F F F" << 1 << 0 << false << 0 << QStringList{"500=FFFF*"} << false;
        // The edit overwrites digits of the shown 0x1234: A gives A234, and Enter writes it
        // without the star because the fourth digit was never typed. Word 8 is at 0x080 + 16 =
        // 0x090.
        QTest::newRow("grid: the edit starts from the word shown") << "Do" << 8 << 0x1234 << "A Enter" << 9 << 0 << false << 0 << QStringList{"090=A234"} << false;
        QTest::newRow("grid: A, Left, B, Enter") << "Do" << 8 << 0x1234 << "A Left B Enter" << 9 << 0 << false << 0 << QStringList{"090=B234"} << false;
        // Without Enter the edit stays open on the second digit and nothing is written.
        QTest::newRow("C1-C7: A, Left, B") << "C17" << 70 << 0x1234 << "A Left B" << 70 << 1 << true << 0 << none << false;
        // Right skips the second digit and keeps its 2: the digits 5 and 6 land in the first and
        // third places, giving 5264.
        QTest::newRow("grid: Right skips a digit") << "Do" << 8 << 0x1234 << "5 Right 6 Enter" << 9 << 0 << false << 0 << QStringList{"090=5264"} << false;
        // Esc and Delete drop an open edit with one beep and write nothing.
        QTest::newRow("grid: digit then Esc") << "Do" << 4 << 0x1234 << "7 Esc" << 4 << 0 << false << 1 << none << false;
        QTest::newRow("grid: digit then Delete") << "Do" << 4 << 0x1234 << "7 Del" << 4 << 0 << false << 1 << none << false;
        QTest::newRow("grid: Esc without an edit beeps") << "Do" << 4 << 0 << "Esc" << 4 << 0 << false << 1 << none << false;
        QTest::newRow("grid: Enter without an edit beeps") << "Do" << 4 << 0 << "Enter" << 4 << 0 << false << 1 << none << false;
        // Moving Right past the fourth digit drops the edit with one beep. A grid then moves on to
        // the next word; the register window stays on its row.
        QTest::newRow("grid: Right at the last digit drops and moves on") << "Do" << 4 << 0 << "1 Right Right Right" << 5 << 0 << false << 1 << none << false;
        QTest::newRow("registers: Right at the last digit only drops") << "REG" << 2 << 0 << "1 Right Right Right" << 2 << 0 << false << 1 << none << false;
        // Left before the first digit drops the edit with one beep and moves back a word, unless
        // the cursor is on word 0. In C1-C7, Backspace from 64 crosses back into the previous
        // block, to 63.
        QTest::newRow("grid: Left at the first digit goes back") << "Do" << 4 << 0 << "1 Left Left" << 3 << 0 << false << 1 << none << false;
        QTest::newRow("grid: Left at the first digit of word 0") << "Do" << 0 << 0 << "1 Left Left" << 0 << 0 << false << 1 << none << false;
        QTest::newRow("C1-C7: Left at the first digit goes back") << "C17" << 64 << 0 << "1 BS BS" << 63 << 0 << false << 1 << none << false;
        QTest::newRow("registers: Backspace at the first digit only drops") << "REG" << 2 << 0 << "1 BS BS" << 2 << 0 << false << 1 << none << false;
        // Keys that move across words are refused with a beep while an edit is open, and the edit
        // stays where it was.
        QTest::newRow("grid: Down during an edit beeps") << "Do" << 4 << 0 << "1 Down" << 4 << 1 << true << 1 << none << false;
        QTest::newRow("registers: Home during an edit beeps") << "REG" << 5 << 0 << "1 Home" << 5 << 1 << true << 1 << none << false;
        // The register window writes on the fourth digit and on Enter, but keeps its row: row 0 at
        // 0x580, row 2 at 0x584, row 3 at 0x586. Leading zero digits still count towards the four.
        QTest::newRow("registers: four digits write and stay") << "REG" << 0 << 0 << "1 2 3 4" << 0 << 0 << false << 0 << QStringList{"580=1234*"} << false;
        QTest::newRow("registers: Enter writes and stays") << "REG" << 2 << 0x1234 << "A Enter" << 2 << 0 << false << 0 << QStringList{"584=A234"} << false;
        QTest::newRow("INT0R: the fourth digit is told") << "REG" << 3 << 0 << "0 1 4 2" << 3 << 0 << false << 0 << QStringList{"586=0142*"} << false;
        QTest::newRow("numeric pad digits") << "Do" << 4 << 0 << "KP1 KP2 KP3 KP4" << 5 << 0 << false << 0 << QStringList{"088=1234*"} << false;

        // Presses and the focus.
        QTest::newRow("press past the first digit drops the edit with a beep") << "Do" << 4 << 0 << "1 2 P:9" << 9 << 0 << false << 1 << none << false;
        QTest::newRow("press with the edit at its first digit drops it silently") << "Do" << 4 << 0 << "1 Left P:9" << 9 << 0 << false << 0 << none << false;
        // Losing the focus with the edit back at its first digit leaves it open; regaining the
        // focus then drops it silently.
        QTest::newRow("focus lost past the first digit drops the edit with a beep") << "Do" << 4 << 0 << "1 2 OUT" << 4 << 0 << false << 1 << none << false;
        QTest::newRow("focus lost at the first digit leaves the edit open") << "Do" << 4 << 0 << "1 Left OUT" << 4 << 0 << true << 0 << none << false;
        QTest::newRow("focus regained drops that edit silently") << "Do" << 4 << 0 << "1 Left OUT IN" << 4 << 0 << false << 0 << none << false;

        // Write protection while the network runs.
        QTest::newRow("Di refuses while the network runs") << "Di" << 0 << 0 << "NET 1" << 0 << 0 << false << 0 << none << true;
        QTest::newRow("C1-C7 refuses while the network runs") << "C17" << 0 << 0 << "NET 1 2" << 0 << 0 << false << 0 << none << true;
        QTest::newRow("Di edits while the network stands") << "Di" << 0 << 0 << "1" << 0 << 1 << true << 0 << none << false;
        QTest::newRow("Do edits while the network runs") << "Do" << 4 << 0 << "NET 1" << 4 << 1 << true << 0 << none << false;
        // Once an edit has begun, later digits are accepted even after NET, and the fourth digit
        // writes at 0x100.
        QTest::newRow("an edit begun before the network ran is written") << "Di" << 0 << 0 << "1 NET 2 3 4" << 1 << 0 << false << 0 << QStringList{"100=1234*"} << false;
    }
    // Placing the cursor needs the focus first, and the setup is checked before the inputs run so
    // that a bad start cannot pass as a wrong result.
    void inputs()
    {
        QFETCH(QString, name);
        QFETCH(int, start);
        QFETCH(int, shown);
        QFETCH(QString, inputs);
        QFETCH(int, cursor);
        QFETCH(int, digit);
        QFETCH(bool, editing);
        QFETCH(int, beeps);
        QFETCH(QStringList, writes);
        QFETCH(bool, refused);
        QVERIFY(windows().contains(name));
        Driver driver(windows().value(name), static_cast<std::int16_t>(shown));
        driver.take(driver.model.focusIn());
        driver.take(driver.model.press(start));
        QCOMPARE(driver.model.curPos(), start);
        // Drops any beep from the setup press. The writes and the refusal flag are not reset, so
        // the setup must produce neither.
        driver.beeps = 0;

        driver.run(inputs);

        QCOMPARE(driver.model.curPos(), cursor);
        QCOMPARE(driver.model.digitPos(), digit);
        QCOMPARE(driver.model.editing(), editing);
        QCOMPARE(driver.beeps, beeps);
        QCOMPARE(driver.writes, writes);
        QCOMPARE(driver.refused, refused);
    }

    // The refresh leaves alone only the word under an edit past its first digit.
    void refreshSkipsTheWordUnderAnEdit()
    {
        // Built without focusIn; the press alone places the cursor on word 2.
        Driver driver(windows().value("Do"), 0x1234);
        driver.run("P:2");
        QVERIFY(!driver.model.hidesWord(2));
        // Two digits over the shown 0x1234 make 0x7834, and from then on the refresh must not
        // redraw word 2, while other words stay refreshed.
        driver.run("7 8");
        QVERIFY(driver.model.hidesWord(2));
        QVERIFY(!driver.model.hidesWord(3));
        QCOMPARE(driver.model.editBuf(), std::int16_t{0x7834});
        // Back at the first digit the edit is still open, but the word is refreshed again.
        driver.run("Left Left");
        QVERIFY(driver.model.editing());
        QVERIFY(!driver.model.hidesWord(2));
    }

    // The bar blinks only while the value area has the focus; losing it hides the bar.
    void barBlinksWhileFocused()
    {
        // Before focusIn a blink tick does not show the bar. After it, each Cur_onoff flips the
        // bar. After focusOut the bar stays hidden through further ticks.
        EditModel model(EditModel::kRows);
        model.Cur_onoff();
        QVERIFY(!model.barVisible());
        const EditModel::Effects in = model.focusIn();
        QVERIFY(in.cursorShown);
        QVERIFY(model.barVisible());
        model.Cur_onoff();
        const bool first = model.barVisible();
        model.Cur_onoff();
        QCOMPARE(model.barVisible(), !first);
        model.focusOut();
        QVERIFY(!model.barVisible());
        model.Cur_onoff();
        QVERIFY(!model.barVisible());
    }

    // Key moves and presses report the placed cursor (the register window's hint page
    // follows it); a refused move and an edit do not.
    void placedCursorIsReported_data()
    {
        // Each row gives one input, either a key or a "P:n" press, and whether the model should
        // report the cursor as placed.
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("placed");
        QTest::newRow("Down") << "Down" << true;
        QTest::newRow("Up on row 0") << "Up" << false;
        QTest::newRow("press") << "P:4" << true;
        QTest::newRow("digit") << "1" << false;
    }
    void placedCursorIsReported()
    {
        QFETCH(QString, input);
        QFETCH(bool, placed);
        EditModel model(EditModel::kRows);
        model.focusIn();
        // Uses keyCode's mapping, with a shown word of 0 and no write protection.
        const EditModel::Effects e = input.startsWith(QLatin1String("P:"))
                                         ? model.press(input.mid(2).toInt())
                                         : model.key(Driver::keyCode(input), 0, false);
        QCOMPARE(e.cursorPlaced, placed);
    }
};

QTEST_APPLESS_MAIN(EditModelTest)
#include "tst_edit_model.moc"
