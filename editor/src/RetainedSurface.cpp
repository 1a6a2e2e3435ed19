#include "RetainedSurface.h"

#include "EditorSupport.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

RetainedSurface::RetainedSurface(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void RetainedSurface::setBackColor(std::uint32_t bgr)
{
    m_backColor = bgr;
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, zeb::bgr(bgr));
    setPalette(palette);
}

void RetainedSurface::setForeColor(std::uint32_t bgr)
{
    m_foreColor = bgr;
}

void RetainedSurface::ensureImage()
{
    const qreal ratio = devicePixelRatioF();
    const QSize wanted = size() * ratio;
    if (m_image.size() == wanted && m_image.devicePixelRatio() == ratio)
        return;
    QImage grown(wanted.expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    grown.setDevicePixelRatio(ratio);
    grown.fill(zeb::bgr(m_backColor));
    if (!m_image.isNull()) {
        QPainter painter(&grown);
        painter.drawImage(QPointF(0, 0), m_image);
    }
    m_image = std::move(grown);
}

void RetainedSurface::Cls()
{
    ensureImage();
    m_image.fill(zeb::bgr(m_backColor));
    CurrentX = 0.0;
    CurrentY = 0.0;
    update();
}

void RetainedSurface::Print(const QString& text, bool lineBreak)
{
    ensureImage();
    if (!text.isEmpty()) {
        QPainter painter(&m_image);
        painter.setFont(font());
        painter.setPen(zeb::bgr(m_foreColor));
        const QFontMetricsF metrics(font());
        const QPointF origin(CurrentX / zeb::kTwipsPerPixel, CurrentY / zeb::kTwipsPerPixel + metrics.ascent());
        painter.drawText(origin, text);
        update();
    }
    if (lineBreak) {
        CurrentX = 0.0;
        CurrentY += TextHeight();
    } else {
        CurrentX += TextWidth(text);
    }
}

double RetainedSurface::TextWidth(const QString& text) const
{
    return zeb::twipsOf(QFontMetricsF(font()).horizontalAdvance(text));
}

double RetainedSurface::TextHeight() const
{
    return zeb::twipsOf(QFontMetricsF(font()).height());
}

void RetainedSurface::paintEvent(QPaintEvent* event)
{
    ensureImage();
    QPainter painter(this);
    painter.setClipRegion(event->region());
    painter.drawImage(QPoint(0, 0), m_image);
}

void RetainedSurface::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    ensureImage();
}
