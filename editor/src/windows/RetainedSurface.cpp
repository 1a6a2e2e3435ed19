/*
 * Draws into an offscreen QImage whose size is the widget's size times the device pixel ratio, and
 * paintEvent only copies that image to the screen. Print converts CurrentX and CurrentY from twips
 * to pixels, draws the text and marks just the text's cell for repaint. Inside a Batch, Print
 * reuses one painter and gathers the cells into one update. For an unsmoothed face on an RGB32
 * image at a whole-pixel position, Print copies cached glyph pixel lists into the image instead of
 * calling drawText. The glyph cache is emptied whenever the font or the pixel ratio changes.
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
    // Each repaint covers its whole region with the image, so Qt need not clear the background
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void RetainedSurface::setBackColor(std::uint32_t bgr)
{
    // The value is kept for filling the image on Cls and when it grows; the palette only affects
    // what Qt paints itself.
    m_backColor = bgr;
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, zeb::bgr(bgr));
    setPalette(palette);
}

void RetainedSurface::setForeColor(std::uint32_t bgr)
{
    // Read only when text is next drawn; nothing already in the image changes colour.
    m_foreColor = bgr;
}

void RetainedSurface::ensureImage()
{
    const qreal ratio = devicePixelRatioF();
    const QSize wanted = size() * ratio;
    // Nothing is done when size and ratio already match, so callers may call this before every
    // drawing.
    if (m_image.size() == wanted && m_image.devicePixelRatio() == ratio)
        return;
    if (m_image.devicePixelRatio() != ratio)
        m_glyphs.clear(); // drawn for the old resolution
    // expandedTo keeps the image at least 1 × 1, so a widget of zero size still has one to paint
    // on. The old content lands at the top left, new area gets the background colour, and
    // shrinking crops.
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
    // ensureImage comes first so the fill covers the current size.
    m_image.fill(zeb::bgr(m_backColor));
    CurrentX = 0.0;
    CurrentY = 0.0;
    update();
}

RetainedSurface::Batch::Batch(RetainedSurface& surface) : m_surface(surface)
{
    // An open painter belongs to an outer batch; this one then does nothing, either here or in its
    // destructor.
    if (m_surface.m_batchPainter)
        return;
    m_owner = true;
    m_surface.ensureImage();
    m_surface.m_batchPainter = std::make_unique<QPainter>(&m_surface.m_image);
    m_surface.m_batchPainter->setFont(m_surface.font());
    // The metrics are read once here, so no Print in the batch has to build a QFontMetricsF.
    const QFontMetricsF metrics(m_surface.font());
    m_surface.m_batchAscent = metrics.ascent();
    m_surface.m_batchHeight = metrics.height();
    m_surface.m_batchDirty = QRect();
}

RetainedSurface::Batch::~Batch()
{
    if (!m_owner)
        return;
    // The painter is ended before the update, so the image is complete when the paint event copies
    // it.
    m_surface.m_batchPainter.reset();
    // One update for the whole batch: many small ones cost more than the bigger repaint.
    if (!m_surface.m_batchDirty.isEmpty())
        m_surface.update(m_surface.m_batchDirty);
}

void RetainedSurface::Print(const QString& text, bool lineBreak)
{
    double width = 0; // pixels
    if (!text.isEmpty()) {
        // Twips to pixels: a CurrentX of 1500 is 100 pixels.
        const QPointF topLeft(CurrentX / zeb::kTwipsPerPixel, CurrentY / zeb::kTwipsPerPixel);
        double height = 0;
        if (m_batchPainter) {
            width = drawGlyphs(topLeft, text);
            // This branch runs when drawGlyphs declines. The pen is set on every call because the
            // batch painter is shared.
            if (width < 0) {
                m_batchPainter->setPen(zeb::bgr(m_foreColor));
                m_batchPainter->drawText(topLeft + QPointF(0, m_batchAscent), text);
                // TextWidth gives twips, so the result is turned back into pixels.
                width = TextWidth(text) / zeb::kTwipsPerPixel;
            }
            height = m_batchHeight;
        } else {
            ensureImage();
            QPainter painter(&m_image);
            painter.setFont(font());
            painter.setPen(zeb::bgr(m_foreColor));
            const QFontMetricsF metrics(font());
            painter.drawText(topLeft + QPointF(0, metrics.ascent()), text);
            width = metrics.horizontalAdvance(text);
            height = metrics.height();
        }
        // Only the text's cell needs to reach the screen again; in a batch, once at its end.
        const QRect cell = QRectF(topLeft, QSizeF(width, height)).toAlignedRect().adjusted(-1, -1, 1, 1);
        if (m_batchPainter)
            m_batchDirty |= cell;
        else
            update(cell);
    }
    // A line break moves down by the font's height whatever the text is, so an empty Print with a
    // break only advances one line.
    if (lineBreak) {
        CurrentX = 0.0;
        CurrentY += TextHeight();
    } else {
        // width is in pixels here, so it is turned back into twips.
        CurrentX += zeb::twipsOf(width);
    }
}

namespace {
constexpr int kGlyphMargin = 2; // pixels around a glyph's cell that it may reach into
} // namespace

const RetainedSurface::Glyph& RetainedSurface::glyph(QChar ch)
{
    // Each character is rendered once and then reused until the font or the pixel ratio changes.
    auto found = m_glyphs.constFind(ch);
    if (found != m_glyphs.constEnd())
        return *found;
    const QFontMetricsF metrics(font());
    const qreal ratio = m_image.devicePixelRatio();
    // The cell is the glyph's advance and line height with the margin on every side, so ink left
    // of the origin or below the descent is still captured.
    const QSizeF cell(metrics.horizontalAdvance(ch) + 2 * kGlyphMargin, metrics.height() + 2 * kGlyphMargin);
    QImage image((cell * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setFont(font());
    painter.setPen(Qt::black);
    painter.drawText(QPointF(kGlyphMargin, kGlyphMargin + metrics.ascent()), QString(ch));
    painter.end();
    // Unsmoothed glyphs have only full and empty pixels: keep the full ones.
    Glyph g{{}, metrics.horizontalAdvance(ch)};
    // Stored points are relative to the cell's corner without its margin, in device pixels. At
    // ratio 2 the margin is 4, so a pixel found at x 4 is stored at offset 0.
    const int margin = static_cast<int>(std::lround(kGlyphMargin * ratio));
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(line[x]) >= 128)
                g.pixels.emplace_back(x - margin, y - margin);
    }
    // The returned reference is used by drawGlyphs before its next glyph() call, that is, before
    // another insertion can move the entry.
    return *m_glyphs.insert(ch, std::move(g));
}

double RetainedSurface::drawGlyphs(QPointF topLeft, const QString& text)
{
    // Copying glyphs needs unsmoothed glyphs and a 32-bit pixel layout that can be written
    // directly.
    if ((font().styleStrategy() & QFont::NoAntialias) == 0 || m_image.format() != QImage::Format_RGB32)
        return -1;
    const qreal ratio = m_image.devicePixelRatio();
    const QPointF device = topLeft * ratio;
    const QPoint origin(static_cast<int>(std::lround(device.x())), static_cast<int>(std::lround(device.y())));
    // A position between device pixels would need drawText's placement; at 100.5 pixels this
    // returns -1 and Print falls back to drawText.
    if (std::abs(device.x() - origin.x()) > 1e-6 || std::abs(device.y() - origin.y()) > 1e-6)
        return -1;
    const QRgb colour = zeb::bgr(m_foreColor).rgb();
    // One detach for the whole text: scanLine() would detach for every line.
    uchar* const bits = m_image.bits();
    const qsizetype stride = m_image.bytesPerLine();
    const int width = m_image.width();
    const int height = m_image.height();
    double advance = 0;
    for (const QChar ch : text) {
        const Glyph& g = glyph(ch);
        // Each glyph's start is the running advance rounded to device pixels, so fractional
        // advances do not pile up rounding error.
        const int x0 = origin.x() + static_cast<int>(std::lround(advance * ratio));
        for (const QPoint& p : g.pixels) {
            const int x = x0 + p.x();
            const int y = origin.y() + p.y();
            // The writes go around QPainter and its clipping, so pixels outside the image are
            // dropped here.
            if (x >= 0 && x < width && y >= 0 && y < height)
                reinterpret_cast<QRgb*>(bits + y * stride)[x] = colour;
        }
        advance += g.advance;
    }
    return advance;
}

void RetainedSurface::changeEvent(QEvent* event)
{
    // A new font makes every cached glyph wrong.
    if (event->type() == QEvent::FontChange)
        m_glyphs.clear();
    QWidget::changeEvent(event);
}

void RetainedSurface::Box(double x1, double y1, double x2, double y2, std::uint32_t bgr)
{
    ensureImage();
    QPainter painter(&m_image);
    // Pen width 0 is Qt's cosmetic pen, one device pixel wide whatever the transformation.
    painter.setPen(QPen(zeb::bgr(bgr), 0));
    const QRectF box(QPointF(x1, y1) / zeb::kTwipsPerPixel, QPointF(x2, y2) / zeb::kTwipsPerPixel);
    const QRect pixels(QPoint(static_cast<int>(std::lround(box.left())), static_cast<int>(std::lround(box.top()))),
                       QPoint(static_cast<int>(std::lround(box.right())), static_cast<int>(std::lround(box.bottom()))));
    // Both corners belong to the outline.
    painter.drawRect(QRectF(pixels.left(), pixels.top(), pixels.width() - 1, pixels.height() - 1));
    // The integer rectangle includes both corners, so the whole outline is repainted.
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
    // The clip keeps the copy to the exposed part of the widget.
    painter.setClipRegion(event->region());
    painter.drawImage(QPoint(0, 0), m_image);
}

void RetainedSurface::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The image follows the size at once, so drawing between a resize and the next paint goes into
    // an image of the right size.
    ensureImage();
}
