/*
 * A widget that keeps its drawing in an offscreen image: Cls, Print and Box draw into m_image and
 * mark only the changed area for repaint, and paintEvent just copies the image out. ensureImage
 * keeps the image at the widget's size in device pixels and is called before each use. Positions
 * come in twips and are divided by zeb::kTwipsPerPixel. A Batch lets many Print calls share one
 * painter: the outermost Batch creates it and destroys it, and Print falls back to its own painter
 * when none is open.
 */
#include "RetainedSurface.h"

#include "EditorSupport.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

#include <cmath>

RetainedSurface::RetainedSurface(QWidget* parent) : QWidget(parent)
{
    // paintEvent copies the image over the whole widget, so Qt does not clear the background
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void RetainedSurface::setBackColor(std::uint32_t bgr)
{
    // The new colour reaches only later fills, in Cls and in newly grown areas; what is already
    // drawn keeps its colours.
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
    // The wanted size is the widget size in device pixels: a 200 x 100 widget at ratio 2 wants 400
    // x 200.
    const qreal ratio = devicePixelRatioF();
    const QSize wanted = size() * ratio;
    if (m_image.size() == wanted && m_image.devicePixelRatio() == ratio)
        return;
    // At least 1 x 1, so a zero-size widget still gets a non-null image; the old picture is copied
    // to the top left, so growing keeps all drawing and shrinking crops it.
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

RetainedSurface::Batch::Batch(RetainedSurface& surface) : m_surface(surface)
{
    // A Batch made while another is alive does not own the painter and leaves it alone; only the
    // outermost one creates it and, when destroyed, ends it.
    if (m_surface.m_batchPainter)
        return;
    m_owner = true;
    m_surface.ensureImage();
    m_surface.m_batchPainter = std::make_unique<QPainter>(&m_surface.m_image);
    m_surface.m_batchPainter->setFont(m_surface.font());
}

RetainedSurface::Batch::~Batch()
{
    if (m_owner)
        m_surface.m_batchPainter.reset();
}

void RetainedSurface::Print(const QString& text, bool lineBreak)
{
    if (!text.isEmpty()) {
        // Without a batch, each call opens and closes its own painter on the image.
        std::unique_ptr<QPainter> own;
        QPainter* painter = m_batchPainter.get();
        if (painter == nullptr) {
            ensureImage();
            own = std::make_unique<QPainter>(&m_image);
            own->setFont(font());
            painter = own.get();
        }
        // The pen is set on every call, because a shared batch painter may still hold the colour
        // of an earlier Print.
        painter->setPen(zeb::bgr(m_foreColor));
        const QFontMetricsF metrics(font());
        const QPointF topLeft(CurrentX / zeb::kTwipsPerPixel, CurrentY / zeb::kTwipsPerPixel);
        // drawText places the baseline, so the ascent is added to put the text's top at the
        // current position.
        painter->drawText(topLeft + QPointF(0, metrics.ascent()), text);
        // Only the text's cell needs to reach the screen again.
        update(QRectF(topLeft, QSizeF(metrics.horizontalAdvance(text), metrics.height())).toAlignedRect().adjusted(-1, -1, 1, 1));
    }
    // Empty text draws nothing but still moves the position: down one line with a break, and not
    // at all without one, since its width is zero.
    if (lineBreak) {
        CurrentX = 0.0;
        CurrentY += TextHeight();
    } else {
        CurrentX += TextWidth(text);
    }
}

void RetainedSurface::Box(double x1, double y1, double x2, double y2, std::uint32_t bgr)
{
    ensureImage();
    QPainter painter(&m_image);
    painter.setPen(QPen(zeb::bgr(bgr), 0));
    const QRectF box(QPointF(x1, y1) / zeb::kTwipsPerPixel, QPointF(x2, y2) / zeb::kTwipsPerPixel);
    // The corners are rounded to pixels, and a QRect built from two points includes both, so
    // corners 10 and 20 give width 11; drawing width 10 then puts the 1-pixel cosmetic outline on
    // both x 10 and x 20.
    const QRect pixels(QPoint(static_cast<int>(std::lround(box.left())), static_cast<int>(std::lround(box.top()))),
                       QPoint(static_cast<int>(std::lround(box.right())), static_cast<int>(std::lround(box.bottom()))));
    // Both corners belong to the outline.
    painter.drawRect(QRectF(pixels.left(), pixels.top(), pixels.width() - 1, pixels.height() - 1));
    update(pixels);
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
    // Only the region Qt asks for is copied from the image.
    painter.setClipRegion(event->region());
    painter.drawImage(QPoint(0, 0), m_image);
}

void RetainedSurface::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    ensureImage();
}
