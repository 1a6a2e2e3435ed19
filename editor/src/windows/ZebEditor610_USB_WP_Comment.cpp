/*
 * Shows a yellow notice window that never takes focus, sizes itself to its message and hides
 * itself again; the static functions supply the translatable captions and messages. DISPLAY and
 * NOTICE beep, set the caption, draw the message through present, restart the 4000 ms Timer1 and
 * show the window, and Timer1_Timer or a click inside hides it. present redraws only when the text
 * changes, so a repeated notice just restarts the timer. Close requests from the title bar are
 * ignored.
 */
#include "ZebEditor610_USB_WP_Comment.h"

#include "EditorSupport.h"

#include <QCloseEvent>
#include <QMouseEvent>

#include <cmath>

namespace {
constexpr std::uint32_t kYellow = 0x0000FFFF;
constexpr double kHeight = 1250;
} // namespace

QString ZebEditor610_USB_WP_Comment::writeProtectCaption()
{
    return tr("　ライトプロテクト　コメント");
}

QString ZebEditor610_USB_WP_Comment::writeProtectMessage()
{
    return tr("　スキャン稼動中（ＲＵＮ中）は、ライトプロテクトです。　");
}

QString ZebEditor610_USB_WP_Comment::linkCaption()
{
    return tr("　通信　コメント");
}

QString ZebEditor610_USB_WP_Comment::refusedMessage()
{
    return tr("　ボードが応答していないため、書き込みできません。　");
}

QString ZebEditor610_USB_WP_Comment::goneMessage()
{
    return tr("　ボードが接続されていないため、書き込みできません。　");
}

QString ZebEditor610_USB_WP_Comment::noBoardMessage()
{
    return tr("　ボードが接続されていないため、実行できません。　");
}

QString ZebEditor610_USB_WP_Comment::changedMessage(qsizetype words)
{
    // %n takes the plural form and number from the word count, narrowed to int.
    return tr("　再接続したボードのメモリが、切断前の表示と %n ワード異なります。　", nullptr, static_cast<int>(words));
}

QString ZebEditor610_USB_WP_Comment::unconfirmedMessage()
{
    return tr("　書き込みをボードが確認しませんでした。値は書き込まれていない可能性があります。　");
}

ZebEditor610_USB_WP_Comment::ZebEditor610_USB_WP_Comment(QWidget* parent)
    : RetainedSurface(parent)
{
    // A notice, not a dialog: it never takes the keyboard focus, so the window being
    // typed in keeps its cursor and its edit.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint |
                   Qt::WindowDoesNotAcceptFocus);
    // Together with WindowDoesNotAcceptFocus, show() leaves the active window active.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(writeProtectCaption());
    setFont(zeb::gothicFont(11.25, true));
    setBackColor(kYellow);
    setForeColor(0x00000000);
    Timer1.setInterval(4000);
    connect(&Timer1, &QTimer::timeout, this, &ZebEditor610_USB_WP_Comment::Timer1_Timer);
}

// First-time set-up, run by DISPLAY while no message has been presented yet.
void ZebEditor610_USB_WP_Comment::Form_Load()
{
    present(writeProtectMessage());
    Timer1.start();
}

void ZebEditor610_USB_WP_Comment::present(const QString& message)
{
    // m_message starts empty, so the first non-empty message always draws; an empty message while
    // none is shown returns here and leaves the window unsized.
    if (message == m_message)
        return;
    m_message = message;
    // The window is exactly as wide as the measured message, rounded to whole twips; the height is
    // fixed.
    const double width = std::round(TextWidth(message));
    setFixedSize(zeb::px(width), zeb::px(kHeight));
    zeb::centreOnScreen(this, QSizeF(width, kHeight));
    // Clears the retained surface, then prints a blank line, the message and another blank line.
    Cls();
    Print(QString());
    Print(message);
    Print(QString());
}

void ZebEditor610_USB_WP_Comment::DISPLAY()
{
    zeb::Beep();
    // After Form_Load the following steps repeat the same work; present then returns early because
    // the message is unchanged.
    if (m_message.isEmpty())
        Form_Load();
    setWindowTitle(writeProtectCaption());
    present(writeProtectMessage());
    // Timer1 is public, so its interval is set back to 4000 ms before each restart; start() also
    // restarts a running timer.
    Timer1.setInterval(4000);
    Timer1.start();
    show();
}

void ZebEditor610_USB_WP_Comment::NOTICE(const QString& caption, const QString& message)
{
    zeb::Beep();
    setWindowTitle(caption);
    present(message);
    Timer1.setInterval(4000);
    Timer1.start();
    show();
}

void ZebEditor610_USB_WP_Comment::Timer1_Timer()
{
    Timer1.stop();
    hide();
}

void ZebEditor610_USB_WP_Comment::mouseReleaseEvent(QMouseEvent* event)
{
    // Only a release inside the window hides it early.
    if (rect().contains(event->position().toPoint()))
        Timer1_Timer();
}

void ZebEditor610_USB_WP_Comment::closeEvent(QCloseEvent* event)
{
    event->ignore();
}
