// The editor's start-up and shut-down against an emulated board: run under zeb-sim-run,
// so the real wrapper and board library find the board by ordinary discovery. The modal
// windows are answered from a timer; screenshots of the opening screen, the start-up
// question and the main window are written into the build folder.
#include "EditorTestSupport.h"
#include "EditorFonts.h"
#include "EditorWindows.h"
#include "TabControl.h"
#include "ZebEditor610_USB_BASE.h"
#include "ZebEditor610_USB_Hint_ORG.h"
#include "ZebEditor610_USB_MsgBox.h"
#include "ZebEditor610_USB_Opning.h"

#include <QDir>
#include <QMdiArea>
#include <QtTest>

using namespace ZEB_610_USB_ACCSES;
namespace acc = ZEB_610_USB_ACCSES;
using BASE = ZebEditor610_USB_BASE;

namespace {

// ZEB_SCREENSHOT_DIR has to be defined when this file is compiled. Every shot is written into that
// folder, so the folder must exist before the test runs.
const QString kShotDir = QStringLiteral(ZEB_SCREENSHOT_DIR);

void saveShot(QWidget* w, const QString& name)
{
    // Each picture keeps the name the caller gives it, so a later run writes over the files from
    // the run before.
    const QString path = QDir(kShotDir).filePath(name);
    // QVERIFY2 inside a helper records the failure and leaves only saveShot. The test that called
    // it goes on, and the failure message is the path that could not be written.
    QVERIFY2(w->grab().save(path, "PNG"), qPrintable(path));
    qInfo("screenshot: %s", qPrintable(path));
}

// Reads a word from the board through the wrapper, fresh: address 0 reloads its cache.
std::int16_t boardWord(ZebHandle handle, std::int32_t address)
{
    std::int16_t word = 0;
    std::int16_t scratch = 0;
    // The word read from address 0 is thrown away. This read only makes the next read come from
    // the board.
    acc::ZebReadWord(handle, 0, scratch);
    acc::ZebReadWord(handle, address, word);
    return word;
}

// Opens board 0 for the test itself, writes the given words and closes it again.
bool writeOnBoard(const std::vector<std::pair<std::int32_t, std::int16_t>>& words)
{
    const ZebHandle handle = acc::ZebOpenHandle(0);
    // If board 0 cannot be opened, nothing is written. The false result makes the QVERIFY in the
    // caller fail before the editor starts.
    if (handle == ZEB_INVALID_HANDLE)
        return false;
    bool ok = true;
    for (const auto& [address, value] : words)
        ok = acc::ZebWriteWord(handle, address, value) == 1 && ok;
    acc::ZebCloseHandle(handle);
    return ok;
}

std::vector<std::pair<std::int32_t, std::int16_t>> readOnBoard(const std::vector<std::int32_t>& addresses)
{
    std::vector<std::pair<std::int32_t, std::int16_t>> out;
    const ZebHandle handle = acc::ZebOpenHandle(0);
    // If the board cannot be opened, the result is an empty list. An empty list never equals
    // kMarks, so the comparison that follows fails.
    if (handle == ZEB_INVALID_HANDLE)
        return out;
    for (std::int32_t a : addresses)
        out.emplace_back(a, boardWord(handle, a));
    acc::ZebCloseHandle(handle);
    return out;
}

// Known nonzero words, written before the editor starts. After Yes, 0x000, 0x100, 0x4FE and 0x57E
// must read 0, and 0x58E goes from 0x0700 to 0x0013. After No, all six must read back unchanged.
const std::vector<std::pair<std::int32_t, std::int16_t>> kMarks{
    {0x000, 0x1111}, {0x100, 0x1234}, {0x4FE, 0x4FE0}, {0x57E, 0x57E0}, {0x58E, 0x0700}, {0x586, 0x0042}};

} // namespace

class EditorEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Once the hook is set, an end of the process throws ProcessEnded. The test can then catch
        // it and read the exit code instead of stopping.
        zeb::setProcessEndHook(&throwProcessEnded);
        UseWrapperLibrary();
        // The test fails at once when no board is found, because every case below opens board 0.
        QVERIFY2(acc::ZebCountDevice() >= 1, "run this test under zeb-sim-run");
    }

    void cleanupTestCase()
    {
        releaseEditorWindows();
    }

    void startsOpensBoardZeroAndInitialisesOnYes()
    {
        QVERIFY(writeOnBoard(kMarks));

        BASE base;
        // The answers are used in order: the first goes to the opening screen and the second to
        // the start-up question. The check after Form_Load makes sure both were used.
        ModalResponder responder({
            [](QWidget* w) {
                QCOMPARE(w, static_cast<QWidget*>(&Opning()));
                QVERIFY(Opning().Timer1.isActive());
                saveShot(w, QStringLiteral("editor-opening.png"));
                // The question shows up only after this click on the opening screen.
                QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(340, 150));
            },
            [](QWidget* w) {
                QCOMPARE(w, static_cast<QWidget*>(&MsgBox()));
                QCOMPARE(w->windowTitle(), QStringLiteral(" 選択してください "));
                QCOMPARE(MSG_LINE1, QStringLiteral("　アプリケーションの初期化を行いますか？　"));
                QCOMPARE(MSG_LINE2, QStringLiteral(" (TQ610のレジスタとメモリを初期化します) "));
                // The board is open while the question is on view.
                QVERIFY(USB_HANDLE != ZEB_INVALID_HANDLE && USB_HANDLE != 0);
                saveShot(w, QStringLiteral("editor-question.png"));
                // Yes is what makes the editor write the register start values and clear the
                // memory, as checked below.
                QTest::mouseClick(MsgBox().Yes, Qt::LeftButton);
            },
        });
        // Form_Load blocks in each modal window until the responder answers it.
        base.Form_Load();
        QCOMPARE(responder.handled(), 2);
        QVERIFY(zeb::fontsInstalled());
        QCOMPARE(BACK_COLOR, 0x00FFFFF7u);
        QCOMPARE(CHAR_W, std::int16_t{90});
        QCOMPARE(LINE_H, std::int16_t{195});

        // The registers' start values and the cleared memory are on the board.
        for (const auto& [address, value] : std::vector<std::pair<std::int32_t, std::int16_t>>{
                 {0x580, 0x0000}, {0x58E, 0x0013}, {0x58A, 0x0001}, {0x58C, 0x0001},
                 {0x584, 0x0000}, {0x586, 0x00FF}, {0x588, 0x00FF},
                 {0x000, 0}, {0x100, 0}, {0x4FE, 0}, {0x57E, 0}})
            QCOMPARE(boardWord(USB_HANDLE, address), value);

        // Placed by the screen-size rule, with the hint window on its first page.
        const QSizeF screen = zeb::screenTwips();
        // The expected place is worked out with the same size and placement rules the editor uses,
        // in twips. zeb::px then turns it into pixels.
        const QSizeF size = BASE::requestedSize(screen.height(), screen.width());
        const BASE::Placement place = BASE::placementFor(screen.height(), screen.width(), size);
        QCOMPARE(base.frameGeometry(), QRect(zeb::px(place.left), zeb::px(place.top), zeb::px(size.width()),
                                             zeb::px(size.height())));
        base.show();
        QVERIFY(QTest::qWaitForWindowExposed(&base));
        QCOMPARE(base.windowTitle(), QStringLiteral(" ZEBeditor610J for ZEB-U610"));
        QCOMPARE(base.MainSwArea()->height(), zeb::px(525));
        QVERIFY(base.hintWindow() != nullptr && base.hintWindow()->isVisible());
        QCOMPARE(base.hintWindow()->tabHint->currentIndex(), 0);
        // The hint window sits at 2330 by 5700 twips, given in pixels.
        QCOMPARE(base.hintWindow()->pos(), QPoint(zeb::px(2330), zeb::px(5700)));
        saveShot(&base, QStringLiteral("editor-main.png"));

        // The confirmed close releases the board.
        bool cancel = false;
        int code = -1;
        {
            // The answer object lives only inside this block, so it stops answering before the
            // checks after the close.
            ModalResponder closer({clickButton(QStringLiteral("Yes"))});
            try {
                // A confirmed close ends the process through the hook. If it does not, code stays
                // at -1 and the check below fails.
                base.Form_QueryUnload(cancel);
            } catch (const ProcessEnded& ended) {
                code = ended.exitCode;
            }
        }
        QCOMPARE(code, 0);
        QVERIFY(!zeb::fontsInstalled());
        QVERIFY(!base.isVisible());
        QVERIFY(!base.hintWindow()->isVisible());
        // Opening board 0 again works only if the close has released the editor's handle.
        const ZebHandle again = acc::ZebOpenHandle(0);
        QVERIFY2(again != ZEB_INVALID_HANDLE, "board 0 is still held after the close");
        acc::ZebCloseHandle(again);
    }

    void answeringNoLeavesTheChipAlone()
    {
        QVERIFY(writeOnBoard(kMarks));

        BASE base;
        ModalResponder responder({
            [](QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(340, 150)); },
            clickButton(QStringLiteral("No")),
        });
        base.Form_Load();
        // This test does not look at the two windows, but it still needs both of them answered.
        QCOMPARE(responder.handled(), 2);
        QVERIFY(USB_HANDLE != ZEB_INVALID_HANDLE);
        // The editor's handle is closed first, because readOnBoard opens board 0 with a handle of
        // its own.
        USB_CLOSE();

        std::vector<std::int32_t> addresses;
        for (const auto& mark : kMarks)
            addresses.push_back(mark.first);
        // Pairs are compared in order, so the addresses are built in the same order as kMarks.
        QCOMPARE(readOnBoard(addresses), kMarks);
        try {
            // SYS_END ends the process through the hook. The exception is caught so the test can
            // go on to its end.
            BASE::SYS_END();
        } catch (const ProcessEnded&) {
        }
    }
};

QTEST_MAIN(EditorEndToEndTest)
#include "tst_editor_e2e.moc"
