#include "ZebEditor610_USB_BASE.h"

#include "EditorSupport.h"
#include "EditorWindows.h"
#include "TabControl.h"
#include "ZEB_610_USB_ACCSES.h"
#include "ZebEditor610_USB_Hint_ORG.h"
#include "ZebEditor610_USB_MsgBox.h"
#include "ZebEditor610_USB_Opning.h"
#include "ZebEditor610_USB_WP_Comment.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QMdiArea>
#include <QScreen>

using namespace ZEB_610_USB_ACCSES;

namespace {
constexpr double kMainSwAreaHeight = 525;
} // namespace

ZebEditor610_USB_BASE::ZebEditor610_USB_BASE(QWidget* parent)
    : QMainWindow(parent), m_mainSwArea(new QWidget), m_clientArea(new QMdiArea)
{
    setWindowTitle(QStringLiteral(" ZEBeditor610J for ZEB-U610"));
    setWindowIcon(QIcon(QStringLiteral(":/pictures/ZEBeditor610J.png")));

    m_clientArea->setBackground(Qt::black);
    m_clientArea->setFrameShape(QFrame::NoFrame);
    m_clientArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_clientArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(m_clientArea);

    // The black bar across the top holds the monitor panel and the buttons.
    m_mainSwArea->setObjectName(QStringLiteral("MainSwArea"));
    m_mainSwArea->setAutoFillBackground(true);
    QPalette palette = m_mainSwArea->palette();
    palette.setColor(QPalette::Window, Qt::black);
    m_mainSwArea->setPalette(palette);
    m_mainSwArea->setFixedHeight(zeb::px(kMainSwAreaHeight));
    setMenuWidget(m_mainSwArea);
}

void ZebEditor610_USB_BASE::Form_Load()
{
    BACK_COLOR = kBackColor;
    TEXT_COLOR = kTextColor;
    ALERT_COLOR = kAlertColor;
    CHAR_W = kCharW;
    LINE_H = kLineH;

    FONT_INSTALL(zeb::programFolder());
    // Application fonts are private to this process: there is no system-wide font
    // list to change and no other program to tell about it.

    placeWindow();

    Opning().showModal();

    USB_OPEN();

    MSG_TITLE = QStringLiteral(" 選択してください ");
    MSG_LINE1 = QStringLiteral("　アプリケーションの初期化を行いますか？　");
    MSG_LINE2 = QStringLiteral(" (TQ610のレジスタとメモリを初期化します) ");
    MsgBox().MsgDisp();
    if (MSG_ANSWER) {
        REG_INIT();
        AREA_CLEAR();
    }

    createChildWindows();
}

void ZebEditor610_USB_BASE::FONT_INSTALL(const QString& folder)
{
    const QString fixPath = folder + QLatin1Char('/') + kFontFixFile;
    const int fixId = QFontDatabase::addApplicationFont(fixPath);
    if (fixId < 0) {
        zeb::showOkMessage(kProgramTitle, kFontMissing);
        zeb::endProcess(1);
    }
    s_fontIds[0] = fixId;

    const QString boldPath = folder + QLatin1Char('/') + kFontBoldFile;
    const int boldId = QFontDatabase::addApplicationFont(boldPath);
    if (boldId < 0) {
        zeb::showOkMessage(kProgramTitle, kFontMissing);
        QFontDatabase::removeApplicationFont(fixId);
        s_fontIds[0] = -1;
        zeb::endProcess(1);
    }
    s_fontIds[1] = boldId;
}

bool ZebEditor610_USB_BASE::fontsInstalled()
{
    return s_fontIds[0] >= 0 && s_fontIds[1] >= 0;
}

void ZebEditor610_USB_BASE::SYS_END(int exitCode)
{
    for (int& id : s_fontIds) {
        if (id >= 0)
            QFontDatabase::removeApplicationFont(id);
        id = -1;
    }
    // Nothing to broadcast: the fonts were never visible outside this process.
    zeb::endProcess(exitCode);
}

QSizeF ZebEditor610_USB_BASE::requestedSize(double H, double W)
{
    if (H > 14999 && W > 14000)
        return QSizeF(13800, 14500);
    return QSizeF(W, H - 500);
}

ZebEditor610_USB_BASE::Placement ZebEditor610_USB_BASE::placementFor(double H, double W, QSizeF taken)
{
    if (H > 14999 && W > 14000)
        return Placement{taken.width(), taken.height(), (H - taken.height()) / 2, (W - taken.width()) / 2};
    return Placement{taken.width(), taken.height(), 0, 0};
}

void ZebEditor610_USB_BASE::placeWindow()
{
    const QSizeF screen = zeb::screenTwips();
    m_screenHeight = screen.height();
    m_screenWidth = screen.width();
    const QSizeF request = requestedSize(m_screenHeight, m_screenWidth);
    resize(zeb::px(request.width()), zeb::px(request.height()));
    const QSizeF taken(zeb::twipsOf(frameGeometry().width()), zeb::twipsOf(frameGeometry().height()));
    const Placement place = placementFor(m_screenHeight, m_screenWidth, taken);
    const QPoint origin = QGuiApplication::primaryScreen() != nullptr
                              ? QGuiApplication::primaryScreen()->geometry().topLeft()
                              : QPoint();
    move(origin + QPoint(zeb::px(place.left), zeb::px(place.top)));
}

void ZebEditor610_USB_BASE::createChildWindows()
{
    m_hint = new ZebEditor610_USB_Hint_ORG(m_clientArea);
    Hint_ORG = m_hint;
    m_hint->setTop(5700);
    m_hint->setLeft(2330);
    m_hint->showForm();
    m_hint->tabHint->setCurrentIndex(ZebEditor610_USB_Hint_ORG::BCR);
}

void ZebEditor610_USB_BASE::hideChildWindows()
{
    if (m_hint != nullptr)
        m_hint->hide();
}

void ZebEditor610_USB_BASE::Form_QueryUnload(bool& Cancel)
{
    zeb::Beep();
    MSG_TITLE = QStringLiteral(" ZEBeditor610J for ZEB-U610 ");
    MSG_LINE1 = QStringLiteral("　ＺＥＢｅｄｉｔｏｒ６１０Ｊを、終了しますか ？");
    MSG_LINE2 = QString();
    MsgBox().MsgDisp();
    if (!MSG_ANSWER) {
        Cancel = true;
        return;
    }

    hideChildWindows();

    if (auto* box = MsgBoxIfCreated(); box != nullptr && box->isVisible())
        box->hide();
    if (auto* opening = OpningIfCreated(); opening != nullptr && opening->isVisible())
        opening->hide();
    if (auto* comment = WP_CommentIfCreated(); comment != nullptr && comment->isVisible())
        comment->hide();

    hide();
    USB_CLOSE();
    SYS_END();
}

void ZebEditor610_USB_BASE::closeEvent(QCloseEvent* event)
{
    bool cancel = false;
    Form_QueryUnload(cancel);
    if (cancel)
        event->ignore();
    else
        event->accept();
}
