/*
 * Shows a frameless, application-modal picture window that ends when its timer fires or when it is
 * clicked. showModal runs Form_Load only on the first call, centring the window and starting
 * Timer1; later calls only run exec, so the timer must already be running then. Timer1_Timer stops
 * the timer and hides the window, which ends exec, while close requests and Esc are ignored.
 */
#include "ZebEditor610_USB_Opning.h"

#include "EditorSupport.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {

constexpr std::uint32_t kBackground = 0x00C0FFFF;
constexpr double kWidth = 10320;
constexpr double kHeight = 4410;

} // namespace

ZebEditor610_USB_Opning::ZebEditor610_USB_Opning(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setWindowTitle(QStringLiteral("Openning"));
    setWindowModality(Qt::ApplicationModal);
    setFixedSize(zeb::px(kWidth), zeb::px(kHeight));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, zeb::bgr(kBackground));
    setPalette(palette);
    // paintEvent stretches this picture over the whole window.
    m_picture = QPixmap(QStringLiteral(":/pictures/OPENING.jpg"));
    setCursor(zeb::monochromeCursor(QStringLiteral(":/pictures/OPENING_POINTER.png")));

    // 7000 ms, but the timer is not started here; Form_Load or the caller starts it.
    Timer1.setInterval(7000);
    connect(&Timer1, &QTimer::timeout, this, &ZebEditor610_USB_Opning::Timer1_Timer);
}

void ZebEditor610_USB_Opning::showModal()
{
    // m_loaded makes the centring and the first timer start happen once per object.
    if (!m_loaded) {
        m_loaded = true;
        Form_Load();
    }
    exec();
}

void ZebEditor610_USB_Opning::Form_Load()
{
    // Somewhat above the middle of the screen.
    zeb::centreOnScreen(this, QSizeF(kWidth, kHeight), 2.5);
    Timer1.start();
}

void ZebEditor610_USB_Opning::Timer1_Timer()
{
    Timer1.stop();
    hide();
}

void ZebEditor610_USB_Opning::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawPixmap(rect(), m_picture);
}

void ZebEditor610_USB_Opning::mouseReleaseEvent(QMouseEvent* event)
{
    // Only a release inside the window counts, so a press dragged off it does nothing.
    if (rect().contains(event->position().toPoint()))
        Timer1_Timer();
}

void ZebEditor610_USB_Opning::closeEvent(QCloseEvent* event)
{
    event->ignore();
}

void ZebEditor610_USB_Opning::reject()
{
    // Esc does not close the screen: only its timer or a click does.
}

void ZebEditor610_USB_Opning::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    zeb::keepFromMinimising(this, event);
}
