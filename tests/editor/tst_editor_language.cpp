// The language of the editor's texts: the choice from the environment, and the texts the
// running editor shows in each language (its own and those of Qt's file dialog).
#include "EditorLanguage.h"
#include "EditorTestSupport.h"
#include "EditorWindows.h"
#include "ValueWindow.h"
#include "WatchModel.h"
#include "WatchWindow.h"
#include "ZebEditor610_USB_BASE.h"

#include <QFileDialog>
#include <QLabel>
#include <QTranslator>
#include <QtTest>

#include <string>

using namespace ZEB_610_USB_ACCSES;
using zeb::Language;

class EditorLanguageTest : public QObject {
    Q_OBJECT

    // Where the LocaleVariables of a row point.
    std::string m_editorLang, m_lcAll, m_lcMessages, m_lang;

private slots:
    void initTestCase()
    {
        // This case and the start-up case below can both reach code that ends the process. The
        // hook turns that end into an exception.
        zeb::setProcessEndHook(&throwProcessEnded);
    }

    void cleanup()
    {
        // Back to the texts as written in the code.
        qDeleteAll(qApp->findChildren<QTranslator*>());
    }

    void choiceFromTheEnvironment_data()
    {
        // The columns stand for ZEB_EDITOR_LANG, LC_ALL, LC_MESSAGES and LANG, in that order.
        // Going by the rows below, the first one set decides the language.
        QTest::addColumn<QString>("editorLang");
        QTest::addColumn<QString>("lcAll");
        QTest::addColumn<QString>("lcMessages");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<bool>("english");
        // When nothing is set, or the locale is C, POSIX or C.UTF-8, the choice is Japanese.
        QTest::newRow("nothing set: C") << "" << "" << "" << "" << false;
        QTest::newRow("LANG=C") << "" << "" << "" << "C" << false;
        QTest::newRow("LANG=POSIX") << "" << "" << "" << "POSIX" << false;
        QTest::newRow("LANG=C.UTF-8") << "" << "" << "" << "C.UTF-8" << false;
        QTest::newRow("LANG=ja") << "" << "" << "" << "ja" << false;
        QTest::newRow("LANG=ja_JP.UTF-8") << "" << "" << "" << "ja_JP.UTF-8" << false;
        QTest::newRow("LANG=ja_JP.eucJP") << "" << "" << "" << "ja_JP.eucJP" << false;
        QTest::newRow("LANG=en_US.UTF-8") << "" << "" << "" << "en_US.UTF-8" << true;
        QTest::newRow("LANG=de_DE@euro") << "" << "" << "" << "de_DE@euro" << true;
        // Only the language code ja gives Japanese. jv_ID starts with j but gives English.
        QTest::newRow("LANG=jv_ID: not ja") << "" << "" << "" << "jv_ID.UTF-8" << true;
        QTest::newRow("LC_MESSAGES before LANG") << "" << "" << "en_GB.UTF-8" << "ja_JP.UTF-8" << true;
        QTest::newRow("LC_MESSAGES=C before LANG") << "" << "" << "C" << "fr_FR.UTF-8" << false;
        // LC_ALL set to ja_JP wins over en_US in both LC_MESSAGES and LANG, so the choice is
        // Japanese.
        QTest::newRow("LC_ALL before LC_MESSAGES") << "" << "ja_JP.UTF-8" << "en_US.UTF-8" << "en_US.UTF-8" << false;
        QTest::newRow("LC_ALL before LANG") << "" << "en_US.UTF-8" << "" << "ja_JP.UTF-8" << true;
        QTest::newRow("ZEB_EDITOR_LANG=en over LC_ALL") << "en" << "ja_JP.UTF-8" << "ja_JP.UTF-8" << "ja_JP.UTF-8" << true;
        QTest::newRow("ZEB_EDITOR_LANG=ja over LC_ALL") << "ja" << "en_US.UTF-8" << "" << "" << false;
        QTest::newRow("ZEB_EDITOR_LANG=ja over nothing") << "ja" << "" << "" << "" << false;
        QTest::newRow("ZEB_EDITOR_LANG=en over C") << "en" << "C" << "" << "" << true;
        // A ZEB_EDITOR_LANG that is neither en nor ja counts as unset. The locale variables then
        // decide, as this row and the next one show.
        QTest::newRow("ZEB_EDITOR_LANG=fr ignored") << "fr" << "" << "" << "ja_JP.UTF-8" << false;
        QTest::newRow("ZEB_EDITOR_LANG=fr ignored, en locale") << "fr" << "" << "" << "en_US.UTF-8" << true;
    }
    void choiceFromTheEnvironment()
    {
        QFETCH(QString, editorLang);
        QFETCH(QString, lcAll);
        QFETCH(QString, lcMessages);
        QFETCH(QString, lang);
        QFETCH(bool, english);
        // The strings are kept in members so that they still exist while chooseLanguage reads the
        // variables that point at them.
        m_editorLang = editorLang.toStdString();
        m_lcAll = lcAll.toStdString();
        m_lcMessages = lcMessages.toStdString();
        m_lang = lang.toStdString();
        const Language chosen = zeb::chooseLanguage({m_editorLang, m_lcAll, m_lcMessages, m_lang});
        QCOMPARE(chosen, english ? Language::English : Language::Japanese);
    }

