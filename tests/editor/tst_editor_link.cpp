// The running editor when the link to the board fails, against a board emulated in this
// process: a board that stops answering and answers again, an unplug and a replug,
// writes refused while the board is silent and writes it does not confirm; the view
// that follows the cursor on a small screen; the Watch & Trend window fed by the poll.
// Run on an offscreen screen of 1280x800 or 1366x768 (QT_QPA_PLATFORM configfile).
#include "EditorTestSupport.h"
#include "EditorWindows.h"
#include "ValueWindow.h"
#include "WatchWindow.h"
#include "ZebEditor610_USB_BASE.h"
#include "ZebEditor610_USB_MEM128_ORG.h"
#include "ZebEditor610_USB_MEMC17_ORG.h"
#include "ZebEditor610_USB_REG_ORG.h"
#include "ZebEditor610_USB_WP_Comment.h"

#include "zebsim/preload.hpp"
#include "zebsim/testbed.hpp"

#include <QLabel>
#include <QMdiArea>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <memory>

using namespace ZEB_610_USB_ACCSES;
using BASE = ZebEditor610_USB_BASE;
using State = zeb::LinkMonitor::State;

namespace {

zebsim::Testbed* g_bed = nullptr;
std::size_t g_board = 0; // the board plugged in now

zebsim::Chip& chip()
{
    return g_bed->chip(g_board);
}

zebsim::BoardEmulator& board()
{
    return g_bed->board(g_board);
}

QStringList boardWrites()
{
    QStringList out;
    for (const zebsim::Request& r : board().take_requests())
        if (r.command == zebsim::BoardEmulator::kWriteWord)
            out << QStringLiteral("%1=%2").arg(r.address, 3, 16, QLatin1Char('0')).arg(r.value, 4, 16, QLatin1Char('0')).toUpper();
    return out;
}

QColor lamp(const BASE& base)
{
    return base.RUN->palette().color(QPalette::Window);
}

bool noticeShows(const QString& message)
{
    auto* notice = WP_CommentIfCreated();
    return notice != nullptr && notice->isVisible() && notice->message() == message;
}

// The rectangle of word i of window w inside the main window's client area view.
QRect wordInView(ValueWindow* w, int i, QMdiArea* area)
{
    const QPointF at = w->cellOrigin(i);
    const QPoint topLeft = w->HexWin->mapTo(area->viewport(), QPoint(zeb::px(at.x()), zeb::px(at.y())));
    return QRect(topLeft, QSize(zeb::px(4 * 90), zeb::px(195)));
}

} // namespace

class EditorLinkTest : public QObject {
    Q_OBJECT

    std::unique_ptr<BASE> m_base;

    // Polls as the 50 ms timer would until the link is in `state` (at most 3 s).
    bool tickUntil(State state)
    {
        for (int i = 0; i < 60 && m_base->link().state() != state; ++i) {
            m_base->Timer1_Timer();
            QTest::qWait(50);
        }
        return m_base->link().state() == state;
    }

    std::vector<ValueWindow*> areas() const
    {
        std::vector<ValueWindow*> out;
        for (int i = 0; i < BASE::kAreaCount; ++i)
            out.push_back(m_base->area(static_cast<BASE::Area>(i)));
        return out;
    }

    void focusOn(ValueWindow* w)
    {
        // A notice shown by an earlier case may have taken the activation (offscreen
        // has no window manager to keep it from doing so).
        m_base->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_base.get()));
        w->HexWin->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(w->valueAreaHasFocus());
    }

    void type(ValueWindow* w, const char* keys)
    {
        for (const char* k = keys; *k != 0; ++k)
            QTest::keyClick(w->HexWin, *k);
    }

