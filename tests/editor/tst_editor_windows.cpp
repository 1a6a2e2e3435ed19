// The running editor against an emulated board in this process, through the real
// wrapper: the seven child windows, the value windows' keys, clicks, edits and refresh,
// the monitor panel, the polling tick and the buttons. Writes are checked by what the
// board received.
#include "EditorTestSupport.h"
#include "EditorWindows.h"
#include "TabControl.h"
#include "ValueWindow.h"
#include "ZebEditor610_USB_BASE.h"
#include "ZebEditor610_USB_Hint_ORG.h"
#include "ZebEditor610_USB_MEM128_ORG.h"
#include "ZebEditor610_USB_MEMC17_ORG.h"
#include "ZebEditor610_USB_MsgBox.h"
#include "ZebEditor610_USB_Opning.h"
#include "ZebEditor610_USB_REG_ORG.h"
#include "ZebEditor610_USB_WP_Comment.h"

#include "zebsim/preload.hpp"
#include "zebsim/testbed.hpp"

#include <QLabel>
#include <QMdiArea>
#include <QtTest>

#include <cstdio>
#include <memory>

using namespace ZEB_610_USB_ACCSES;
using BASE = ZebEditor610_USB_BASE;
using Hint = ZebEditor610_USB_Hint_ORG;

namespace {

// Points at the emulated testbed that lives on main's stack. It is set before QApplication exists
// and cleared after qExec returns. Every helper here dereferences it without a check, so they may
// run only while the tests run.
zebsim::Testbed* g_bed = nullptr;
// Points at the form owned by the test object's m_base. window() and hintWindow() read through it,
// so it must be set in initTestCase before they are called. It is nulled in cleanupTestCase once
// the form is gone.
BASE* g_base = nullptr;

// Tests write chip 0's words directly to stand for what the board holds. The editor only sees such
// a change after a polling tick reads it.
zebsim::Chip& chip()
{
    return g_bed->chip(0);
}

// The word writes the board received since the last call, as "ADR=VALUE" in hex.
QStringList boardWrites()
{
    // take_requests drains the board's queue, so each call returns only what arrived since the
    // previous call. Calling it and ignoring the result just empties the log, as cleanup and keys
    // do.
    QStringList out;
    // Only word writes are kept; block reads and other commands are dropped. The address is padded
    // to three hex digits and the value to four, then upper-cased: address 86h with value 1234h
    // gives "086=1234".
    for (const zebsim::Request& r : g_bed->board(0).take_requests())
        if (r.command == zebsim::BoardEmulator::kWriteWord)
            out << QStringLiteral("%1=%2")
                       .arg(r.address, 3, 16, QLatin1Char('0'))
                       .arg(r.value, 4, 16, QLatin1Char('0'))
                       .toUpper();
    return out;
}

// Maps the short names used by the data rows to the form's areas, with "C17" standing for C1toC7.
// An unknown name gives nullptr, which every caller here dereferences, so rows must use one of
// these six names.
ValueWindow* window(const QString& name)
{
    static const QHash<QString, BASE::Area> areas{
        {"Control", BASE::Area::Control}, {"Do", BASE::Area::Do},         {"Di", BASE::Area::Di},
        {"DRC", BASE::Area::DRC},         {"C17", BASE::Area::C1toC7},    {"REG", BASE::Area::Registers}};
    return areas.contains(name) ? g_base->area(areas.value(name)) : nullptr;
}

// The hint window belongs to the form. The press and register-tab tests compare its tabHint page
// index.
ZebEditor610_USB_Hint_ORG* hintWindow()
{
    return g_base->hintWindow();
}

// A press on word i, a little inside its cell.
void pressWord(ValueWindow* w, int i)
{
    // cellOrigin gives the cell's top-left corner, and zeb::px turns it into HexWin pixels, the
    // same mapping the bar checks in keys use. Adding 3 pixels on each axis lands the click inside
    // the cell rather than on its edge.
    const QPointF at = w->cellOrigin(i);
    QTest::mouseClick(w->HexWin, Qt::LeftButton, {}, QPoint(zeb::px(at.x()) + 3, zeb::px(at.y()) + 3));
}

// Sends keys named in `keys`, separated by blanks: "1" "A" "a" (lower case), "S-A"
// (with Shift), "KP1" (numeric pad), Enter, Esc, Del, BS, Left, Right, Up, Down, PgUp,
// PgDn, Home, End, any other letter; "NET" sets NET_RUN instead of sending a key.
void sendKeys(QWidget* to, const QString& keys)
{
    // Tokens found in this table become a single Qt key with no modifier.
    static const QHash<QString, Qt::Key> named{
        {"Enter", Qt::Key_Return}, {"Esc", Qt::Key_Escape}, {"Del", Qt::Key_Delete}, {"BS", Qt::Key_Backspace},
        {"Left", Qt::Key_Left},    {"Right", Qt::Key_Right}, {"Up", Qt::Key_Up},      {"Down", Qt::Key_Down},
        {"PgUp", Qt::Key_PageUp},  {"PgDn", Qt::Key_PageDown}, {"Home", Qt::Key_Home}, {"End", Qt::Key_End},
    };
    // Splitting with SkipEmptyParts makes extra blanks harmless. The branches are tried in order:
    // NET, then a named key, then the KP and S- prefixes. Any other token sends only its first
    // character, so "G g" sends G and then g.
    for (const QString& key : keys.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // NET changes the global flag between two keystrokes of one sequence, as in "1 NET 2 3 4",
        // where the edit starts before the network runs.
        if (key == QLatin1String("NET"))
            NET_RUN = true;
        else if (named.contains(key))
            QTest::keyClick(to, named.value(key));
        else if (key.startsWith(QLatin1String("KP")))
            QTest::keyClick(to, static_cast<Qt::Key>(Qt::Key_0 + key.mid(2).toInt()), Qt::KeypadModifier);
        else if (key.startsWith(QLatin1String("S-")))
            QTest::keyClick(to, static_cast<Qt::Key>(key.at(2).unicode()), Qt::ShiftModifier);
        else
            QTest::keyClick(to, key.at(0).toLatin1());
    }
}

// Shows `value` in word i of window w: the chip word is changed twice and refreshed, so
// the word is drawn (and its side effects run) whatever it showed before.
void showValue(BASE& base, ValueWindow* w, int i, std::int16_t value)
{
    // Offset is a byte address and each word takes two bytes. Do word 3 at Offset 080h gives 086h,
    // the address the keys rows expect to see written.
    const auto address = static_cast<std::uint16_t>(w->Offset + 2 * i);
    // Any other value with bit 0 clear: SCR must not start the network on the way.
    chip().write_word(address, static_cast<std::uint16_t>(value ^ 0x5A5A));
    // Each Timer1_Timer call is one polling tick. The tests call it directly because initTestCase
    // stopped the timer.
    base.Timer1_Timer();
    chip().write_word(address, static_cast<std::uint16_t>(value));
    // The second tick sees the word change back to value and draws it, even if the window already
    // showed value before the first write.
    base.Timer1_Timer();
}

// Joins the three panel labels with '|', for example "BPS: 12Mbps|Duprex: FULL|LF: 0", so one
// compare checks all three.
QString panelText(const BASE& base)
{
    return base.BPS->text() + QLatin1Char('|') + base.DUPREX->text() + QLatin1Char('|') + base.LF->text();
}

// The notice counts as shown only if its window has been created and is visible.
// WP_CommentIfCreated returns nullptr until then, so the check never creates it.
bool commentShown()
{
    return WP_CommentIfCreated() != nullptr && WP_CommentIfCreated()->isVisible();
}

} // namespace

