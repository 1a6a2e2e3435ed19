/*
 * Shows the write-protect notice as a yellow window that never takes focus. DISPLAY beeps and, on
 * first use only, sizes, centres and prints the message through Form_Load. It then restarts the
 * four-second timer and shows the window. The timer running out, or a click released inside the
 * window, hides it again. Close requests are ignored, so the window is only ever hidden.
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

const QString ZebEditor610_USB_WP_Comment::kMessage =
    QStringLiteral("　スキャン稼動中（ＲＵＮ中）は、ライトプロテクトです。　");

ZebEditor610_USB_WP_Comment::ZebEditor610_USB_WP_Comment(QWidget* parent)
    : RetainedSurface(parent)
{
    // A notice, not a dialog: it never takes the keyboard focus, so the window being
    // typed in keeps its cursor and its edit.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint |
                   Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(QStringLiteral("　ライトプロテクト　コメント"));
    setFont(zeb::gothicFont(11.25, true));
    setBackColor(kYellow);
    setForeColor(0x00000000);
    Timer1.setInterval(4000);
    connect(&Timer1, &QTimer::timeout, this, &ZebEditor610_USB_WP_Comment::Timer1_Timer);
}

void ZebEditor610_USB_WP_Comment::Form_Load()
{
    // The width is the message's text width in twips, rounded, and the height stays at 1250 twips.
    const double width = std::round(TextWidth(kMessage));
    setFixedSize(zeb::px(width), zeb::px(kHeight));
    zeb::centreOnScreen(this, QSizeF(width, kHeight));
    Cls();
    // The empty Prints put a blank line above and below the message.
    Print(QString());
    Print(kMessage);
    Print(QString());
    Timer1.start();
}

void ZebEditor610_USB_WP_Comment::DISPLAY()
{
    zeb::Beep();
    if (!m_loaded) {
        m_loaded = true;
        Form_Load();
    }
    // Each DISPLAY starts the full four seconds over, so a repeated refusal keeps the notice up
    // four seconds from the latest one.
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
    // Only a release inside the window counts as a click that hides the notice.
    if (rect().contains(event->position().toPoint()))
        Timer1_Timer();
}

void ZebEditor610_USB_WP_Comment::closeEvent(QCloseEvent* event)
{
    // Ignoring the close leaves the window, and its loaded text, in place for the next DISPLAY.
    event->ignore();
}
