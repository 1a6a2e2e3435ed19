// Start-up and shut-down of the editor: the board connection and its failure texts, the
// binding of the wrapper, the fonts, the main window's placement rule and the confirmed
// close.
#include "EditorTestSupport.h"
#include "EditorFonts.h"
#include "EditorWindows.h"
#include "ZebEditor610_USB_BASE.h"
#include "ZebEditor610_USB_WP_Comment.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QTemporaryDir>
#include <QtTest>

using namespace ZEB_610_USB_ACCSES;
using BASE = ZebEditor610_USB_BASE;

namespace {

// Looks the family up by exact name in the application font database, so it reports whether a face
// loaded by zeb::installFonts is still registered after the editor has removed it.
bool familyLoaded(const QString& family)
{
    return QFontDatabase::families().contains(family);
}

// Runs `action` while `steps` answer the modal windows it opens; returns the exit code
// when the action ended the process, or -1000 when it returned.
int runEnding(const std::function<void()>& action, std::deque<ModalResponder::Step> steps, int* answered = nullptr)
{
    // The responder lives only for this call, so any modal window opened by `action` is answered
    // by `steps` in order, and a window opened after this returns is not handled.
    ModalResponder responder(std::move(steps));
    // -1000 stays only when `action` returns normally; the exit codes asserted elsewhere are 0 or
    // above, so the two cases cannot be confused.
    int code = -1000;
    try {
        action();
    } catch (const ProcessEnded& ended) {
        code = ended.exitCode;
    }
    // `answered` is optional, so a caller that does not care how many windows came up can pass
    // nothing.
    if (answered != nullptr)
        *answered = responder.handled();
    return code;
}

} // namespace

class EditorStartupTest : public QObject {
    Q_OBJECT

private slots:
    // The hook makes any call that would end the process throw ProcessEnded instead; runEnding
    // catches it, which lets one test run several end-of-program paths in turn.
    void initTestCase()
    {
        zeb::setProcessEndHook(&throwProcessEnded);
    }

    void init()
    {
        // Each test starts with a fresh recording binding, so Recorder::calls and functionsCalled
        // only hold what that test caused.
        Recorder::install();
        // Failing start-up paths and the confirmed close remove the fonts, so they are put back
        // here before the next test relies on them.
        if (!zeb::fontsInstalled())
            zeb::installFonts(zeb::programFolder());
    }

    void cleanupTestCase()
    {
        releaseEditorWindows();
        // With no argument, the default wrapper binding is restored so nothing bound by a test
        // outlives the run.
        UseWrapperLibrary();
    }

    void usbOpenChecksVersionCountAndOpen_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<int>("count");
        QTest::addColumn<qlonglong>("openResult");
        QTest::addColumn<QString>("text"); // empty: connected
        QTest::addColumn<QStringList>("functions");

