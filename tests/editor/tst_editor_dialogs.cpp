// The message dialog, the opening screen, the write-protect comment and the register
// hint window.
#include "EditorTestSupport.h"
#include "EditorFonts.h"
#include "EditorWindows.h"
#include "TabControl.h"
#include "ZebEditor610_USB_Hint_ORG.h"
#include "ZebEditor610_USB_MsgBox.h"
#include "ZebEditor610_USB_Opning.h"
#include "ZebEditor610_USB_WP_Comment.h"

#include <QLabel>
#include <QMdiArea>
#include <QtTest>

using namespace ZEB_610_USB_ACCSES;
using zeb::px;

namespace {

// Number of pixels in a band of rows (logical pixels) clearly darker than the background.
int darkPixels(const QImage& image, int top, int bottom)
{
    // The bounds are in logical pixels and are scaled to image rows by the device pixel ratio,
    // then clamped to the image height.
    const double ratio = image.devicePixelRatio();
    top = static_cast<int>(top * ratio);
    bottom = static_cast<int>(bottom * ratio);
    int dark = 0;
    for (int y = std::max(0, top); y < std::min(image.height(), bottom); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 96)
                ++dark;
    return dark;
}

// The window is centred across the screen. Its top sits at 1/divisor of the spare height: 2
// centres it vertically, while 2.5 puts it at 40 % and so above the middle. Sizes are in twips and
// converted with px.
QPoint screenTopLeftTwips(double width, double height, double verticalDivisor)
{
    const QSizeF screen = zeb::screenTwips();
    return QPoint(px((screen.width() - width) / 2.0), px((screen.height() - height) / verticalDivisor));
}

} // namespace

class EditorDialogsTest : public QObject {
    Q_OBJECT

private slots:
    // Code under test that ends the process now throws ProcessEnded to the test instead. Fonts are
    // installed before any dialog measures text.
    void initTestCase()
    {
        zeb::setProcessEndHook(&throwProcessEnded);
        BASE_FONTS();
    }

    void cleanupTestCase()
    {
        releaseEditorWindows();
    }