private slots:
    void initTestCase()
    {
        zeb::setProcessEndHook(&throwProcessEnded);
        UseWrapperLibrary();
        m_base = std::make_unique<BASE>();
        ModalResponder responder({
            [](QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(340, 150)); },
            clickButton(QStringLiteral("No")),
        });
        m_base->Form_Load();
        QCOMPARE(responder.handled(), 2);
        m_base->Timer1.stop();
        m_base->Timer2.stop();
        m_base->show();
        m_base->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_base.get()));
        QVERIFY(m_base->link().live());
    }

    void cleanupTestCase()
    {
        m_base.reset();
        releaseEditorWindows();
    }

    void cleanup()
    {
        board().clear_faults();
        QVERIFY(tickUntil(State::Live));
        if (WP_CommentIfCreated() != nullptr)
            WP_CommentIfCreated()->hide();
        boardWrites();
    }

    // The main window takes the screen's free area, not the whole screen.
    void mainWindowUsesTheAvailableArea()
    {
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY(available.contains(m_base->frameGeometry()));
        QCOMPARE(m_base->width(), available.width());
    }

    void linkLostThenBack()
    {
        chip().write_word(0x580, 0x0001); // SCR: the network runs, SSR shows it
        m_base->Timer1_Timer();
        QCOMPARE(lamp(*m_base), QColor(Qt::green));
        QCOMPARE(m_base->RUN_FLAG->text(), QStringLiteral("RUN"));

        board().inject_fault(zebsim::Fault::NoAnswer, -1);
        QVERIFY(tickUntil(State::Silent));
        // A grey lamp that says so, the values dimmed as last known ones.
        QCOMPARE(lamp(*m_base), QColor(0xA0, 0xA0, 0xA0));
        QCOMPARE(m_base->RUN_FLAG->text(), BASE::kSilentText);
        QVERIFY(!LINK_LIVE);
        for (ValueWindow* w : areas()) {
            QVERIFY(w->stale());
            QCOMPARE(w->valueColor(), ValueWindow::kStaleColor);
        }
        QVERIFY(m_base->LookTimer.isActive());
        QCOMPARE(m_base->LookTimer.interval(), 1000);
        // A board that is there but silent keeps its handle at the first looks.
        m_base->lookForBoard();
        QCOMPARE(m_base->link().state(), State::Silent);

        // It answers again: everything returns by itself, the lamp as SSR says.
        board().clear_faults();
        m_base->Timer1_Timer();
        QVERIFY(m_base->link().live());
        QVERIFY(LINK_LIVE);
        QCOMPARE(lamp(*m_base), QColor(Qt::green));
        QCOMPARE(m_base->RUN_FLAG->text(), QStringLiteral("RUN"));
        QVERIFY(!m_base->LookTimer.isActive());
        for (ValueWindow* w : areas())
            QVERIFY(!w->stale());
        chip().write_word(0x580, 0x0000);
        m_base->Timer1_Timer();
    }

    void writesRefusedWhileTheLinkIsDown()
    {
        ValueWindow* doArea = m_base->area(BASE::Area::Do);
        focusOn(doArea);
        // An edit begun while the link was up, finished after it went down.
        type(doArea, "123");
        QVERIFY(doArea->editing());
        board().inject_fault(zebsim::Fault::NoAnswer, -1);
        QVERIFY(tickUntil(State::Silent));
        const auto beeps = zeb::beepCount();
        type(doArea, "4");
        QVERIFY(noticeShows(ZebEditor610_USB_WP_Comment::kRefusedMessage));
        QCOMPARE(zeb::beepCount(), beeps + 1);
        // The notice does not take the focus from the value window.
        QVERIFY(doArea->valueAreaHasFocus());
        // A new edit does not start.
        WP_CommentIfCreated()->hide();
        type(doArea, "5");
        QVERIFY(!doArea->editing());
        QVERIFY(noticeShows(ZebEditor610_USB_WP_Comment::kRefusedMessage));
        board().clear_faults();
        QVERIFY(tickUntil(State::Live));
        QCOMPARE(boardWrites(), QStringList());
    }

    void unconfirmedWriteIsReported()
    {
        ValueWindow* doArea = m_base->area(BASE::Area::Do);
        focusOn(doArea);
        // The board refuses the write (status 07h): not carried out, and it says so.
        board().inject_fault(zebsim::Fault::BadStatus, 1);
        type(doArea, "1234");
        QVERIFY(noticeShows(ZebEditor610_USB_WP_Comment::kUnconfirmedMessage));
        QVERIFY(doArea->valueAreaHasFocus());
        // A confirmed write gives no notice.
        WP_CommentIfCreated()->hide();
        type(doArea, "5678");
        QVERIFY(!noticeShows(ZebEditor610_USB_WP_Comment::kUnconfirmedMessage));
    }

    void unplugThenReplug()
    {
        g_bed->unplug(g_board);
        QVERIFY(tickUntil(State::Silent));
        // The look finds no board: the handle is closed and polling rests.
        m_base->lookForBoard();
        QCOMPARE(m_base->link().state(), State::Gone);
        QCOMPARE(USB_HANDLE, ZEB_INVALID_HANDLE);
        QCOMPARE(m_base->RUN_FLAG->text(), BASE::kGoneText);
        QVERIFY(m_base->LookTimer.isActive());
        // A tick makes no call at all (every call stores its result in API_RESULT).
        API_RESULT = -12345;
        m_base->Timer1_Timer();
        QCOMPARE(API_RESULT, -12345);
        m_base->lookForBoard();
        QCOMPARE(m_base->link().state(), State::Gone);

        // A board is plugged in again: opened without the initialisation question,
        // and the windows show its words.
        g_board = g_bed->add_board(0);
        chip().write_word(0x082, 0x7E57);
        chip().write_word(0x580, 0x0001);
        m_base->lookForBoard();
        QVERIFY(USB_HANDLE != ZEB_INVALID_HANDLE);
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        QVERIFY(tickUntil(State::Live));
        QCOMPARE(m_base->area(BASE::Area::Do)->shownData(1), std::int16_t{0x7E57});
        QCOMPARE(m_base->RUN_FLAG->text(), QStringLiteral("RUN"));
        QVERIFY(!m_base->LookTimer.isActive());
        chip().write_word(0x580, 0x0000);
        m_base->Timer1_Timer();
    }

    // On a screen smaller than the layout the view scrolls so that the word under the
    // cursor is in sight, also after End, Page Down and typing.
    void viewFollowsTheCursor()
    {
        QMdiArea* area = m_base->clientArea();
        const QRect view = area->viewport()->rect();
        ValueWindow* c17 = m_base->area(BASE::Area::C1toC7);
        QVERIFY2(c17->frameGeometry().height() > view.height(), "the screen must be smaller than the layout");
        focusOn(c17);
        for (const char* keys : {"End", "Home", "PgDn", "End"}) {
            const QString k = QLatin1String(keys);
            QTest::keyClick(c17->HexWin, k == "End"    ? Qt::Key_End
                                         : k == "Home" ? Qt::Key_Home
                                                       : Qt::Key_PageDown);
            QVERIFY2(view.contains(wordInView(c17, c17->curPos(), area)), keys);
        }
        QCOMPARE(c17->curPos(), 447);
        // Typing on the last word writes where the user sees it.
        type(c17, "7777");
        QCOMPARE(boardWrites(), QStringList{"4FE=7777"});
        QVERIFY(view.contains(wordInView(c17, c17->curPos(), area)));
        // Back at the top: the Control window, which fits, is wholly in view.
        focusOn(m_base->area(BASE::Area::Control));
        QTest::keyClick(m_base->area(BASE::Area::Control)->HexWin, Qt::Key_Home);
        QVERIFY(view.contains(m_base->area(BASE::Area::Control)->geometry()));
    }

    // The Watch & Trend window samples the cache after each answered poll, fires its
    // trigger on a word that changes, and exports what it shows as CSV.
    void watchWindowSamplesTriggersAndExports()
    {
        m_base->addToWatch(0x080); // Do word 0, from a context menu
        WatchWindow& watch = m_base->Watch();
        QVERIFY(watch.isVisible());
        watch.addText(QStringLiteral("SSR"));
        QCOMPARE(watch.model().rows().size(), std::size_t{2});
        QCOMPARE(watch.addText(QStringLiteral("zz")).isEmpty(), false);

        watch::Trigger t;
        t.condition = watch::Trigger::Condition::RisesAbove;
        t.address = 0x080;
        t.level = 0x40;
        t.preFraction = 0.5;
        chip().write_word(0x080, 0x0010);
        m_base->Timer1_Timer();
        watch.model().arm(t, 0.2);
        // No samples while the board is silent.
        board().inject_fault(zebsim::Fault::NoAnswer, -1);
        const std::size_t before = watch.model().ring().size();
        QVERIFY(tickUntil(State::Silent));
        QCOMPARE(watch.model().ring().size(), before);
        board().clear_faults();
        QVERIFY(tickUntil(State::Live));

        chip().write_word(0x080, 0x0041);
        for (int i = 0; i < 20 && watch.model().triggerState() != watch::WatchModel::TriggerState::Captured; ++i) {
            m_base->Timer1_Timer();
            QTest::qWait(20);
        }
        QCOMPARE(watch.model().triggerState(), watch::WatchModel::TriggerState::Captured);
        const watch::Capture& capture = *watch.model().capture();
        QVERIFY(!capture.samples.empty());
        QCOMPARE(capture.samples.back().words[watch.model().rows()[0].slot], std::uint16_t{0x0041});

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("capture.csv"));
        QCOMPARE(watch.exportCsv(path), QString());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.first(), QStringLiteral("mono_s,utc,area,0x080,0x582"));
        QCOMPARE(lines.size(), static_cast<int>(capture.samples.size()) + 1);
        const QRegularExpression line(QStringLiteral(R"(^\d+\.\d{6},\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z,watch,[0-9A-F]{4},[0-9A-F]{4}$)"));
        for (const QString& l : lines.mid(1))
            QVERIFY2(line.match(l).hasMatch(), qPrintable(l));
        QVERIFY(lines.last().endsWith(QStringLiteral(",0041,0000")));
        QCOMPARE(watch.exportPng(dir.filePath(QStringLiteral("plot.png"))), QString());
        QVERIFY(QImage(dir.filePath(QStringLiteral("plot.png"))).width() > 100);
        watch.hide();
    }
};

int main(int argc, char** argv)
{
    if (!zebsim::reexec_under_preload(argc, argv)) {
        std::perror("re-executing under the umockdev preload");
        return 1;
    }
    zebsim::Testbed bed(1);
    g_bed = &bed;
    QApplication::setAttribute(Qt::AA_Use96Dpi);
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    EditorLinkTest test;
    const int result = QTest::qExec(&test, argc, argv);
    g_bed = nullptr;
    return result;
}

#include "tst_editor_link.moc"