// QtTest runs these private slots in declaration order on the one form built in initTestCase. The
// cursor, hint page and chip words left by one test are therefore what the next one starts from.
// cleanup clears only pending edits, the notice, NET_RUN and the write log.
class EditorWindowsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<BASE> m_base;

    // setFocus may only take effect once events are processed. QTRY_VERIFY keeps the event loop
    // running until the value area reports focus, and fails the test on timeout.
    void focusOn(ValueWindow* w)
    {
        w->HexWin->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(w->valueAreaHasFocus());
    }

private slots:
    void initTestCase()
    {
        // The editor's end-of-process path now throws ProcessEnded.
        // confirmedCloseStopsPollingFirstAndHidesInOrder catches it to read the exit code instead
        // of the test process ending.
        zeb::setProcessEndHook(&throwProcessEnded);
        UseWrapperLibrary();
        // Marks the start-up must leave alone when the question is answered No.
        chip().write_word(0x102, 0x1234);
        // 102h is Di word 1, checked later in childWindowsArePlacedAndShowTheChip. 58Eh is the
        // register window's row 7 (580h + 2 × 7), the BCR, whose 0013h the panel shows as 12Mbps,
        // FULL, LF 0.
        chip().write_word(0x58E, 0x0013);

        // The form is created after the chip writes so that Form_Load reads the marks.
        m_base = std::make_unique<BASE>();
        g_base = m_base.get();
        {
            // Each handler takes one modal window in turn. The first window Form_Load opens is
            // clicked at (340, 150), and the second is answered No. handled() == 2 proves both
            // appeared.
            ModalResponder responder({
                [](QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(340, 150)); },
                clickButton(QStringLiteral("No")),
            });
            m_base->Form_Load();
            QCOMPARE(responder.handled(), 2);
        }
        // Polling runs from the end of start-up; the tests drive it themselves.
        QVERIFY(m_base->Timer1.isActive() && m_base->Timer2.isActive());
        QCOMPARE(m_base->Timer1.interval(), 50);
        QCOMPARE(m_base->Timer2.interval(), 200);
        // With both timers stopped, polling and blinking happen only when a test calls
        // Timer1_Timer or Timer2_Timer, so no result depends on timing.
        m_base->Timer1.stop();
        m_base->Timer2.stop();
        // The form is shown and made active so that focus changes and key events reach the child
        // windows. qWaitForWindowActive waits until the window system confirms this.
        m_base->show();
        m_base->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_base.get()));
        // Answering No at start-up must leave the board unwritten.
        QVERIFY(boardWrites().isEmpty());
    }

    // The form is destroyed first, then g_base is cleared, and only then are the editor windows
    // released.
    void cleanupTestCase()
    {
        m_base.reset();
        g_base = nullptr;
        releaseEditorWindows();
    }

    void cleanup()
    {
        // Any window left mid-edit gets the focus and Esc, so the next test starts with no pending
        // edit. Esc there beeps, but every test counts beeps only relative to its own start.
        for (const char* name : {"Control", "Do", "Di", "DRC", "C17", "REG"}) {
            ValueWindow* w = window(QLatin1String(name));
            if (w->editing()) {
                focusOn(w);
                sendKeys(w->HexWin, QStringLiteral("Esc"));
            }
        }
        if (WP_CommentIfCreated() != nullptr)
            WP_CommentIfCreated()->hide();
        NET_RUN = false;
        // Called only to drain the write log, so the next test sees only its own writes.
        boardWrites();
    }

    void childWindowsArePlacedAndShowTheChip_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QPoint>("place"); // pixels inside the client area
        QTest::addColumn<int>("flags");
        QTest::addColumn<QSize>("client"); // the grids' client area; empty: not fixed
        QTest::addColumn<QSize>("outer");  // the whole window; empty: not fixed
        // Di and DRC, the lower pair of grid windows, both sit at this y.
        const int lower = zeb::px(195 * 14.7);
        const QSize grid(zeb::px(4320), zeb::px(2280));
        const int none = 0;
        // Flags are stored as int because the column is int. Only Control presses show the control
        // page. Only Di and C1 to C7 are protected while running, matching the keys rows where
        // those two refuse typing with NET_RUN set.
        const int control = static_cast<int>(AreaFlag::PressShowsControlPage);
        const int protect = static_cast<int>(AreaFlag::WriteProtectedWhileRunning);
        QTest::newRow("Control") << "Control" << " Control Area Window ( 000h - 07Fh )" << QPoint(0, 3) << control << grid << QSize();
        QTest::newRow("Do") << "Do" << " === Do Area Window ( 080h - 0FFh ) ===" << QPoint(297, 3) << none << grid << QSize();
        QTest::newRow("Di") << "Di" << " === Di Area Window ( 100h - 17Fh ) ===" << QPoint(297, lower) << protect << grid << QSize();
        QTest::newRow("DRC") << "DRC" << " === DRC Area Window ( 500h - 57Fh ) " << QPoint(0, lower) << none << grid << QSize();
        QTest::newRow("C1 to C7") << "C17" << " C1 to C7 Area Window ( 180h - 4FFh )" << QPoint(593, 3) << protect
                                  << QSize() << QSize(zeb::px(90 * 47 + 420), zeb::px(195 * 68));
        QTest::newRow("registers") << "REG" << " === Register ===" << QPoint(13, 380) << none << QSize()
                                   << QSize(zeb::px(22 * 90), zeb::px(16 * 195));
    }
    void childWindowsArePlacedAndShowTheChip()
    {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(QPoint, place);
        QFETCH(int, flags);
        QFETCH(QSize, client);
        QFETCH(QSize, outer);
        ValueWindow* w = window(name);
        QVERIFY(w != nullptr && w->isVisible());
        // Grid windows fix the size of their client area, while C1 to C7 and the registers fix the
        // whole window. An invalid QSize in the row skips that check.
        if (client.isValid())
            QCOMPARE(w->client()->size(), client);
        if (outer.isValid())
            QCOMPARE(w->size(), outer);
        // Every label and value lies inside the window.
        QVERIFY(w->client()->rect().contains(w->HexWin->geometry()));
        if (w->Label1 != nullptr)
            QVERIFY(w->client()->rect().contains(w->Label1->geometry()));
        QCOMPARE(w->windowTitle(), caption);
        QCOMPARE(w->pos(), place);
        QCOMPARE(w->Flags.toInt(), flags);
        QCOMPARE(w->BackC, 0x00FFFFF7u);
        // The words as the chip holds them, read at set-up.
        for (int i = 0; i < w->wordCount(); i += 7)
            QCOMPARE(static_cast<std::uint16_t>(w->shownData(i)),
                     chip().read_word(static_cast<std::uint16_t>(w->Offset + 2 * i)));
        QVERIFY(hintWindow() != nullptr && hintWindow()->isVisible());
        QCOMPARE(hintWindow()->pos(), QPoint(zeb::px(2330), zeb::px(5700)));
        // The start-up question was answered No: the marks are still there.
        QCOMPARE(window("Di")->shownData(1), std::int16_t{0x1234});
    }

    // The register window's cursor and the hint page start on BCR. The panel text comes from the
    // 0013h written to 58Eh before start-up.
    void registerWindowStartsOnBcrAndFeedsThePanel()
    {
        QCOMPARE(window("REG")->curPos(), int(ZebEditor610_USB_REG_ORG::BCR));
        QCOMPARE(hintWindow()->tabHint->currentIndex(), int(Hint::BCR));
        QCOMPARE(panelText(*m_base), QStringLiteral("BPS: 12Mbps|Duprex: FULL|LF: 0"));
        QCOMPARE(m_base->RUN_FLAG->text(), QStringLiteral("STOP"));
    }

    // By these rows, cells step 30 pixels across and 13 down, with eight words to a row. Do word
    // 10 is clicked at (60, 25): row 1, column 2, word 8 + 2. Its line reads 080h + 2 × 10 = 094h,
    // SA 0Ah. The bar top is 11 + 13 × row.
    void pressSelectsWordAndAddressLine_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QPoint>("at"); // pixels inside HexWin
        QTest::addColumn<int>("word");
        QTest::addColumn<QString>("line"); // empty for the register window
        QTest::addColumn<int>("barTop");   // pixels
        QTest::newRow("Control word 7") << "Control" << QPoint(7 * 30 + 2, 2) << 7
                                        << "Pointing Address = 00Eh : SA.= 07h ( 7)" << 11;
        QTest::newRow("Di word 0") << "Di" << QPoint(1, 1) << 0 << "Pointing Address = 100h : SA.= 00h ( 0)" << 11;
        QTest::newRow("Do word 5") << "Do" << QPoint(5 * 30 + 20, 5) << 5
                                   << "Pointing Address = 08Ah : SA.= 05h ( 5)" << 11;
        QTest::newRow("Do word 10") << "Do" << QPoint(2 * 30, 13 + 12) << 10
                                    << "Pointing Address = 094h : SA.= 0Ah (10)" << 24;
        // A press below the grid takes the last row and its column: y = 105 is row 8, which does
        // not exist, so it becomes row 7, column 7, word 63 at 0FEh.
        QTest::newRow("Do below the grid") << "Do" << QPoint(2, 8 * 13 + 1) << 63
                                           << "Pointing Address = 0FEh : SA.= 3Fh (63)" << 7 * 13 + 11;
        QTest::newRow("DRC right of the grid") << "DRC" << QPoint(234, 2 * 13 + 5) << 23
                                               << "Pointing Address = 52Eh : SA.= 17h (23)" << 2 * 13 + 11;
        QTest::newRow("C1 first word") << "C17" << QPoint(1, 1) << 0 << "Pointing Address = 180h : SA.= 00h ( 0)"
                                       << 11;
        // C1 to C7 draws blocks of 64 words, eight rows each, with a blank row between blocks. A
        // press on blank row 8 selects row 7 column 3, word 59. Row 9 is C2's first row, word 64.
        // SA restarts in each block: word 66 is SA 02h at 180h + 132 = 204h.
        QTest::newRow("blank line below C1") << "C17" << QPoint(3 * 30 + 4, 8 * 13 + 6) << 59
                                             << "Pointing Address = 1F6h : SA.= 3Bh (59)" << 7 * 13 + 11;
        QTest::newRow("first row of C2") << "C17" << QPoint(0, 9 * 13 + 2) << 64
                                         << "Pointing Address = 200h : SA.= 00h ( 0)" << 9 * 13 + 11;
        QTest::newRow("first row of C2, column 2") << "C17" << QPoint(2 * 30 + 1, 9 * 13 + 12) << 66
                                                   << "Pointing Address = 204h : SA.= 02h ( 2)" << 9 * 13 + 11;
        // C7's last row is row 6 × 9 + 7 = 61. Row 62 below it clamps to word 447 at 4FEh.
        QTest::newRow("C7 last word") << "C17" << QPoint(7 * 30 + 5, 61 * 13 + 3) << 447
                                      << "Pointing Address = 4FEh : SA.= 3Fh (63)" << 61 * 13 + 11;
        QTest::newRow("below C7") << "C17" << QPoint(3, 62 * 13 + 1) << 447
                                  << "Pointing Address = 4FEh : SA.= 3Fh (63)" << 61 * 13 + 11;
        // The register window is a single column of eleven rows. Row 11 below it clamps to row 10,
        // and this window shows no address line.
        QTest::newRow("register CCR(3)") << "REG" << QPoint(3, 10 * 13 + 2) << 10 << "" << 10 * 13 + 11;
        QTest::newRow("below the registers") << "REG" << QPoint(3, 11 * 13 + 1) << 10 << "" << 10 * 13 + 11;
    }
    void pressSelectsWordAndAddressLine()
    {
        QFETCH(QString, name);
        QFETCH(QPoint, at);
        QFETCH(int, word);
        QFETCH(QString, line);
        QFETCH(int, barTop);
        ValueWindow* w = window(name);
        QTest::mouseClick(w->HexWin, Qt::LeftButton, {}, at);
        QCOMPARE(w->curPos(), word);
        QVERIFY(w->valueAreaHasFocus());
        QVERIFY(w->CURH->isVisible());
        QCOMPARE(w->CURH->y(), barTop);
        QCOMPARE(w->CURH->width(), zeb::px(380));
        if (!line.isEmpty()) {
            QCOMPARE(w->Label1->text(), line);
            // Every address line has the same length, 39 characters, because SA is padded to two
            // places.
            QCOMPARE(line.size(), 39);
        }
    }

    void pressChoosesTheHintPage_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("word");
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        // From the SSR_HPR page a Control press moves the hint to TQ610_Control. From
        // TQ640_630_Action it stays. Do, Di and C1 to C7 never change the page, and each register
        // row selects its own page: row 9, CCR(2), keeps C1CR_C2CR.
        QTest::newRow("Control, register page") << "Control" << 3 << int(Hint::SSR_HPR) << int(Hint::TQ610_Control);
        QTest::newRow("Control, family page stays") << "Control" << 3 << int(Hint::TQ640_630_Action)
                                                    << int(Hint::TQ640_630_Action);
        QTest::newRow("Do leaves the page") << "Do" << 3 << int(Hint::SSR_HPR) << int(Hint::SSR_HPR);
        QTest::newRow("Di leaves the page") << "Di" << 3 << int(Hint::SSR_HPR) << int(Hint::SSR_HPR);
        QTest::newRow("C1 to C7 leaves the page") << "C17" << 3 << int(Hint::SSR_HPR) << int(Hint::SSR_HPR);
        QTest::newRow("register SCR") << "REG" << 0 << int(Hint::BCR) << int(Hint::SCR);
        QTest::newRow("register INT1R") << "REG" << 4 << int(Hint::BCR) << int(Hint::INT1R);
        QTest::newRow("register BCR again") << "REG" << 7 << int(Hint::SCR) << int(Hint::BCR);
        QTest::newRow("register CCR(2)") << "REG" << 9 << int(Hint::C1CR_C2CR) << int(Hint::C1CR_C2CR);
    }
    void pressChoosesTheHintPage()
    {
        QFETCH(QString, name);
        QFETCH(int, word);
        QFETCH(int, before);
        QFETCH(int, after);
        // The page is set first so that a press that leaves the page alone is told apart from one
        // that selects the same page.
        hintWindow()->tabHint->setCurrentIndex(before);
        pressWord(window(name), word);
        QCOMPARE(hintWindow()->tabHint->currentIndex(), after);
    }

    // Every difference between the three kinds of value window, by key.
    void keys_data()
    {
        // digit is the position within the edit, 0 to 3. editing says whether an edit is still
        // open after the keys. beeps counts beeps caused by the keys. notice is whether the
        // write-protect comment window shows.
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("shown"); // value drawn in the start word first; -1: as it is
        QTest::addColumn<bool>("netRun");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<int>("digit");
        QTest::addColumn<bool>("editing");
        QTest::addColumn<int>("beeps");
        QTest::addColumn<QStringList>("writes");
        QTest::addColumn<bool>("notice");
        QTest::addColumn<QString>("panel"); // empty: not checked
        const QStringList none;

        // Moves without an edit.
        QTest::newRow("grid: Right on 63 beeps") << "Do" << 63 << -1 << false << "Right" << 63 << 0 << false << 1 << none << false << "";
        // In a grid PgUp and PgDn move one row of eight, so 55 goes to 63. On the first or last
        // row they beep and stay, which is why 58 stays on PgDn and 7 stays on PgUp.
        QTest::newRow("grid: Left on 0 beeps") << "Do" << 0 << -1 << false << "Left" << 0 << 0 << false << 1 << none << false << "";
        QTest::newRow("grid: Right moves") << "Do" << 5 << -1 << false << "Right" << 6 << 0 << false << 0 << none << false << "";
        QTest::newRow("grid: Backspace moves back") << "Do" << 5 << -1 << false << "BS" << 4 << 0 << false << 0 << none << false << "";
        QTest::newRow("grid: Page Down 55 to 63") << "Do" << 55 << -1 << false << "PgDn" << 63 << 0 << false << 0 << none << false << "";
        QTest::newRow("grid: Page Down on the last row beeps") << "Do" << 58 << -1 << false << "PgDn" << 58 << 0 << false << 1 << none << false << "";
        QTest::newRow("grid: Page Up 15 to 7") << "Do" << 15 << -1 << false << "PgUp" << 7 << 0 << false << 0 << none << false << "";
        QTest::newRow("grid: Page Up on the first row beeps") << "Do" << 7 << -1 << false << "PgUp" << 7 << 0 << false << 1 << none << false << "";
        QTest::newRow("grid: Up on the first row beeps") << "Do" << 7 << -1 << false << "Up" << 7 << 0 << false << 1 << none << false << "";
        QTest::newRow("grid: Down on the last row beeps") << "Do" << 57 << -1 << false << "Down" << 57 << 0 << false << 1 << none << false << "";
        QTest::newRow("grid: Down") << "Do" << 17 << -1 << false << "Down" << 25 << 0 << false << 0 << none << false << "";
        QTest::newRow("grid: Home on 0 beeps") << "Do" << 0 << -1 << false << "Home" << 0 << 0 << false << 1 << none << false << "";
        QTest::newRow("grid: End on 63 beeps") << "Do" << 63 << -1 << false << "End" << 63 << 0 << false << 1 << none << false << "";
        QTest::newRow("grid: End") << "DRC" << 9 << -1 << false << "End" << 63 << 0 << false << 0 << none << false << "";
        // In C1 to C7 PgUp and PgDn move one 64-word block, so 5 goes to 69; inside C7 (384–447)
        // PgDn beeps. Up and Down cross the blank row between blocks: 63 goes to 71 and 66 goes to
        // 58.
        QTest::newRow("C1-C7: Page Down 5 to 69") << "C17" << 5 << -1 << false << "PgDn" << 69 << 0 << false << 0 << none << false << "";
        QTest::newRow("C1-C7: Page Down in C7 beeps") << "C17" << 390 << -1 << false << "PgDn" << 390 << 0 << false << 1 << none << false << "";
        QTest::newRow("C1-C7: Page Up 69 to 5") << "C17" << 69 << -1 << false << "PgUp" << 5 << 0 << false << 0 << none << false << "";
        QTest::newRow("C1-C7: Page Up in C1 beeps") << "C17" << 63 << -1 << false << "PgUp" << 63 << 0 << false << 1 << none << false << "";
        QTest::newRow("C1-C7: Down across a block") << "C17" << 63 << -1 << false << "Down" << 71 << 0 << false << 0 << none << false << "";
        QTest::newRow("C1-C7: Up across a block") << "C17" << 66 << -1 << false << "Up" << 58 << 0 << false << 0 << none << false << "";
        QTest::newRow("C1-C7: Down on the last row beeps") << "C17" << 440 << -1 << false << "Down" << 440 << 0 << false << 1 << none << false << "";
        QTest::newRow("C1-C7: End") << "C17" << 100 << -1 << false << "End" << 447 << 0 << false << 0 << none << false << "";
        QTest::newRow("C1-C7: Right on 447 beeps") << "C17" << 447 << -1 << false << "Right" << 447 << 0 << false << 1 << none << false << "";
        // The register window has no columns, so Left and Right always beep. PgUp and PgDn go to
        // rows 0 and 10 as Home and End would.
        QTest::newRow("registers: Right beeps") << "REG" << 3 << -1 << false << "Right" << 3 << 0 << false << 1 << none << false << "";
        QTest::newRow("registers: Left beeps") << "REG" << 3 << -1 << false << "Left" << 3 << 0 << false << 1 << none << false << "";
        QTest::newRow("registers: Page Up is Home") << "REG" << 7 << -1 << false << "PgUp" << 0 << 0 << false << 0 << none << false << "";
        QTest::newRow("registers: Page Down is End") << "REG" << 7 << -1 << false << "PgDn" << 10 << 0 << false << 0 << none << false << "";
        QTest::newRow("registers: Up on row 0 beeps") << "REG" << 0 << -1 << false << "Up" << 0 << 0 << false << 1 << none << false << "";
        QTest::newRow("registers: Page Down on row 10 beeps") << "REG" << 10 << -1 << false << "PgDn" << 10 << 0 << false << 1 << none << false << "";
        QTest::newRow("registers: Down") << "REG" << 7 << -1 << false << "Down" << 8 << 0 << false << 0 << none << false << "";

        // Edits.
        QTest::newRow("grid: four digits write once and advance") << "Do" << 3 << 0 << false << "1 2 3 4" << 4 << 0 << false << 0 << QStringList{"086=1234"} << false << "";
        // On the last word the fourth digit still writes, but the cursor cannot advance.
        QTest::newRow("grid: on the last word the cursor stays") << "Do" << 63 << 0 << false << "1 2 3 4" << 63 << 0 << false << 0 << QStringList{"0FE=1234"} << false << "";
        QTest::newRow("C1-C7: on word 447 the cursor stays") << "C17" << 447 << 0 << false << "1 2 3 4" << 447 << 0 << false << 0 << QStringList{"4FE=1234"} << false << "";
        QTest::newRow("grid: FFFF") << "DRC" << 0 << 0 << false << "F F F F" << 1 << 0 << false << 0 << QStringList{"500=FFFF"} << false << "";
        // Enter writes the digits typed so far over the rest of the shown word. From 1234h, A is
        // typed at digit 0, Left returns there, and B replaces it, giving B234h. With 5, Right, 6,
        // digit 1 keeps its 2, giving 5264h.
        QTest::newRow("grid: A, Left, B, Enter") << "Do" << 8 << 0x1234 << false << "A Left B Enter" << 9 << 0 << false << 0 << QStringList{"090=B234"} << false << "";
        QTest::newRow("C1-C7: A, Left, B") << "C17" << 70 << 0x1234 << false << "A Left B" << 70 << 1 << true << 0 << none << false << "";
        QTest::newRow("grid: Right skips a digit") << "Do" << 8 << 0x1234 << false << "5 Right 6 Enter" << 9 << 0 << false << 0 << QStringList{"090=5264"} << false << "";
        QTest::newRow("grid: digit then Esc") << "Do" << 4 << 0x1234 << false << "7 Esc" << 4 << 0 << false << 1 << none << false << "";
        QTest::newRow("grid: digit then Delete") << "Do" << 4 << 0x1234 << false << "7 Del" << 4 << 0 << false << 1 << none << false << "";
        QTest::newRow("grid: Esc without an edit beeps") << "Do" << 4 << -1 << false << "Esc" << 4 << 0 << false << 1 << none << false << "";
        QTest::newRow("grid: Enter without an edit beeps") << "Do" << 4 << -1 << false << "Enter" << 4 << 0 << false << 1 << none << false << "";
        // Starting from digit 1, three Rights pass digit 3. The edit is dropped with one beep and
        // nothing written. A grid moves on to the next word, while the register window stays on
        // its row.
        QTest::newRow("grid: Right at the last digit drops and moves on") << "Do" << 4 << 0 << false << "1 Right Right Right" << 5 << 0 << false << 1 << none << false << "";
        QTest::newRow("registers: Right at the last digit only drops") << "REG" << 2 << 0 << false << "1 Right Right Right" << 2 << 0 << false << 1 << none << false << "";
        QTest::newRow("grid: Left at the first digit goes back") << "Do" << 4 << 0 << false << "1 Left Left" << 3 << 0 << false << 1 << none << false << "";
        QTest::newRow("grid: Left at the first digit of word 0") << "Do" << 0 << 0 << false << "1 Left Left" << 0 << 0 << false << 1 << none << false << "";
        QTest::newRow("C1-C7: Left at the first digit goes back") << "C17" << 64 << 0 << false << "1 BS BS" << 63 << 0 << false << 1 << none << false << "";
        QTest::newRow("registers: Backspace at the first digit only drops") << "REG" << 2 << 0 << false << "1 BS BS" << 2 << 0 << false << 1 << none << false << "";
        QTest::newRow("grid: Down during an edit beeps") << "Do" << 4 << 0 << false << "1 Down" << 4 << 1 << true << 1 << none << false << "";
        QTest::newRow("registers: Home during an edit beeps") << "REG" << 5 << 0 << false << "1 Home" << 5 << 1 << true << 1 << none << false << "";
        QTest::newRow("registers: four digits write and stay") << "REG" << 0 << 0 << false << "1 2 3 4" << 0 << 0 << false << 0 << QStringList{"580=1234"} << false << "";
        QTest::newRow("registers: Enter writes and stays") << "REG" << 2 << 0x1234 << false << "A Enter" << 2 << 0 << false << 0 << QStringList{"584=A234"} << false << "";
        // On INT0R and INT1R the fourth digit also writes the word's low byte to a second address:
        // 0142h sends 0042h to 706h, and ABCDh sends 00CDh to 708h. Enter writes only the register
        // itself.
        QTest::newRow("INT0R: fourth digit also writes 706h") << "REG" << 3 << 0 << false << "0 1 4 2" << 3 << 0 << false << 0 << QStringList{"586=0142", "706=0042"} << false << "";
        QTest::newRow("INT1R: fourth digit also writes 708h") << "REG" << 4 << 0 << false << "A B C D" << 4 << 0 << false << 0 << QStringList{"588=ABCD", "708=00CD"} << false << "";
        QTest::newRow("INT0R: Enter writes the word only") << "REG" << 3 << 0x00FF << false << "1 Enter" << 3 << 0 << false << 0 << QStringList{"586=10FF"} << false << "";
        // On BCR the fourth digit updates the panel at once: 0710h shows LF 7 and EXC. Enter
        // writes 0713h but leaves the panel showing 0013h until a refresh.
        QTest::newRow("BCR: fourth digit reaches the panel at once") << "REG" << 7 << 0x0013 << false << "0 7 1 0" << 7 << 0 << false << 0 << QStringList{"58E=0710"} << false << "BPS: EXC |Duprex: FULL|LF: 7";
        QTest::newRow("BCR: Enter leaves the panel to the refresh") << "REG" << 7 << 0x0013 << false << "0 7 Enter" << 7 << 0 << false << 0 << QStringList{"58E=0713"} << false << "BPS: 12Mbps|Duprex: FULL|LF: 0";
        QTest::newRow("lower-case a types A") << "Do" << 4 << 0 << false << "a Enter" << 5 << 0 << false << 0 << QStringList{"088=A000"} << false << "";
        QTest::newRow("Shift A types A") << "Do" << 4 << 0 << false << "S-A Enter" << 5 << 0 << false << 0 << QStringList{"088=A000"} << false << "";
        QTest::newRow("G is ignored") << "Do" << 4 << 0 << false << "G g" << 4 << 0 << false << 0 << none << false << "";
        QTest::newRow("numeric pad digits") << "Do" << 4 << 0 << false << "KP1 KP2 KP3 KP4" << 5 << 0 << false << 0 << QStringList{"088=1234"} << false << "";

        // Write protection of Di and C1 to C7 while the network runs.
        QTest::newRow("Di refuses while the network runs") << "Di" << 0 << -1 << true << "1" << 0 << 0 << false << 1 << none << true << "";
        // While NET_RUN is set, each digit typed into Di or C1 to C7 is refused with a beep and
        // shows the notice, so "1 2" beeps twice and no edit opens.
        QTest::newRow("C1-C7 refuses while the network runs") << "C17" << 0 << -1 << true << "1 2" << 0 << 0 << false << 2 << none << true << "";
        QTest::newRow("Di edits while the network stands") << "Di" << 0 << -1 << false << "1" << 0 << 1 << true << 0 << none << false << "";
        QTest::newRow("Do edits while the network runs") << "Do" << 4 << -1 << true << "1" << 4 << 1 << true << 0 << none << false << "";
        QTest::newRow("Control edits while the network runs") << "Control" << 4 << -1 << true << "1" << 4 << 1 << true << 0 << none << false << "";
        QTest::newRow("registers edit while the network runs") << "REG" << 2 << -1 << true << "1" << 2 << 1 << true << 0 << none << false << "";
        // Once the first digit has opened the edit, NET_RUN no longer stops it. All four digits
        // are written and the cursor advances.
        QTest::newRow("an edit begun before the network ran is written") << "Di" << 0 << 0 << false << "1 NET 2 3 4" << 1 << 0 << false << 0 << QStringList{"100=1234"} << false << "";
    }
    void keys()
    {
        QFETCH(QString, name);
        QFETCH(int, start);
        QFETCH(int, shown);
        QFETCH(bool, netRun);
        QFETCH(QString, keys);
        QFETCH(int, cursor);
        QFETCH(int, digit);
        QFETCH(bool, editing);
        QFETCH(int, beeps);
        QFETCH(QStringList, writes);
        QFETCH(bool, notice);
        QFETCH(QString, panel);
        ValueWindow* w = window(name);
        // The value is drawn before the press so that the Enter rows have known digits to keep.
        if (shown >= 0)
            showValue(*m_base, w, start, static_cast<std::int16_t>(shown));
        focusOn(w);
        pressWord(w, start);
        QCOMPARE(w->curPos(), start);
        // NET_RUN is set only after focus and the press, so neither of them runs under the row's
        // network state.
        NET_RUN = netRun;
        // Drains earlier writes so that only the keys' own writes are compared.
        boardWrites();
        const auto beepsBefore = zeb::beepCount();

        sendKeys(w->HexWin, keys);

        QCOMPARE(w->curPos(), cursor);
        QCOMPARE(w->digitPos(), digit);
        QCOMPARE(w->editing(), editing);
        // beepCount is a running total. The difference counts only the beeps caused by these keys.
        QCOMPARE(zeb::beepCount() - beepsBefore, std::uint64_t(beeps));
        QCOMPARE(boardWrites(), writes);
        QCOMPARE(commentShown(), notice);
        if (!panel.isEmpty())
            QCOMPARE(panelText(*m_base), panel);
        // The notice never takes the focus from the window being typed in.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w->HexWin));
        QVERIFY(w->valueAreaHasFocus());
        // The bar: under the whole word, or under the digit being typed.
        const QPointF at = w->cellOrigin(cursor);
        // Each digit is 6 pixels wide, so while typing digit 2 the bar starts 12 pixels right of
        // the cell's edge. It spans a single digit, px(90 + 20), while editing, and the whole
        // word, px(380), otherwise.
        QCOMPARE(w->CURH->x(), zeb::px(at.x()) + digit * 6);
        QCOMPARE(w->CURH->width(), editing ? zeb::px(90 + 20) : zeb::px(380));
        if (editing) {
            // HEXEL, the edit field, sits exactly on the word's cell while an edit is open.
            QCOMPARE(w->HEXEL->pos(), QPoint(zeb::px(at.x()), zeb::px(at.y())));
            QVERIFY(w->HEXEL->isVisible());
        }
    }

    void refreshRedrawsOnlyChangesAndSkipsTheWordUnderAnEdit()
    {
        ValueWindow* w = window("Do");
        // Words 2 and 3 both show 1234h, so the tick after the chip changes must redraw both
        // unless the edit holds one.
        showValue(*m_base, w, 2, 0x1234);
        showValue(*m_base, w, 3, 0x1234);
        focusOn(w);
        pressWord(w, 2);
        // Two digits put the edit of word 2 at digit 2, where the word stays hidden from refresh.
        sendKeys(w->HexWin, QStringLiteral("7 8"));
        chip().write_word(0x084, 0x5555);
        chip().write_word(0x086, 0x6666);
        // One tick: word 3 takes 6666h, and word 2 keeps 1234h under the edit.
        m_base->Timer1_Timer();
        QCOMPARE(w->shownData(2), std::int16_t{0x1234});
        QCOMPARE(w->shownData(3), std::int16_t{0x6666});

        // The cell shows the new digits only: the old ones were overdrawn in BackC.
        RetainedSurface reference;
        reference.setFont(w->HexWin->font());
        reference.setBackColor(w->BackC);
        reference.resize(w->HexWin->size());
        reference.Cls();
        // The reference uses the same font, background colour and origin as the real cell. Any
        // pixel left over from "1234" would make the images differ.
        reference.CurrentX = w->cellOrigin(3).x();
        reference.CurrentY = w->cellOrigin(3).y();
        reference.Print(QStringLiteral("6666"), false);
        // Four digits of 6 pixels make a cell 24 wide, and one row is 13 pixels high.
        const QRect cell(zeb::px(w->cellOrigin(3).x()), zeb::px(w->cellOrigin(3).y()), 24, 13);
        QCOMPARE(w->HexWin->image().copy(cell), reference.image().copy(cell));

        // Moved back to the first digit the edit no longer hides its word.
        sendKeys(w->HexWin, QStringLiteral("Left Left"));
        QVERIFY(w->editing());
        m_base->Timer1_Timer();
        QCOMPARE(w->shownData(2), std::int16_t{0x5555});
        // The buffer keeps the typed 7 and 8 and the 34 of the word as it was when the edit began,
        // even though the display now shows 5555h.
        QCOMPARE(w->editBuf(), QStringLiteral("7834"));
    }

    void focusShowsTheBarAndTheAddressLine()
    {
        ValueWindow* doArea = window("Do");
        focusOn(doArea);
        pressWord(doArea, 9);
        // One digit opens an edit, so the focus loss below has an edit to drop.
        sendKeys(doArea->HexWin, QStringLiteral("1"));
        const auto beeps = zeb::beepCount();
        QVERIFY(doArea->CURH->isVisible());
        // Each Timer2 tick toggles the bar. Two ticks give opposite states whatever the first one
        // shows.
        m_base->Timer2_Timer();
        const bool blinked = doArea->CURH->isVisible();
        m_base->Timer2_Timer();
        QCOMPARE(doArea->CURH->isVisible(), !blinked);

        focusOn(window("DRC"));
        // Losing the focus mid-edit drops the edit with a beep and clears the line.
        QCOMPARE(zeb::beepCount(), beeps + 1);
        QVERIFY(!doArea->editing());
        QVERIFY(!doArea->CURH->isVisible());
        QCOMPARE(doArea->Label1->text(), ValueWindow::kNoPointingAddress);
        // A blink tick does not bring the bar back while the window has no focus.
        m_base->Timer2_Timer();
        QVERIFY(!doArea->CURH->isVisible());

        focusOn(doArea);
        // The cursor is still on word 9: 080h + 2 × 9 = 092h.
        QCOMPARE(doArea->Label1->text(), QStringLiteral("Pointing Address = 092h : SA.= 09h ( 9)"));
        QVERIFY(doArea->CURH->isVisible());

        // Another application to the front and back again: the edit and the focus stay.
        sendKeys(doArea->HexWin, QStringLiteral("2 3"));
        const auto before = zeb::beepCount();
        // Clearing the active window stands for another application coming to the front.
        QApplication::setActiveWindow(nullptr);
        QVERIFY(doArea->valueAreaHasFocus());
        QVERIFY(doArea->editing());
        QApplication::setActiveWindow(m_base.get());
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(doArea->HexWin));
        // The earlier edit was dropped, so "2 3" opened a new one, now at digit 2. Neither switch
        // caused a beep.
        QCOMPARE(doArea->digitPos(), 2);
        QCOMPARE(zeb::beepCount(), before);
    }

    void pollingTickReloadsTheCacheFirst()
    {
        // One word in each window: Control 000h, Di's last word 17Eh, Do's last word 0FEh, DRC's
        // first word 500h, C1 to C7's last word 4FEh, and register row 2 at 584h.
        const std::vector<std::pair<std::uint16_t, std::uint16_t>> changes{
            {0x000, 0x0A0A}, {0x17E, 0x1717}, {0x0FE, 0x0F0F}, {0x500, 0x5005}, {0x4FE, 0x4444}, {0x584, 0x0584}};
        for (const auto& [address, value] : changes)
            chip().write_word(address, value);
        // Empties the request log before the tick, so the checks below see only the tick's own
        // requests.
        g_bed->board(0).take_requests();

        m_base->Timer1_Timer();

        // One block read at address 0 reached the board; all windows show this tick's words.
        const std::vector<zebsim::Request> requests = g_bed->board(0).take_requests();
        // A single block read feeding all six windows shows they are filled from one read, not one
        // request per word.
        QCOMPARE(requests.size(), std::size_t{1});
        QCOMPARE(requests[0].command, zebsim::BoardEmulator::kReadBlock);
        QCOMPARE(requests[0].address, std::uint16_t{0});
        QCOMPARE(window("Control")->shownData(0), std::int16_t{0x0A0A});
        QCOMPARE(window("Di")->shownData(63), std::int16_t{0x1717});
        QCOMPARE(window("Do")->shownData(63), std::int16_t{0x0F0F});
        QCOMPARE(window("DRC")->shownData(0), std::int16_t{0x5005});
        QCOMPARE(window("C17")->shownData(447), std::int16_t{0x4444});
        QCOMPARE(window("REG")->shownData(2), std::int16_t{0x0584});

        // While word 000h is being typed the tick still makes its one block read: the
        // other windows go on showing the chip, and word 000h is left to the edit.
        focusOn(window("Control"));
        pressWord(window("Control"), 0);
        sendKeys(window("Control")->HexWin, QStringLiteral("1 2"));
        chip().write_word(0x000, 0x0B0B);
        chip().write_word(0x17E, 0x1818);
        m_base->Timer1_Timer();
        const std::vector<zebsim::Request> during = g_bed->board(0).take_requests();
        QCOMPARE(during.size(), std::size_t{1});
        QCOMPARE(during[0].command, zebsim::BoardEmulator::kReadBlock);
        QCOMPARE(window("Di")->shownData(63), std::int16_t{0x1818});
        // Word 000h keeps the 0A0Ah of the previous tick, not the 0B0Bh now in the chip, because
        // the open edit holds it.
        QCOMPARE(window("Control")->shownData(0), std::int16_t{0x0A0A});
        QVERIFY(window("Control")->editing());
    }

    void monitorPanelSsr_data()
    {
        QTest::addColumn<int>("ssr");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("textColour");
        QTest::addColumn<QColor>("lamp");
        QTest::addColumn<bool>("running");
        // By these rows, 80h and FFh show RUN in red with a green lamp, and 7Fh shows STOP in
        // yellow with a black lamp.
        QTest::newRow("80h") << 0x80 << "RUN" << QColor(Qt::red) << QColor(Qt::green) << true;
        QTest::newRow("FFh") << 0xFF << "RUN" << QColor(Qt::red) << QColor(Qt::green) << true;
        QTest::newRow("7Fh") << 0x7F << "STOP" << QColor(Qt::yellow) << QColor(Qt::black) << false;
    }
    void monitorPanelSsr()
    {
        QFETCH(int, ssr);
        QFETCH(QString, text);
        QFETCH(QColor, textColour);
        QFETCH(QColor, lamp);
        QFETCH(bool, running);
        // NET_RUN starts opposite to the expected result, so the compare proves that SSR_NEW set
        // it.
        NET_RUN = !running;
        m_base->SSR_NEW(static_cast<std::uint8_t>(ssr));
        QCOMPARE(m_base->RUN_FLAG->text(), text);
        QCOMPARE(m_base->RUN_FLAG->palette().color(QPalette::WindowText), textColour);
        QCOMPARE(m_base->RUN->palette().color(QPalette::Window), lamp);
        QCOMPARE(NET_RUN, running);
    }

    void monitorPanelBcr_data()
    {
        QTest::addColumn<int>("high");
        QTest::addColumn<int>("low");
        QTest::addColumn<QString>("texts");
        QTest::addColumn<QColor>("lfColour");
        // By these rows, F8h in the high byte shows LF 0 in black, while 07h and 01h show their
        // value in red. Low bytes 13h, 12h and 01h give 12Mbps FULL, 6Mbps FULL and 3Mbps HALF.
        QTest::newRow("00h 13h") << 0x00 << 0x13 << "BPS: 12Mbps|Duprex: FULL|LF: 0" << QColor(Qt::black);
        QTest::newRow("07h 00h") << 0x07 << 0x00 << "BPS: EXC |Duprex: HALF|LF: 7" << QColor(Qt::red);
        QTest::newRow("F8h 0Ch") << 0xF8 << 0x0C << "BPS: EXC |Duprex: HALF|LF: 0" << QColor(Qt::black);
        QTest::newRow("01h 01h") << 0x01 << 0x01 << "BPS: 3Mbps|Duprex: HALF|LF: 1" << QColor(Qt::red);
        QTest::newRow("00h 12h") << 0x00 << 0x12 << "BPS: 6Mbps|Duprex: FULL|LF: 0" << QColor(Qt::black);
    }
    void monitorPanelBcr()
    {
        QFETCH(int, high);
        QFETCH(int, low);
        QFETCH(QString, texts);
        QFETCH(QColor, lfColour);
        m_base->BCR_NEW(static_cast<std::uint8_t>(high), static_cast<std::uint8_t>(low));
        QCOMPARE(panelText(*m_base), texts);
        QCOMPARE(m_base->LF->palette().color(QPalette::WindowText), lfColour);
    }

    void monitorPanelRegTab_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("page");
        const int unchanged = -1;
        // Rows 0 to 7 select these pages. Rows 8, 10 and -1 leave the page alone.
        const std::array<int, 8> pages{1, 2, 2, 3, 4, 5, 5, 0};
        for (int row = 0; row < 8; ++row)
            QTest::addRow("row %d", row) << row << pages[static_cast<std::size_t>(row)];
        QTest::newRow("row 8") << 8 << unchanged;
        QTest::newRow("row 10") << 10 << unchanged;
        QTest::newRow("row -1") << -1 << unchanged;
    }
    void monitorPanelRegTab()
    {
        QFETCH(int, row);
        QFETCH(int, page);
        // The test starts on TQ620_Action, a page no row selects, so an unchanged page shows as
        // that index.
        hintWindow()->tabHint->setCurrentIndex(Hint::TQ620_Action);
        m_base->REG_TAB(static_cast<std::int16_t>(row));
        QCOMPARE(hintWindow()->tabHint->currentIndex(), page < 0 ? int(Hint::TQ620_Action) : page);
    }

    void buttonsWriteWhatTheyAsk_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("line1");
        QTest::addColumn<int>("writes");
        QTest::addColumn<QString>("first"); // first write, or empty
        const QString reset = QStringLiteral("ＴＱ６１０のレジスタを初期化しますか？。　　　　");
        const QString initialise = QStringLiteral("　アプリケーションの初期化を行いますか？　");
        QTest::newRow("Reset, Yes") << "Reset_SW" << "Yes" << reset << 7 << "580=0000";
        QTest::newRow("Reset, No") << "Reset_SW" << "No" << reset << 0 << "";
        // Yes on Initialize writes the seven registers and then the 704 words from 000h to 57Eh,
        // one per two bytes: 7 + 704 = 711. No writes nothing. Both answers beep once.
        QTest::newRow("Initialize, Yes") << "MEM_CLR" << "Yes" << initialise << 711 << "580=0000";
        QTest::newRow("Initialize, No") << "MEM_CLR" << "No" << initialise << 0 << "";
    }
    void buttonsWriteWhatTheyAsk()
    {
        QFETCH(QString, button);
        QFETCH(QString, answer);
        QFETCH(QString, line1);
        QFETCH(int, writes);
        QFETCH(QString, first);
        auto* b = m_base->findChild<QPushButton*>(button);
        QVERIFY(b != nullptr && b->isVisible());
        const auto beeps = zeb::beepCount();
        ModalResponder responder({[&](QWidget* w) {
            // The question's title and MSG_LINE1 are checked while the box is open, before the
            // answer is clicked.
            QCOMPARE(w->windowTitle(), QStringLiteral(" 選択してください "));
            QCOMPARE(MSG_LINE1, line1);
            clickButton(answer)(w);
        }});
        QTest::mouseClick(b, Qt::LeftButton);
        QCOMPARE(responder.handled(), 1);
        QCOMPARE(zeb::beepCount(), beeps + 1);
        const QStringList received = boardWrites();
        QCOMPARE(received.size(), writes);
        if (writes > 0) {
            QCOMPARE(received.first(), first);
            // The registers first, then the memory areas in ascending order; SSR and the
            // CCRs are never written.
            const QStringList registers{"580=0000", "58E=0013", "58A=0001", "58C=0001",
                                        "584=0000", "586=00FF", "588=00FF"};
            // The order of the first seven writes is fixed whichever button was pressed, so
            // Reset's whole output is this list.
            QCOMPARE(received.mid(0, 7), registers);
            if (writes > 7) {
                QCOMPARE(received.at(7), QStringLiteral("000=0000"));
                QCOMPARE(received.last(), QStringLiteral("57E=0000"));
            }
        }
    }

    void versionShowsTheOpeningScreenForFiveSeconds()
    {
        bool checked = false;
        ModalResponder responder({[&](QWidget* w) {
            // The opening screen opens as the modal window with a 5000 ms timer running. A click
            // at (100, 100) closes it before the timer fires.
            QCOMPARE(w, static_cast<QWidget*>(&Opning()));
            QCOMPARE(Opning().Timer1.interval(), 5000);
            QVERIFY(Opning().Timer1.isActive());
            checked = true;
            QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(100, 100));
        }});
        QTest::mouseClick(m_base->Version_SW, Qt::LeftButton);
        QVERIFY(checked);
        QVERIFY(!Opning().isVisible());
        // Closing by click also stops its timer.
        QVERIFY(!Opning().Timer1.isActive());
    }

    // Last: the confirmed close ends the editor.
    void confirmedCloseStopsPollingFirstAndHidesInOrder()
    {
        // Both timers are restarted so that stopping them is something the close has to do.
        m_base->Timer1.start();
        m_base->Timer2.start();
        // Filters Hide events only, recording each window's name in order. pollingStopped starts
        // true and is ANDed at every hide, so a single hide while a timer still runs makes it
        // false.
        struct HideLog : QObject {
            QStringList order;
            bool pollingStopped = true;
            BASE* base = nullptr;
            bool eventFilter(QObject* o, QEvent* e) override
            {
                if (e->type() == QEvent::Hide) {
                    order << o->objectName();
                    pollingStopped = pollingStopped && !base->Timer1.isActive() && !base->Timer2.isActive();
                }
                return false;
            }
        } log;
        log.base = m_base.get();
        const std::vector<std::pair<QWidget*, const char*>> windows{
            {window("Control"), "Control"}, {window("Do"), "Do"},         {window("Di"), "Di"},    {window("C17"), "C17"},
            {window("DRC"), "DRC"},         {window("REG"), "REG"},     {hintWindow(), "Hint"}};
        for (const auto& [w, name] : windows) {
            w->setObjectName(QLatin1String(name));
            w->installEventFilter(&log);
        }

        // code stays -1 unless ProcessEnded is thrown, so comparing it with 0 also proves that the
        // close ended the process.
        bool cancel = false;
        int code = -1;
        {
            ModalResponder closer({clickButton(QStringLiteral("Yes"))});
            try {
                m_base->Form_QueryUnload(cancel);
            } catch (const ProcessEnded& ended) {
                code = ended.exitCode;
            }
        }
        QCOMPARE(code, 0);
        QCOMPARE(log.order, (QStringList{"Control", "Do", "Di", "C17", "DRC", "REG", "Hint"}));
        QVERIFY(log.pollingStopped);
        // The filter object is local, so it must be removed from the windows before it goes out of
        // scope.
        for (const auto& [w, name] : windows)
            w->removeEventFilter(&log);
    }
};

int main(int argc, char** argv)
{
    // If re-running under the umockdev preload fails, the test exits with 1 and a system error
    // message before anything else runs.
    if (!zebsim::reexec_under_preload(argc, argv)) {
        std::perror("re-executing under the umockdev preload");
        return 1;
    }
    // The board exists before any thread of the toolkit.
    zebsim::Testbed bed(1);
    // Set before the test object runs and cleared after, while the testbed stays alive.
    g_bed = &bed;
    // Must be set before QApplication is built. The fixed DPI keeps the pixel positions in the
    // data rows valid.
    QApplication::setAttribute(Qt::AA_Use96Dpi);
    QApplication app(argc, argv);
    // Hiding the windows during the close test must not quit the application.
    app.setQuitOnLastWindowClosed(false);
    EditorWindowsTest test;
    const int result = QTest::qExec(&test, argc, argv);
    // Cleared before bed is destroyed at the end of main.
    g_bed = nullptr;
    return result;
}

#include "tst_editor_windows.moc"