        // When the version check fails, the count and open calls are never made; when no board is
        // counted, the open is skipped too.
        const QStringList all{"ZebGetVersion", "ZebCountDevice", "ZebOpenHandle"};
        const QStringList versionOnly{"ZebGetVersion"};
        QTest::newRow("0100h") << 0x0100 << 1 << 0x1234LL << QString() << all;
        QTest::newRow("01FFh") << 0x01FF << 1 << 0x1234LL << QString() << all;
        // Acceptance depends on the second-lowest hex digit being 1 (the same rule checked on the
        // real wrapper below): 0x1100 gives 0x11 & 0xF = 1, while 0x1000 gives 0 and -0x0100 gives
        // 15.
        QTest::newRow("1100h") << 0x1100 << 1 << 0x1234LL << QString() << all;
        QTest::newRow("00FFh") << 0x00FF << 1 << 0x1234LL << textVersion() << versionOnly;
        QTest::newRow("0200h") << 0x0200 << 1 << 0x1234LL << textVersion() << versionOnly;
        QTest::newRow("1000h") << 0x1000 << 1 << 0x1234LL << textVersion() << versionOnly;
        QTest::newRow("negative") << -0x0100 << 1 << 0x1234LL << textVersion() << versionOnly;
        QTest::newRow("no board") << 0x0100 << 0 << 0x1234LL << textNoBoard()
                                  << QStringList{"ZebGetVersion", "ZebCountDevice"};
        // A count of -1 is treated as a board being present, so the open still happens.
        QTest::newRow("five or more boards") << 0x0100 << -1 << 0x1234LL << QString() << all;
        QTest::newRow("open fails") << 0x0100 << 2 << -1LL << textOpenFailed() << all;
        // A handle of 0 counts as a valid open; only -1 is taken as failure.
        QTest::newRow("handle 0 is taken") << 0x0100 << 1 << 0LL << QString() << all;
        // A value above 32 bits must reach USB_HANDLE unchanged.
        QTest::newRow("64-bit handle") << 0x0100 << 1 << 0x7FFF'0000'1234'5678LL << QString() << all;
    }
    void usbOpenChecksVersionCountAndOpen()
    {
        QFETCH(int, version);
        QFETCH(int, count);
        QFETCH(qlonglong, openResult);
        QFETCH(QString, text);
        QFETCH(QStringList, functions);
        Recorder::version = version;
        Recorder::count = count;
        Recorder::openResult = static_cast<ZebHandle>(openResult);
        // The value 77 differs from every openResult, so the success check only passes if USB_OPEN
        // overwrote it.
        USB_HANDLE = 77;

        QString caption;
        QString shown;
        int answered = 0;
        const int code = runEnding(USB_OPEN, {answerMessageBox(&caption, &shown)}, &answered);

        QStringList called;
        for (const std::string& f : Recorder::functionsCalled())
            called << QString::fromStdString(f);
        QCOMPARE(called, functions);
        if (text.isEmpty()) {
            QCOMPARE(code, -1000);
            QCOMPARE(answered, 0);
            // On success the board stays open, no message is shown, and the fonts remain
            // installed.
            QCOMPARE(USB_HANDLE, static_cast<ZebHandle>(openResult));
            QCOMPARE(Recorder::callsOf("ZebOpenHandle").at(0).address, 0u); // board 0
            QVERIFY(zeb::fontsInstalled());
        } else {
            QVERIFY(code > 0);
            QCOMPARE(caption, QStringLiteral(" ご注意 "));
            QCOMPARE(shown, text);
            // Every failure text ends the program, and both font families are unregistered before
            // it ends.
            QVERIFY(!zeb::fontsInstalled());
            QVERIFY(!familyLoaded(zeb::kFixedFace));
            QVERIFY(!familyLoaded(zeb::kBoldFace));
        }
    }

    void wrapperThatCannotBeBoundEndsWithAMessage_data()
    {
        QTest::addColumn<QString>("library");
        QTest::addColumn<bool>("fromCurrentFolder");
        QTest::addColumn<QString>("mentions");
        QTest::newRow("no such library") << "libzeb_no_such_wrapper.so" << false << "libzeb_no_such_wrapper.so";
        QTest::newRow("function missing") << "libzeb_partial_wrapper.so" << false << "ZebOpenHandle";
        QTest::newRow("only in the current folder") << "libzeb_cwd_wrapper.so" << true << "libzeb_cwd_wrapper.so";
    }
    void wrapperThatCannotBeBoundEndsWithAMessage()
    {
        QFETCH(QString, library);
        QFETCH(bool, fromCurrentFolder);
        QFETCH(QString, mentions);
        QTemporaryDir folder;
        const QString previous = QDir::currentPath();
        if (fromCurrentFolder) {
            // The partial wrapper is copied under the row's name into a temporary folder, which
            // then becomes the current folder; the row still expects a failure message naming that
            // file.
            QVERIFY(QFile::copy(zeb::programFolder() + "/libzeb_partial_wrapper.so", folder.filePath(library)));
            QVERIFY(QDir::setCurrent(folder.path()));
        }
        UseWrapperLibrary(library.toLocal8Bit().constData());

        QString caption;
        QString shown;
        const int code = runEnding(USB_OPEN, {answerMessageBox(&caption, &shown)});
        // Both are restored before any assertion, because a failing QVERIFY returns at once and
        // would otherwise leave the current folder and the binding changed for later tests.
        QDir::setCurrent(previous);
        UseWrapperLibrary();

        QVERIFY(code > 0);
        QCOMPARE(caption, QStringLiteral(" ご注意 "));
        // The row's text is either the library file name or the missing function name, so each
        // failure can be told apart from its message alone.
        QVERIFY2(shown.contains(mentions), qPrintable(shown));
        QVERIFY(!zeb::fontsInstalled());
    }

    void wrapperBesideTheProgramReportsTheAcceptedVersion()
    {
        // This needs the real wrapper file, so it is skipped where the build did not place it
        // beside the tests.
        if (!QFile::exists(zeb::programFolder() + "/" + kWrapperFile))
            QSKIP("the wrapper is not built beside the tests");
        UseWrapperLibrary();
        const std::int32_t version = ZEB_610_USB_ACCSES::ZebGetVersion();
        // With 0x0100 this gives (0x01) & 0xF = 1, the same digit that USB_OPEN accepts.
        QCOMPARE((version >> 8) & 0xF, 1);
        QVERIFY(version >= 0x100);
    }

    void fontInstall_data()
    {
        QTest::addColumn<QStringList>("present"); // files copied into the folder
        QTest::addColumn<QStringList>("broken");  // files written with junk
        QTest::addColumn<bool>("ends");
        QTest::newRow("both present") << QStringList{"VELFIX.FON", "VELGO_B.FON"} << QStringList{} << false;
        QTest::newRow("none") << QStringList{} << QStringList{} << true;
        QTest::newRow("bold missing") << QStringList{"VELFIX.FON"} << QStringList{} << true;
        QTest::newRow("fixed missing") << QStringList{"VELGO_B.FON"} << QStringList{} << true;
        QTest::newRow("bold unusable") << QStringList{"VELFIX.FON"} << QStringList{"VELGO_B.FON"} << true;
    }
    void fontInstall()
    {
        QFETCH(QStringList, present);
        QFETCH(QStringList, broken);
        QFETCH(bool, ends);
        // SYS_END unloads the fonts and then ends the process; it is wrapped so the throw is
        // caught, and its exit code is not needed here.
        runEnding([] { BASE::SYS_END(); }, {});
        QVERIFY(!familyLoaded(zeb::kFixedFace));

        QTemporaryDir folder;
        for (const QString& name : present)
            QVERIFY(QFile::copy(zeb::programFolder() + "/" + name, folder.filePath(name)));
        for (const QString& name : broken) {
            QFile junk(folder.filePath(name));
            QVERIFY(junk.open(QIODevice::WriteOnly));
            // A file with the expected name but unusable content must fail like a missing one.
            junk.write("not a font");
        }
        QString caption;
        QString shown;
        // The folder is passed directly, so only the files copied or written above are candidates.
        const int code = runEnding([&] { zeb::installFonts(folder.path()); }, {answerMessageBox(&caption, &shown)});

        if (ends) {
            QVERIFY(code > 0);
            QCOMPARE(caption, zeb::kProgramTitle);
            // Any missing or unusable face gives the same text under the program title, and
            // neither face is left loaded, even the one that was present.
            QCOMPARE(shown, zeb::fontMissingText());
            QVERIFY(!familyLoaded(zeb::kFixedFace));
            QVERIFY(!familyLoaded(zeb::kBoldFace));
        } else {
            QCOMPARE(code, -1000);
            QVERIFY(familyLoaded(zeb::kFixedFace));
            QVERIFY(familyLoaded(zeb::kBoldFace));
        }
    }

    void fixedFaceHasTheSixByThirteenCell()
    {
        const QFontMetrics fixed(zeb::pixelFont(zeb::kFixedFace, 9.75, false));
        QCOMPARE(QFontInfo(zeb::pixelFont(zeb::kFixedFace, 9.75, false)).family(), zeb::kFixedFace);
        // The row text has 15 characters, so a monospaced 6-pixel advance gives 90.
        QCOMPARE(fixed.horizontalAdvance(QStringLiteral("0")), 6);
        QCOMPARE(fixed.horizontalAdvance(QStringLiteral("  Adr.  +0   +2")), 15 * 6);
        QCOMPARE(fixed.height(), 13);
        // twipsOf turns the pixel cell into the twip constants used for layout, so the 6 x 13 cell
        // must give exactly kCharW by kLineH.
        QCOMPARE(zeb::twipsOf(fixed.horizontalAdvance(QStringLiteral("W"))), double(kCharW));
        QCOMPARE(zeb::twipsOf(fixed.height()), double(kLineH));
        const QFontInfo bold(zeb::pixelFont(zeb::kBoldFace, 9.75, true));
        QCOMPARE(bold.family(), zeb::kBoldFace);
        QVERIFY(bold.bold());
    }

    void placementRule_data()
    {
        QTest::addColumn<double>("H");
        QTest::addColumn<double>("W");
        QTest::addColumn<QSizeF>("taken");   // empty: the window took what it was given
        QTest::addColumn<QRectF>("expected"); // left, top, width, height
        // Once H reaches 15000 and W goes above 14000, the window is centred: left (14001 - 13800)
        // / 2 = 100.5, top (15000 - 14500) / 2 = 250.
        QTest::newRow("15000 x 14001") << 15000.0 << 14001.0 << QSizeF() << QRectF(100.5, 250, 13800, 14500);
        // Below either limit the window sits at 0,0 with width W and height H - 500, so 14999
        // gives 14499 and 20000 gives 19500.
        QTest::newRow("14999 high") << 14999.0 << 20000.0 << QSizeF() << QRectF(0, 0, 20000, 14499);
        QTest::newRow("14000 wide") << 20000.0 << 14000.0 << QSizeF() << QRectF(0, 0, 14000, 19500);
        // 28800 by 18000 is 1920 by 1200 multiplied by 15; the centring gives left (28800 - 13800)
        // / 2 = 7500 and top (18000 - 14500) / 2 = 1750.
        QTest::newRow("1920 x 1200") << 18000.0 << 28800.0 << QSizeF() << QRectF(7500, 1750, 13800, 14500);
        // When the window takes a different size, centring uses that size: (28800 - 13000) / 2 =
        // 7900 and (18000 - 14000) / 2 = 2000.
        QTest::newRow("read back") << 18000.0 << 28800.0 << QSizeF(13000, 14000) << QRectF(7900, 2000, 13000, 14000);
        QTest::newRow("800 x 600") << 9000.0 << 12000.0 << QSizeF() << QRectF(0, 0, 12000, 8500);
    }
    void placementRule()
    {
        QFETCH(double, H);
        QFETCH(double, W);
        QFETCH(QSizeF, taken);
        QFETCH(QRectF, expected);
        const QSizeF requested = BASE::requestedSize(H, W);
        // placementFor takes the size the window actually has, which is the requested size unless
        // the row gives a taken one.
        const BASE::Placement place = BASE::placementFor(H, W, taken.isEmpty() ? requested : taken);
        if (taken.isEmpty())
            QCOMPARE(requested, expected.size());
        QCOMPARE(QRectF(place.left, place.top, place.width, place.height), expected);
    }

    void closingWithNoKeepsEverything()
    {
        BASE base;
        base.show();
        // A non-zero handle means a board is open, so a close that went ahead would have a handle
        // to release.
        USB_HANDLE = 0x4321;
        const auto beeps = zeb::beepCount();
        ModalResponder responder({[](QWidget* w) {
            QCOMPARE(w->windowTitle(), QStringLiteral(" ZEBeditor610J for ZEB-U610 "));
            QCOMPARE(MSG_LINE1, QStringLiteral("　ＺＥＢｅｄｉｔｏｒ６１０Ｊを、終了しますか ？"));
            QVERIFY(MSG_LINE2.isEmpty());
            // The responder checks the caption and both message lines before choosing No.
            QTest::mouseClick(w->findChild<QPushButton*>("No"), Qt::LeftButton);
        }});

        // close() returns false when the close was refused, meaning the window was not closed.
        QVERIFY(!base.close());

        QCOMPARE(responder.handled(), 1);
        // The question comes with one beep, and refusing leaves the board, the fonts and the
        // window as they were.
        QCOMPARE(zeb::beepCount(), beeps + 1);
        QVERIFY(base.isVisible());
        QVERIFY(Recorder::calls.empty());
        QVERIFY(zeb::fontsInstalled());
        QVERIFY(familyLoaded(zeb::kFixedFace));
    }

    void closingWithYesClosesTheBoardRemovesTheFontsAndEnds()
    {
        BASE base;
        base.show();
        USB_HANDLE = 0x4321;
        // The comment window is opened here so the test can show that ending the program hides it
        // too.
        WP_Comment().DISPLAY();
        QVERIFY(WP_Comment().isVisible());

        bool cancel = false;
        // Form_QueryUnload is called directly with a cancel flag; Yes must leave the flag false
        // and end the process with code 0.
        const int code = runEnding([&] { base.Form_QueryUnload(cancel); }, {clickButton("Yes")});

        QCOMPARE(code, 0);
        QVERIFY(!cancel);
        const auto closes = Recorder::callsOf("ZebCloseHandle");
        QCOMPARE(closes.size(), std::size_t{1});
        QCOMPARE(closes[0].handle, ZebHandle{0x4321});
        // Closing the handle is the only call made to the binding on the way out.
        QCOMPARE(Recorder::calls.size(), std::size_t{1});
        QVERIFY(!zeb::fontsInstalled());
        QVERIFY(!familyLoaded(zeb::kFixedFace));
        QVERIFY(!familyLoaded(zeb::kBoldFace));
        QVERIFY(!base.isVisible());
        QVERIFY(!WP_Comment().isVisible());
    }
};

QTEST_MAIN(EditorStartupTest)
#include "tst_editor_startup.moc"