    void msgLayout_data()
    {
        // Expected layout for the given line widths in twips: width = max(4400, round(wider line +
        // 600)), so 5000 gives 5600 and 4000.5 gives 4601. Height is 2200 for one line and 2500
        // for two, and the button top is 800 or 1100.
        QTest::addColumn<double>("line1");
        QTest::addColumn<double>("line2");
        QTest::addColumn<bool>("twoLines");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("top");
        QTest::addColumn<double>("yesLeft");
        QTest::addColumn<double>("noLeft");
        // Yes sits at 345 + (width - 4400) / 2 and No 2255 to its right: width 5600 gives 945 and
        // 3200, width 4601 gives 445.5 and 2700.5.
        QTest::newRow("short line") << 900.0 << 0.0 << false << 4400 << 2200 << 800 << 345.0 << 2600.0;
        QTest::newRow("3800 wide") << 3800.0 << 0.0 << false << 4400 << 2200 << 800 << 345.0 << 2600.0;
        QTest::newRow("5000 wide") << 5000.0 << 0.0 << false << 5600 << 2200 << 800 << 945.0 << 3200.0;
        QTest::newRow("nearest twip") << 4000.5 << 0.0 << false << 4601 << 2200 << 800 << 445.5 << 2700.5;
        QTest::newRow("second line wider") << 2000.0 << 5000.0 << true << 5600 << 2500 << 1100 << 945.0 << 3200.0;
        QTest::newRow("first line wider") << 6000.0 << 5000.0 << true << 6600 << 2500 << 1100 << 1445.0 << 3700.0;
        QTest::newRow("two short lines") << 100.0 << 200.0 << true << 4400 << 2500 << 1100 << 345.0 << 2600.0;
    }
    void msgLayout()
    {
        QFETCH(double, line1);
        QFETCH(double, line2);
        QFETCH(bool, twoLines);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, top);
        QFETCH(double, yesLeft);
        QFETCH(double, noLeft);
        const auto layout = ZebEditor610_USB_MsgBox::layoutFor(line1, line2, twoLines);
        QCOMPARE(layout.width, width);
        QCOMPARE(layout.height, height);
        QCOMPARE(layout.buttonTop, top);
        QCOMPARE(layout.yesLeft, yesLeft);
        QCOMPARE(layout.noLeft, noLeft);
        // OK, 1455 twips wide, is centred: width 4400 gives 1472.5.
        QCOMPARE(layout.okLeft, (width - 1455) / 2.0);
    }

    void msgDispAsksAndKeepsTheAnswer_data()
    {
        QTest::addColumn<QString>("line2");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("answer");
        QTest::newRow("one line, Yes") << QString() << "Yes" << true;
        QTest::newRow("one line, No") << QString() << "No" << false;
        QTest::newRow("two lines, Yes")
            << QStringLiteral(" (TQ610のレジスタとメモリを初期化します) ") << "Yes" << true;
        QTest::newRow("two lines, No")
            << QStringLiteral("（現在稼動中である場合は、ネットワークが停止します）") << "No" << false;
    }
    // MSG_ANSWER starts as the opposite of the expected answer, so the final check shows that the
    // click set it. The responder's step runs inside MsgDisp's modal wait.
    void msgDispAsksAndKeepsTheAnswer()
    {
        QFETCH(QString, line2);
        QFETCH(QString, button);
        QFETCH(bool, answer);
        MSG_TITLE = QStringLiteral(" 選択してください ");
        MSG_LINE1 = QStringLiteral("　アプリケーションの初期化を行いますか？　");
        MSG_LINE2 = line2;
        MSG_ANSWER = !answer;
        auto& box = MsgBox();

        ModalResponder responder({[&](QWidget* w) {
            QCOMPARE(w, static_cast<QWidget*>(&box));
            const auto layout = box.lastLayout();
            const double w1 = box.TextWidth(MSG_LINE1);
            const double w2 = line2.isEmpty() ? 0.0 : box.TextWidth(line2);
            // The same width rule as msgLayout, applied to the measured text of the real lines.
            QCOMPARE(layout.width, std::max(4400, int(std::lround(std::max(w1, w2) + 600))));
            QCOMPARE(layout.height, line2.isEmpty() ? 2200 : 2500);
            QCOMPARE(w->windowTitle(), MSG_TITLE);
            QCOMPARE(w->size(), QSize(px(layout.width), px(layout.height)));
            QCOMPARE(w->pos(), screenTopLeftTwips(layout.width, layout.height, 2.0));
            QVERIFY(box.Yes->isVisible());
            QVERIFY(box.No->isVisible());
            QVERIFY(!box.OkSw->isVisible());
            // The buttons are 1455 by 735 twips, placed as the layout says.
            QCOMPARE(box.Yes->geometry(), QRect(px(layout.yesLeft), px(layout.buttonTop), px(1455), px(735)));
            QCOMPARE(box.No->pos(), QPoint(px(layout.noLeft), px(layout.buttonTop)));
            // Line 1 at top 200, line 2 at top 600 only when there is one.
            const QImage shot = w->grab().toImage();
            // The first text line is drawn between 200 and 600 twips, and the band from 600 to 800
            // has ink only when there is a second line.
            QVERIFY(darkPixels(shot, px(200), px(600)) > 50);
            const int secondLine = darkPixels(shot, px(600), px(800));
            QVERIFY(line2.isEmpty() ? secondLine == 0 : secondLine > 50);
            // Esc does not dismiss the question.
            QTest::keyClick(w, Qt::Key_Escape);
            QVERIFY(w->isVisible());
            // The buttons are found by their object names, "Yes" or "No".
            QTest::mouseClick(w->findChild<QPushButton*>(button), Qt::LeftButton);
        }});
        box.MsgDisp();

        QCOMPARE(responder.handled(), 1);
        QVERIFY(!box.isVisible());
        QCOMPARE(MSG_ANSWER, answer);
    }

    // No is the default of every question: Enter, with the focus where the dialog put
    // it, never answers Yes (the start-up question would clear a live rig).
    void msgDispEnterAnswersNo()
    {
        MSG_TITLE = QStringLiteral(" 選択してください ");
        MSG_LINE1 = QStringLiteral("　アプリケーションの初期化を行いますか？　");
        MSG_LINE2 = QStringLiteral(" (TQ610のレジスタとメモリを初期化します) ");
        // Starts true, so reading false afterwards proves that Enter answered No.
        MSG_ANSWER = true;
        auto& box = MsgBox();
        ModalResponder responder({[&](QWidget* w) {
            QVERIFY(box.No->isDefault());
            QVERIFY(!box.Yes->isDefault());
            QCOMPARE(w->focusWidget(), static_cast<QWidget*>(box.No));
            QTest::keyClick(w->focusWidget(), Qt::Key_Return);
        }});
        box.MsgDisp();
        QCOMPARE(responder.handled(), 1);
        QVERIFY(!box.isVisible());
        QCOMPARE(MSG_ANSWER, false);
        // The notice's OK is its default again.
        ModalResponder ok({[&](QWidget* w) {
            QVERIFY(box.OkSw->isDefault());
            QVERIFY(!box.No->isDefault());
            QTest::keyClick(w->focusWidget(), Qt::Key_Return);
        }});
        box.MsgDispOK();
        // MsgDispOK leaves MSG_ANSWER true, even though the question before it left it false.
        QCOMPARE(MSG_ANSWER, true);
    }

    void msgDispOkShowsOnlyTheOkButton()
    {
        MSG_TITLE = QStringLiteral("notice");
        MSG_LINE1 = QStringLiteral("one line");
        MSG_LINE2 = QStringLiteral("second line");
        MSG_ANSWER = false;
        auto& box = MsgBox();
        ModalResponder responder({[&](QWidget*) {
            QVERIFY(!box.Yes->isVisible());
            QVERIFY(!box.No->isVisible());
            QVERIFY(box.OkSw->isVisible());
            // A short notice keeps the 4400 width; with a second line given, the OK top is at
            // 1100, as in a two-line layout.
            QCOMPARE(box.OkSw->pos(), QPoint(px((4400 - 1455) / 2.0), px(1100)));
            QTest::mouseClick(box.OkSw, Qt::LeftButton);
        }});
        box.MsgDispOK();
        QCOMPARE(responder.handled(), 1);
        QVERIFY(MSG_ANSWER);
    }

    void openingScreenClosesOnItsTimerThenOnAClick()
    {
        auto& opening = Opning();
        // 688 by 294 pixels; the 7000 ms timer is idle until the screen is shown.
        QCOMPARE(opening.size(), QSize(688, 294));
        QVERIFY(!opening.Timer1.isActive());
        QCOMPARE(opening.Timer1.interval(), 7000);

        // First showing: placed above the middle, closed by the timer.
        QPoint placed;
        ModalResponder byTimer({[&](QWidget* w) {
            QVERIFY(opening.Timer1.isActive());
            QCOMPARE(opening.Timer1.interval(), 7000);
            placed = w->pos();
            QCOMPARE(placed, screenTopLeftTwips(10320, 4410, 2.5));
            // Restarted at 30 ms, so the timer still ends the showing without a seven-second wait.
            opening.Timer1.start(30); // let it run out soon
        }});
        opening.showModal();
        QCOMPARE(byTimer.handled(), 1);
        QVERIFY(!opening.isVisible());
        QVERIFY(!opening.Timer1.isActive());

        // Later showing, as the Version button does it: keeps its place, a click ends it.
        opening.Timer1.setInterval(5000);
        opening.Timer1.start();
        ModalResponder byClick({[&](QWidget* w) {
            QCOMPARE(w->pos(), placed);
            QCOMPARE(opening.Timer1.interval(), 5000);
            QVERIFY(opening.Timer1.isActive());
            QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(300, 100));
            QVERIFY(!w->isVisible()); // the click ended it, not the timer
        }});
        opening.showModal();
        QCOMPARE(byClick.handled(), 1);
        QVERIFY(!opening.isVisible());
        QVERIFY(!opening.Timer1.isActive());
    }

    // A minimised modal question would leave the editor waiting unseen: a minimise, as a
    // window manager asks it, is undone and the question can still be answered.
    void modalWindowsCannotBeMinimised()
    {
        MSG_TITLE = QStringLiteral(" ZEBeditor610J for ZEB-U610 ");
        MSG_LINE1 = QStringLiteral("　ＺＥＢｅｄｉｔｏｒ６１０Ｊを、終了しますか ？");
        MSG_LINE2 = QString();
        auto& box = MsgBox();
        bool restored = false;
        ModalResponder responder({[&](QWidget* w) {
            // QTRY_VERIFY keeps processing events until the dialog undoes the minimise, or the
            // wait times out.
            w->setWindowState(w->windowState() | Qt::WindowMinimized);
            QTRY_VERIFY(!w->isMinimized());
            restored = w->isVisible();
            QTest::mouseClick(box.No, Qt::LeftButton);
        }});
        box.MsgDisp();
        QVERIFY(restored);
        QCOMPARE(responder.handled(), 1);

        auto& opening = Opning();
        ModalResponder openingResponder({[&](QWidget* w) {
            w->setWindowState(w->windowState() | Qt::WindowMinimized);
            QTRY_VERIFY(!w->isMinimized());
            QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(300, 100));
        }});
        opening.Timer1.setInterval(5000);
        opening.Timer1.start();
        opening.showModal();
        QCOMPARE(openingResponder.handled(), 1);
    }

    void commentShowsBeepsAndRestartsItsPeriod()
    {
        auto& comment = WP_Comment();
        // Each DISPLAY adds one beep to the count.
        const auto beeps = zeb::beepCount();
        comment.DISPLAY();
        QCOMPARE(zeb::beepCount(), beeps + 1);
        QVERIFY(comment.isVisible());
        QVERIFY(comment.Timer1.isActive());
        QCOMPARE(comment.Timer1.interval(), 4000);
        // The width is the measured message width rounded to a twip; the height is 1250 twips, and
        // the window is centred on screen.
        const double width = std::round(comment.TextWidth(ZebEditor610_USB_WP_Comment::writeProtectMessage()));
        QCOMPARE(comment.size(), QSize(px(width), px(1250)));
        QCOMPARE(comment.pos(), screenTopLeftTwips(width, 1250, 2.0));
        QCOMPARE(comment.windowTitle(), QStringLiteral("　ライトプロテクト　コメント"));

        // After 1.5 s about 2.5 s remain, and a fresh DISPLAY brings this back near 4 s. Demanding
        // a gain above 800 ms allows for a coarse timer.
        QTest::qWait(1500);
        const int before = comment.Timer1.remainingTime();
        comment.DISPLAY();
        QCOMPARE(zeb::beepCount(), beeps + 2);
        QVERIFY(comment.isVisible());
        // The four seconds began again (a coarse timer may move by 5 %).
        const int after = comment.Timer1.remainingTime();
        QVERIFY2(after - before > 800, qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(after)));

        // The message stays drawn on the second line, the first and third are empty.
        const int line = px(comment.TextHeight());
        const QImage shot = comment.grab().toImage();
        QCOMPARE(darkPixels(shot, 0, line), 0);
        QVERIFY(darkPixels(shot, line, 2 * line) > 100);
        QCOMPARE(darkPixels(shot, 2 * line, 3 * line), 0);

        // It hides itself when the period ends, and on a click.
        comment.Timer1.start(30);
        QTRY_VERIFY(!comment.isVisible());
        QVERIFY(!comment.Timer1.isActive());
        comment.DISPLAY();
        QTest::mouseClick(&comment, Qt::LeftButton);
        QVERIFY(!comment.isVisible());
        QVERIFY(!comment.Timer1.isActive());
    }

    void hintWindowHasNinePicturePages()
    {
        QMdiArea area;
        area.resize(1000, 900);
        // Position is given in twips: top 5700, left 2330.
        auto* hint = new ZebEditor610_USB_Hint_ORG(&area);
        hint->setTop(5700);
        hint->setLeft(2330);
        hint->showForm();
        area.show();

        QCOMPARE(hint->windowTitle(), QStringLiteral("Register Hint"));
        QCOMPARE(hint->client()->size(), QSize(429, 467));
        QCOMPARE(hint->pos(), QPoint(px(2330), px(5700)));
        // No title-bar buttons and no system menu; close() is refused and returns false, and the
        // window stays shown.
        QVERIFY(!(hint->windowFlags() & (Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint |
                                         Qt::WindowMinimizeButtonHint)));
        QVERIFY(hint->systemMenu() == nullptr);
        QCOMPARE(hint->minimumSize(), hint->maximumSize()); // no resizing
        QVERIFY(!hint->close());
        QVERIFY(hint->isVisible());

        TabControl* tabs = hint->tabHint;
        QCOMPARE(tabs->geometry(), QRect(0, 0, 429, 467));
        // The captions and the picture label names are paired by index, one pair per tab.
        const QStringList captions{"BCR", "SCR", "SSR / HPR", "INT0R", "INT1R", "C1CR / C2CR",
                                   "TQ610 Control", "TQ640/630 Action", "TQ620 Action"};
        const QStringList boxes{"BCR_PIC", "SRC_PIC", "SSR_PIC", "INT0R_PIC", "INT1R_PIC",
                                "C1CR_PIC", "TQ610C_PIC", "TQ630C_PIC", "TQ620C_PIC"};
        QCOMPARE(tabs->count(), 9);
        for (int i = 0; i < tabs->count(); ++i) {
            QCOMPARE(tabs->tabText(i), captions[i]);
            auto* box = tabs->page(i)->findChild<QLabel*>(boxes[i]);
            QVERIFY2(box != nullptr, qPrintable(boxes[i]));
            tabs->setCurrentIndex(i);
            QCOMPARE(tabs->currentIndex(), i);
            // Each picture sits 900 twips below the tab bar's top and is 6105 twips square,
            // holding a 407 by 405 pixmap.
            QCOMPARE(QRect(box->mapTo(tabs, QPoint(0, 0)), box->size()), QRect(0, px(900), px(6105), px(6105)));
            QCOMPARE(box->pixmap().size(), QSize(407, 405));
            // Every tab stays visible inside the window, none on top of another.
            QVERIFY(tabs->rect().contains(tabs->tabRect(i)));
            // Every tab header lies fully inside the control and ends above the picture's top.
            QVERIFY(tabs->tabRect(i).bottom() < px(900));
        }

        // A click on a tab shows its page.
        tabs->setCurrentIndex(0);
        // Clicking the centre of tab 7's header must switch the page from tab 0's.
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(7).center());
        QCOMPARE(tabs->currentIndex(), 7);
        QVERIFY(tabs->page(7)->isVisible());
        QVERIFY(!tabs->page(0)->isVisible());
    }

private:
    static void BASE_FONTS()
    {
        // Loads the fonts from the program's folder, so that text widths are measured with them.
        zeb::installFonts(zeb::programFolder());
    }
};

QTEST_MAIN(EditorDialogsTest)
#include "tst_editor_dialogs.moc"