    void environmentIsRead()
    {
        qputenv("ZEB_EDITOR_LANG", "en");
        qputenv("LC_ALL", "ja_JP.UTF-8");
        // Unlike the table above, this case sets the real process environment and reads it through
        // localeVariables.
        QCOMPARE(zeb::chooseLanguage(zeb::localeVariables()), Language::English);
        qputenv("ZEB_EDITOR_LANG", "ja");
        qputenv("LC_ALL", "en_US.UTF-8");
        QCOMPARE(zeb::chooseLanguage(zeb::localeVariables()), Language::Japanese);
        qunsetenv("ZEB_EDITOR_LANG");
        // With ZEB_EDITOR_LANG gone, LC_ALL=en_US.UTF-8 decides. LC_ALL comes before LC_MESSAGES
        // and LANG, so whatever the process had set for those does not change the result.
        QCOMPARE(zeb::chooseLanguage(zeb::localeVariables()), Language::English);
        // Both variables are now unset, so the cases that follow see the environment without them.
        qunsetenv("LC_ALL");
    }

    // The start-up question, the main window, a value window, the Watch & Trend window,
    // a model message and Qt's file dialog, each in the chosen language.
    void textsInTheChosenLanguage_data()
    {
        QTest::addColumn<bool>("english");
        QTest::addColumn<QStringList>("question"); // title, first line, second line
        // The order is the Watch button tooltip, the Do area tooltip, the Watch window title, the
        // pause button, the error for "zz" and the file dialog's name label.
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("Japanese")
            << false
            << QStringList{QStringLiteral(" 選択してください "), QStringLiteral("　アプリケーションの初期化を行いますか？　"),
                           QStringLiteral(" (TQ610のレジスタとメモリを初期化します) ")}
            << QStringList{QStringLiteral("ウォッチ＆トレンド"),
                           QStringLiteral(" ０～９，A～Ｆ，Enter, →↑←↓，Home, End, Del, Esc, BS, Page-UP, Page-Down "),
                           QStringLiteral(" ウォッチ＆トレンド "), QStringLiteral("一時停止"),
                           QStringLiteral("「zz」はアドレスでもレジスタ名でもありません。"), QStringLiteral("ファイル名(&N):")};
        QTest::newRow("English")
            << true
            << QStringList{QStringLiteral(" Please choose "), QStringLiteral("  Initialize the application?  "),
                           QStringLiteral(" (Clears the TQ610 registers and memory) ")}
            << QStringList{QStringLiteral("Watch & Trend"),
                           QStringLiteral(" 0-9, A-F, Enter, →↑←↓, Home, End, Del, Esc, BS, Page-Up, Page-Down "),
                           QStringLiteral(" Watch & Trend "), QStringLiteral("Pause"),
                           QStringLiteral("\"zz\" is neither an address nor a register name."),
                           QStringLiteral("File &name:")};
    }
    void textsInTheChosenLanguage()
    {
        QFETCH(bool, english);
        QFETCH(QStringList, question);
        QFETCH(QStringList, texts);
        // The language is installed before the editor is built, so the texts it sets up are
        // already translated.
        QVERIFY(zeb::installTranslations(*qApp, english ? Language::English : Language::Japanese));

        Recorder::install();
        QStringList asked;
        {
            ZebEditor610_USB_BASE base;
            ModalResponder responder({
                [](QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(340, 150)); },
                [&](QWidget* w) {
                    // The question is captured by reference while it is on view, then answered No
                    // so the chip is left as it is.
                    asked = QStringList{w->windowTitle(), MSG_LINE1, MSG_LINE2};
                    clickButton(QStringLiteral("No"))(w);
                },
            });
            base.Form_Load();
            QCOMPARE(responder.handled(), 2);
            // Both timers are stopped before the checks, so no tick runs while the texts are read.
            base.Timer1.stop();
            base.Timer2.stop();
            QCOMPARE(asked, question);

            QFileDialog dialog;
            // Only Qt's own widget dialog has a child label named fileNameLabel. A native dialog
            // would leave the lookup empty.
            dialog.setOption(QFileDialog::DontUseNativeDialog);
            const auto* fileName = dialog.findChild<QLabel*>(QStringLiteral("fileNameLabel"));
            QVERIFY(fileName != nullptr);

            const QStringList shown{base.Watch_SW->toolTip(),
                                    base.area(ZebEditor610_USB_BASE::Area::Do)->HexWin->toolTip(),
                                    base.Watch().windowTitle(),
                                    pauseText(base.Watch()),
                                    QString::fromStdString(watch::parseAddress("zz").error),
                                    fileName->text()};
            // All six texts are compared as one list, so a failure shows every text that differs.
            QCOMPARE(shown, texts);
        }
        // The windows are released only after base has gone out of scope at the closing brace.
        releaseEditorWindows();
    }

private:
    // The text of the Watch & Trend window's pause button (the one that can stay down).
    static QString pauseText(const WatchWindow& window)
    {
        // The first checkable button found is taken as the pause button. If none is found, the
        // empty string makes the comparison fail.
        for (const QPushButton* b : window.findChildren<QPushButton*>())
            if (b->isCheckable())
                return b->text();
        return {};
    }
};

QTEST_MAIN(EditorLanguageTest)
#include "tst_editor_language.moc"
