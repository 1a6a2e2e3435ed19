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
#include <QLineEdit>
#include <QPushButton>
#include <QCheckBox>
#include <QComboBox>
#include <QTableWidget>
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
        QCOMPARE(m_base->RUN_FLAG->text(), BASE::silentText());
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
        QVERIFY(noticeShows(ZebEditor610_USB_WP_Comment::refusedMessage()));
        QCOMPARE(zeb::beepCount(), beeps + 1);
        // The notice does not take the focus from the value window.
        QVERIFY(doArea->valueAreaHasFocus());
        // A new edit does not start.
        WP_CommentIfCreated()->hide();
        type(doArea, "5");
        QVERIFY(!doArea->editing());
        QVERIFY(noticeShows(ZebEditor610_USB_WP_Comment::refusedMessage()));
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
        QVERIFY(noticeShows(ZebEditor610_USB_WP_Comment::unconfirmedMessage()));
        QVERIFY(doArea->valueAreaHasFocus());
        // A confirmed write gives no notice.
        WP_CommentIfCreated()->hide();
        type(doArea, "5678");
        QVERIFY(!noticeShows(ZebEditor610_USB_WP_Comment::unconfirmedMessage()));
    }

    void unplugThenReplug()
    {
        g_bed->unplug(g_board);
        QVERIFY(tickUntil(State::Silent));
        // The look finds no board: the handle is closed and polling rests.
        m_base->lookForBoard();
        QCOMPARE(m_base->link().state(), State::Gone);
        QCOMPARE(USB_HANDLE, ZEB_INVALID_HANDLE);
        QCOMPARE(m_base->RUN_FLAG->text(), BASE::goneText());
        QVERIFY(m_base->LookTimer.isActive());
        // A tick makes no call at all (every call stores its result in API_RESULT).
        API_RESULT = -12345;
        m_base->Timer1_Timer();
        QCOMPARE(API_RESULT, -12345);
        m_base->lookForBoard();
        QCOMPARE(m_base->link().state(), State::Gone);
        // The Watch & Trend table and plot go grey with the rest.
        QCOMPARE(m_base->Watch().linkDown(), BASE::goneText());
        QCOMPARE(m_base->Watch().table()->palette().color(QPalette::Text), QColor(150, 150, 150));

        // Reset and Initialize are refused at once, without a question; a typed word
        // is refused in the lamp's words.
        for (QPushButton* button : {m_base->Reset_SW, m_base->MEM_CLR}) {
            if (WP_CommentIfCreated() != nullptr)
                WP_CommentIfCreated()->hide();
            ModalResponder asked({clickButton(QStringLiteral("No"))});
            button->click();
            QCOMPARE(asked.handled(), 0);
            QVERIFY(noticeShows(ZebEditor610_USB_WP_Comment::noBoardMessage()));
        }
        ValueWindow* doArea = m_base->area(BASE::Area::Do);
        focusOn(doArea);
        type(doArea, "1");
        QVERIFY(noticeShows(ZebEditor610_USB_WP_Comment::goneMessage()));
        WP_CommentIfCreated()->hide();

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
        QCOMPARE(m_base->Watch().linkDown(), QString());
        // Its memory is not what was shown before the loss: a notice, not a question,
        // and polling goes on.
        QVERIFY(m_base->replugDifferences() >= 2);
        QVERIFY(noticeShows(ZebEditor610_USB_WP_Comment::changedMessage(static_cast<qsizetype>(m_base->replugDifferences()))));
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        QVERIFY(!m_base->LookTimer.isActive());
        chip().write_word(0x580, 0x0000);
        m_base->Timer1_Timer();
    }

    // On a screen smaller than the layout the view scrolls so that the word under the
    // cursor is in sight, also after End, Page Down and typing.
    // On a screen too low for C1 to C7 in one column but wide enough for two, the
    // blocks stand in two columns: every word, the column head and the Pointing
    // Address line are in view without scrolling.
    void blocksUseTheWidth()
    {
        auto* c17 = qobject_cast<ZebEditor610_USB_MEMC17_ORG*>(m_base->area(BASE::Area::C1toC7));
        QMdiArea* area = m_base->clientArea();
        const QRect view = area->viewport()->rect();
        if (c17->BlockColumns != 2)
            QSKIP("C1 to C7 stands in one column on this screen");
        const QRect window(c17->mapTo(area->viewport(), QPoint(0, 0)), c17->frameGeometry().size());
        QVERIFY2(view.contains(window), "the whole C1 to C7 window is in view");
        QVERIFY(view.contains(QRect(c17->Label1->mapTo(area->viewport(), QPoint(0, 0)), c17->Label1->size())));
        focusOn(c17);
        // Block 5 starts the second column, beside block 1.
        QCOMPARE(c17->cellOrigin(256).y(), c17->cellOrigin(0).y());
        QVERIFY(c17->cellOrigin(256).x() > c17->cellOrigin(7).x() + 5 * 90);
        for (int i : {0, 255, 256, 447}) {
            QVERIFY(view.contains(wordInView(c17, i, area)));
            // A press on a word selects that word.
            const QPointF at = c17->cellOrigin(i);
            QTest::mouseClick(c17->HexWin, Qt::LeftButton, {}, QPoint(zeb::px(at.x()) + 5, zeb::px(at.y()) + 5));
            QCOMPARE(c17->curPos(), i);
        }
        QTest::keyClick(c17->HexWin, Qt::Key_Home);
    }

    void viewFollowsTheCursor()
    {
        QMdiArea* area = m_base->clientArea();
        const QRect view = area->viewport()->rect();
        ValueWindow* c17 = m_base->area(BASE::Area::C1toC7);
        if (qobject_cast<ZebEditor610_USB_MEMC17_ORG*>(c17)->BlockColumns == 2)
            QSKIP("C1 to C7 fits this screen in two columns (the 1024x768 run scrolls)");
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
        // The plot shows the frozen capture as soon as it is taken.
        QCOMPARE(watch.plot()->viewEnd(), capture.end);
        QCOMPARE(capture.samples.back().words[watch.model().rows()[0].slot], std::uint16_t{0x0041});

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("capture.csv"));
        QCOMPARE(watch.exportCsv(path), QString());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Labels with their addresses; numbers a spreadsheet reads; seconds from the
        // capture's start; the trigger's sample marked.
        QCOMPARE(lines.first(), QStringLiteral("t_s,utc,mono_s,area,trigger,Do 00h (080h),SSR (582h)"));
        QCOMPARE(lines.size(), static_cast<int>(capture.samples.size()) + 1);
        const QRegularExpression line(
            QStringLiteral(R"(^(\d+\.\d{6}),\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z,\d+\.\d{6},,(1?),(\d+),(\d+)$)"));
        int events = 0;
        double last = -1;
        for (const QString& l : lines.mid(1)) {
            const QRegularExpressionMatch m = line.match(l);
            QVERIFY2(m.hasMatch(), qPrintable(l));
            QVERIFY(m.captured(1).toDouble() >= last);
            last = m.captured(1).toDouble();
            events += m.captured(2).isEmpty() ? 0 : 1;
        }
        QCOMPARE(events, 1);
        QVERIFY(last <= 0.2 + 1e-6);
        QVERIFY2(lines.last().endsWith(QStringLiteral(",65,0")), qPrintable(lines.last()));
        // The PNG carries a title, the span and a legend around the plot.
        QCOMPARE(watch.exportPng(dir.filePath(QStringLiteral("plot.png"))), QString());
        const QImage png(dir.filePath(QStringLiteral("plot.png")));
        QVERIFY(png.width() > watch.plot()->width());
        QVERIFY(png.height() > watch.plot()->height() + 40);
        watch.disarm();
        watch.hide();
    }

    // Trigger values typed in the format of the word's row; a wrong one is marked at
    // its field, not in the window's message line.
    void watchTriggerFieldsFollowTheRowFormat_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("condition");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("level");
        using C = watch::Trigger::Condition;
        QTest::newRow("hex 5555 is 5555h") << int(watch::Format::Hex) << int(C::EqualsMasked) << "5555" << true << 0x5555;
        QTest::newRow("hex zz") << int(watch::Format::Hex) << int(C::EqualsMasked) << "zz" << false << 0;
        QTest::newRow("signed -2") << int(watch::Format::Signed) << int(C::FallsBelow) << "-2" << true << -2;
        QTest::newRow("signed FFFF") << int(watch::Format::Signed) << int(C::FallsBelow) << "FFFF" << false << 0;
        QTest::newRow("unsigned 65535") << int(watch::Format::Unsigned) << int(C::RisesAbove) << "65535" << true << 65535;
        QTest::newRow("binary 1010") << int(watch::Format::Binary) << int(C::RisesAbove) << "1010" << true << 10;
    }
    void watchTriggerFieldsFollowTheRowFormat()
    {
        QFETCH(int, format);
        QFETCH(int, condition);
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(int, level);
        WatchWindow& watch = m_base->Watch();
        watch.addWord(0x100);
        const std::size_t row = *watch.model().rowOf(0x100);
        auto* formatBox = qobject_cast<QComboBox*>(watch.table()->cellWidget(int(row), 3));
        QVERIFY(formatBox != nullptr);
        formatBox->setCurrentIndex(format);
        watch.triggerWord()->setCurrentIndex(watch.triggerWord()->findData(0x100));
        watch.condition()->setCurrentIndex(condition);
        QCOMPARE(watch.levelFormat()->text(),
                 QStringLiteral("(%1)").arg(QString::fromStdString(watch::formatHint(watch::Format(format)))));
        watch.levelField()->setText(text);
        watch.maskField()->setText(QStringLiteral("FFFF"));
        const auto t = watch.triggerFromControls(true);
        QCOMPARE(t.has_value(), ok);
        QCOMPARE(watch.levelField()->property("error").toString().isEmpty(), ok);
        QVERIFY(watch.message()->text().isEmpty());
        if (ok) {
            QCOMPARE(t->level, level);
            QCOMPARE(int(t->pattern), level & 0xFFFF);
        }
        // A bad mask is marked at the mask.
        watch.condition()->setCurrentIndex(int(watch::Trigger::Condition::EqualsMasked));
        watch.levelField()->setText(QString::fromStdString(watch::valueText(1, watch::Format(format))));
        watch.maskField()->setText(QStringLiteral("1FFFF"));
        QVERIFY(!watch.triggerFromControls(true));
        QVERIFY(!watch.maskField()->property("error").toString().isEmpty());
        QVERIFY(watch.levelField()->property("error").toString().isEmpty());
    }

    // The window fits the screen, keeps its width whatever the cursor reads out, and
    // gives each trace a lane of its own unless the axis is shared.
    void watchWindowFitsAndLanes()
    {
        WatchWindow& watch = m_base->Watch();
        watch.show();
        QVERIFY(QTest::qWaitForWindowExposed(&watch));
        const QRect available = watch.screen()->availableGeometry();
        QVERIFY2(available.contains(watch.frameGeometry()), "the Watch window opens within the free area");
        for (std::uint16_t a = 0x100; a < 0x100 + 2 * watch::kMaxRows; a += 2)
            watch.addWord(a);
        for (int i = 0; i < 5; ++i)
            m_base->Timer1_Timer();
        QApplication::processEvents();
        const int width = watch.width();
        const QRect box = watch.plot()->readoutBox();
        QTest::mouseClick(watch.plot(), Qt::LeftButton, {}, QPoint(watch.plot()->width() - 12, watch.plot()->height() - 30));
        QVERIFY(watch.plot()->cursorTime().has_value());
        QCOMPARE(watch.plot()->readoutLines().size(), int(watch::kMaxRows) + 1);
        QApplication::processEvents();
        QCOMPARE(watch.width(), width);
        QCOMPARE(watch.plot()->readoutBox(), box);
        QTest::mouseClick(watch.plot(), Qt::RightButton, {}, QPoint(10, 10));
        QVERIFY(!watch.plot()->cursorTime().has_value());

        const auto lanes = watch.plot()->lanes();
        QCOMPARE(lanes.size(), std::size_t{watch::kMaxRows});
        for (std::size_t i = 1; i < lanes.size(); ++i)
            QVERIFY(lanes[i].rect.top() > lanes[i - 1].rect.bottom());
        watch.sharedAxis()->setChecked(true);
        for (const TrendPlot::Lane& l : watch.plot()->lanes())
            QCOMPARE(l.rect, watch.plot()->lanes().front().rect);
        watch.sharedAxis()->setChecked(false);

        // Zoom and pan over the ring: a view in the past holds still, and no view
        // reaches before the oldest sample.
        for (int i = 0; i < 40; ++i) {
            m_base->Timer1_Timer();
            QTest::qWait(50);
        }
        const double oldest = watch.model().ring().at(0).time;
        watch.setView(oldest + 1.2, 1.5);
        QVERIFY(watch.paused());
        QCOMPARE(watch.spanSeconds(), 1.5);
        QCOMPARE(watch.plot()->viewEnd(), oldest + 1.5);
        const double now = WatchWindow::monotonicNow();
        watch.setView(now + 100, 3600 * 5);
        QVERIFY(!watch.paused());
        QVERIFY(watch.spanSeconds() >= 3600);

        // The list keeps the trigger settings; loading sets the controls again.
        watch.triggerWord()->setCurrentIndex(watch.triggerWord()->findData(0x102));
        watch.condition()->setCurrentIndex(int(watch::Trigger::Condition::EqualsMasked));
        watch.levelField()->setText(QStringLiteral("00F0"));
        watch.maskField()->setText(QStringLiteral("0FF0"));
        QTemporaryDir dir;
        const QString path = WatchWindow::withExtension(dir.filePath(QStringLiteral("list")), QStringLiteral("zebwatch"));
        QCOMPARE(path, dir.filePath(QStringLiteral("list.zebwatch")));
        QCOMPARE(watch.saveList(path), QString());
        watch.condition()->setCurrentIndex(int(watch::Trigger::Condition::Changes));
        watch.maskField()->setText(QStringLiteral("FFFF"));
        QCOMPARE(watch.loadList(path), QString());
        QCOMPARE(watch.triggerWord()->currentData().toUInt(), 0x102u);
        QCOMPARE(watch.condition()->currentIndex(), int(watch::Trigger::Condition::EqualsMasked));
        QCOMPARE(watch.levelField()->text(), QStringLiteral("00F0"));
        QCOMPARE(watch.maskField()->text(), QStringLiteral("0FF0"));
        while (!watch.model().rows().empty())
            watch.model().remove(0);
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
