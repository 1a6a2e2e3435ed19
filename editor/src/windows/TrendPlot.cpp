/*
 * Draws the trend plot of the watched rows and turns mouse, wheel and key input into cursor
 * changes and view requests. Each frame runs paintEvent. samplesInView picks the samples between
 * m_end - m_span and m_end, from the frozen capture or from the model's ring. lanes then fits a Y
 * range and a band to each plotted row, and the background, traces, markers and read-out are drawn
 * in that order. The background is cached as a pixmap keyed on what it shows, and its labels are
 * prepared static texts reused by position. Panning and zooming never change the view here: they
 * emit viewRequested and wait for setView.
 */
#include "TrendPlot.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QPolygonF>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>

using watch::Format;
using watch::Row;
using watch::Sample;
using watch::WatchModel;

namespace {

// A gap longer than this between two samples is a time without answers: the line breaks.
constexpr double kGap = 0.25;

// Values keep this many pixels off their lane's top and bottom, so that a line on a
// bound of the range stays clear of the frame and of the next lane.
constexpr int kLaneInset = 2;

QString fromStd(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

TrendPlot::TrendPlot(const WatchModel& model, QWidget* parent) : QWidget(parent), m_model(model)
{
    m_labelFont = font();
    m_labelFont.setPointSize(8);
    // The cached background pixmap covers the whole widget on every frame, so Qt need not erase it
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(320, 160);
    // Without tracking, move events arrive only while a button is held, which is exactly when a
    // drag places the cursor or pans.
    setMouseTracking(false);
    // Click focus lets Esc reach keyPressEvent once the plot has been clicked.
    setFocusPolicy(Qt::ClickFocus);
}

QColor TrendPlot::slotColor(std::size_t slot)
{
    static const std::array<QColor, watch::kMaxRows> kColors{
        QColor(0, 90, 200),  QColor(220, 40, 40),  QColor(0, 150, 60),  QColor(200, 120, 0),
        QColor(140, 0, 180), QColor(0, 160, 170),  QColor(120, 80, 40), QColor(230, 0, 140),
        QColor(90, 90, 90),  QColor(100, 160, 0),  QColor(0, 60, 120), QColor(180, 0, 0),
        QColor(0, 100, 40),  QColor(160, 100, 200), QColor(200, 170, 0), QColor(0, 0, 0)};
    // Slots past the table's end wrap around: with these sixteen colours, slot 17 gets the colour
    // of slot 1.
    return kColors[slot % kColors.size()];
}

QString TrendPlot::shortText(std::int32_t value, Format format)
{
    // Hex and binary rows both show the low 16 bits in hex. Decimal formats print the value
    // unchanged, so a signed -1 reads "-1" while its hex text comes from the word 0xFFFF.
    const auto word = static_cast<std::uint16_t>(value);
    switch (format) {
    case Format::Hex:
    case Format::Binary:
        return fromStd(watch::hexText(word));
    case Format::Unsigned:
    case Format::Signed:
        return QString::number(value);
    }
    // Reached only for a value outside the enum's cases, which gives an empty string.
    return {};
}

QStaticText& TrendPlot::label(std::size_t index, const QString& text)
{
    // Labels are cached by their position in the frame's drawing order. A new position grows the
    // cache, and a text that differs from the last frame's is laid out again with the label font,
    // which is the costly step.
    if (m_labels.size() <= index)
        m_labels.resize(index + 1);
    QStaticText& slot = m_labels[index];
    if (slot.text() != text) {
        slot.setTextFormat(Qt::PlainText);
        slot.setText(text);
        slot.prepare(QTransform(), m_labelFont);
    }
    return slot;
}

void TrendPlot::setView(double end, double span, const watch::Capture* capture)
{
    // Only the capture's pointer is kept, so the capture must stay valid for as long as it is set
    // here.
    m_end = end;
    m_span = span;
    m_capture = capture;
    update();
}

void TrendPlot::setFixedRange(std::optional<std::pair<double, double>> range)
{
    m_fixed = range;
    update();
}

void TrendPlot::setSharedAxis(bool shared)
{
    m_shared = shared;
    update();
}

void TrendPlot::setCursorTime(std::optional<double> time)
{
    m_cursor = time;
    update();
}

void TrendPlot::setDimmed(const QString& why)
{
    // Unchanged text returns without a repaint.
    if (m_dimmed == why)
        return;
    m_dimmed = why;
    update();
}

QRect TrendPlot::plotArea() const
{
    // The margins leave 58 pixels on the left for the Y labels and 22 below for the time labels.
    return rect().adjusted(58, 8, -10, -22);
}

QRect TrendPlot::readoutBox() const
{
    // Fixed in size whatever it says: the window never grows with the read-out.
    const QRect area = plotArea();
    // Plotted rows set the box's height. With three plotted rows and a 12-pixel line, 4 lines give
    // 4 × 12 + 8 = 56 pixels, capped at the plot area's height less 4.
    std::size_t plotted = 0;
    for (const Row& r : m_model.rows())
        plotted += r.plotted ? 1 : 0;
    const int lines = 1 + static_cast<int>(plotted);
    const int height = std::min(area.height() - 4, lines * QFontMetrics(m_labelFont).height() + 8);
    // Placed 2 pixels inside the plot area's top right corner.
    return QRect(area.right() - kReadoutWidth - 2, area.top() + 2, kReadoutWidth, height);
}

QRect TrendPlot::readoutCloseBox() const
{
    const QRect box = readoutBox();
    // A 12-pixel square 2 pixels in from the box's top right. mousePressEvent tests presses
    // against it.
    return QRect(box.right() - 14, box.top() + 2, 12, 12);
}

void TrendPlot::moveCursorTo(int x)
{
    const QRect area = plotArea();
    const double share = std::clamp(static_cast<double>(x - area.left()) / std::max(1, area.width()), 0.0, 1.0);
    m_cursor = m_end - m_span + share * m_span;
    update();
    emit cursorMoved(*m_cursor);
}

void TrendPlot::mousePressEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    // Any button on the close mark clears the cursor, but only while a cursor is set. Otherwise
    // the press falls through to the cases below.
    if (event->button() == Qt::RightButton || (m_cursor && readoutCloseBox().contains(at))) {
        setCursorTime(std::nullopt);
        return;
    }
    if (event->button() == Qt::MiddleButton ||
        (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ShiftModifier) != 0)) {
        // Keeps the press point and the view's end at that moment, so each move pans from where
        // the drag began instead of adding up steps.
        m_panFrom = std::make_pair(at.x(), m_end);
        return;
    }
    // A plain left click places the cursor and emits cursorMoved.
    if (event->button() == Qt::LeftButton)
        moveCursorTo(at.x());
}

void TrendPlot::mouseMoveEvent(QMouseEvent* event)
{
    const int x = static_cast<int>(event->position().x());
    if (m_panFrom) {
        // With a 10-second span over 500 pixels, each pixel is 0.02 s. Dragging 50 pixels right
        // requests an end 1 s earlier, so the data follows the pointer.
        const double perPixel = m_span / std::max(1, plotArea().width());
        emit viewRequested(m_panFrom->second - (x - m_panFrom->first) * perPixel, m_span);
        return;
    }
    // A left drag without a pan in progress keeps moving the cursor.
    if ((event->buttons() & Qt::LeftButton) != 0)
        moveCursorTo(x);
}

void TrendPlot::mouseReleaseEvent(QMouseEvent*)
{
    // Ends any pan, whichever button was released.
    m_panFrom.reset();
}

void TrendPlot::wheelEvent(QWheelEvent* event)
{
    // Zoom around the time under the pointer.
    const QRect area = plotArea();
    // The pointer's place in the plot as a share of its width, clamped to 0..1.
    const double share =
        std::clamp((event->position().x() - area.left()) / std::max(1, area.width()), 0.0, 1.0);
    const double pointed = m_end - m_span + share * m_span;
    // Wheel up zooms in by a factor of 1.5 and wheel down zooms out by the same factor.
    const double factor = event->angleDelta().y() > 0 ? 1 / 1.5 : 1.5;
    const double span = m_span * factor;
    // The new end keeps the pointed time at the same share. With share 0.5 and span 10 shrinking
    // to 6.67, the end becomes pointed + 3.33, so the pointed time stays mid-plot.
    emit viewRequested(pointed + (1 - share) * span, span);
    event->accept();
}

void TrendPlot::keyPressEvent(QKeyEvent* event)
{
    // Esc clears only a set cursor. Any other key, or Esc with no cursor, goes on to QWidget so
    // the window may handle it.
    if (event->key() == Qt::Key_Escape && m_cursor) {
        setCursorTime(std::nullopt);
        return;
    }
    QWidget::keyPressEvent(event);
}

std::vector<const Sample*> TrendPlot::samplesInView() const
{
    const double t0 = m_end - m_span;
    std::vector<const Sample*> samples;
    // A capture is scanned in full. The live ring starts at its lowerBound for t0 and stops at the
    // first sample after the end. Both ends are inclusive.
    if (m_capture != nullptr) {
        for (const Sample& s : m_capture->samples)
            if (s.time >= t0 && s.time <= m_end)
                samples.push_back(&s);
    } else {
        const watch::SampleRing& ring = m_model.ring();
        for (std::size_t i = ring.lowerBound(t0); i < ring.size() && ring.at(i).time <= m_end; ++i)
            samples.push_back(&ring.at(i));
    }
    return samples;
}

std::vector<TrendPlot::Lane> TrendPlot::lanes(const std::vector<const Sample*>& samples) const
{
    const QRect area = plotArea();
    std::vector<Lane> lanes;
    // What the formats of the plotted rows can take: the shared axis spans all of them.
    std::pair<double, double> sharedLimits{0, 0};
    for (const Row& r : m_model.rows()) {
        if (!r.plotted)
            continue;
        Lane lane;
        lane.row = &r;
        bool any = false;
        for (const Sample* s : samples) {
            // Samples from before the row was added are skipped, so its range covers only values
            // it actually has.
            if (s->time < r.addedAt)
                continue;
            const double v = watch::numeric(s->words[r.slot], r.format);
            lane.low = any ? std::min(lane.low, v) : v;
            lane.high = any ? std::max(lane.high, v) : v;
            any = true;
        }
        // A row with no samples in view starts from a zero range.
        if (!any)
            lane.low = lane.high = 0;
        const auto [least, greatest] = watch::formatLimits(r.format);
        // sharedLimits starts at {0, 0}, so it always includes zero.
        sharedLimits.first = std::min(sharedLimits.first, double(least));
        sharedLimits.second = std::max(sharedLimits.second, double(greatest));
        lanes.push_back(lane);
    }
    if (lanes.empty())
        return lanes;
    // A fixed range also gives every lane the same range, but without m_shared each lane still
    // keeps its own band.
    if (m_shared || m_fixed) {
        // The union of all lanes' fitted values; a fixed range replaces whatever laneRange would
        // make of it.
        double low = lanes.front().low;
        double high = lanes.front().high;
        for (const Lane& l : lanes) {
            low = std::min(low, l.low);
            high = std::max(high, l.high);
        }
        const auto range = m_fixed ? *m_fixed : watch::laneRange(low, high, sharedLimits);
        for (Lane& l : lanes)
            std::tie(l.low, l.high) = range;
    } else {
        // Each lane's range is fitted within what its own format can hold.
        for (Lane& l : lanes) {
            const auto [least, greatest] = watch::formatLimits(l.row->format);
            std::tie(l.low, l.high) = watch::laneRange(l.low, l.high, {double(least), double(greatest)});
        }
    }
    // One band each, or the whole area for all on a shared axis.
    const int count = m_shared ? 1 : static_cast<int>(lanes.size());
    const int gap = 4;
    // Bands split the height less 4-pixel gaps and are never below 8 pixels. For example, 130
    // pixels for 3 lanes give (130 - 8) / 3 = 40, with tops at 0, 44 and 88 below the area's top.
    const int band = std::max(8, (area.height() - gap * (count - 1)) / count);
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        // On a shared axis every lane gets band 0, which is the whole area.
        const int k = m_shared ? 0 : static_cast<int>(i);
        lanes[i].rect = QRect(area.left(), area.top() + k * (band + gap), area.width(), band);
    }
    return lanes;
}

QStringList TrendPlot::readoutLines() const
{
    if (!m_cursor)
        return {};
    const Sample* nearest = nullptr;
    // Finds the sample nearest the cursor. On a tie the earlier sample in view wins, since only a
    // strictly closer one replaces it.
    for (const Sample* s : samplesInView())
        if (nearest == nullptr || std::abs(s->time - *m_cursor) < std::abs(nearest->time - *m_cursor))
            nearest = s;
    // Times are read relative to the capture's event, or to the view's end when live, so live
    // cursor times are zero or negative.
    const double origin = m_capture != nullptr ? m_capture->eventTime : m_end;
    if (nearest == nullptr)
        return {tr("カーソル %1 秒: データなし").arg(*m_cursor - origin, 0, 'f', 2)};
    QStringList lines{tr("カーソル %1 秒").arg(nearest->time - origin, 0, 'f', 2)};
    for (const Row& r : m_model.rows()) {
        if (!r.plotted)
            continue;
        // A row for which the model gives no word at this sample gets no line.
        if (const auto word = m_model.wordIn(*nearest, r))
            lines << QStringLiteral("%1 = %2").arg(fromStd(r.name), shortText(watch::numeric(*word, r.format), r.format));
    }
    return lines;
}

double TrendPlot::xOf(double time) const
{
    const QRect area = plotArea();
    // t0 maps to the area's left column and m_end to its last one. With left 58, width 500 and a
    // 10 s span ending at 100, time 95 lands at 58 + 0.5 × 499 = 307.5.
    return area.left() + (time - (m_end - m_span)) / m_span * (area.width() - 1);
}

double TrendPlot::yIn(const Lane& lane, double value)
{
    const double top = lane.rect.top() + kLaneInset;
    const double bottom = lane.rect.bottom() - kLaneInset;
    // low lands kLaneInset above the band's bottom and high kLaneInset below its top. Y grows
    // downward, hence bottom minus the scaled value.
    return bottom - (value - lane.low) / (lane.high - lane.low) * (bottom - top);
}

void TrendPlot::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Samples and lanes are worked out once per frame and passed to the phases that need them.
    const std::vector<const Sample*> samples = samplesInView();
    const std::vector<Lane> laneList = lanes(samples);
    paintBackground(p, laneList);
    paintTraces(p, laneList, samples);
    paintMarkers(p);
    paintReadout(p);
}

void TrendPlot::paintBackground(QPainter& p, const std::vector<Lane>& laneList)
{
    // Background, grid and labels: drawn again only when the size, a range, the lanes
    // or the time axis changed, since laying out text is the costly part of a frame.
    const QRect area = plotArea();
    const double t0 = m_end - m_span;
    const double reference = m_capture != nullptr ? m_capture->eventTime : m_end;
    // The key holds everything the cached picture shows. When live, the end minus the reference is
    // zero, so a view scrolling at a steady span keeps its labels and its picture.
    std::vector<double> key{m_span, m_end - reference, m_shared ? 1.0 : 0.0};
    for (const Lane& l : laneList)
        key.insert(key.end(), {l.low, l.high, double(l.row->slot), double(l.row->format), double(l.rect.top())});
    // A resize or any change to the key redraws the picture; otherwise the last one is reused as
    // it is.
    if (m_background.size() != size() || key != m_backgroundKey) {
        m_backgroundKey = key;
        m_background = QPixmap(size());
        QPainter b(&m_background);
        b.fillRect(rect(), palette().color(QPalette::Window));
        b.fillRect(area, Qt::white);
        b.setPen(QColor(160, 160, 160));
        b.drawRect(area.adjusted(0, 0, -1, -1));
        b.setFont(m_labelFont);
        const QColor grid(228, 228, 228);
        // next counts labels in drawing order, so each label keeps its cache slot from frame to
        // frame while the layout is unchanged.
        std::size_t next = 0;
        // A label beside y: centred on it, or (in a lane) kept within the band from
        // `low` to `high` so that neighbouring lanes' labels do not overlap.
        const auto drawY = [&](double y, const QString& text, double low, double high) {
            b.setPen(grid);
            b.drawLine(area.left() + 1, static_cast<int>(y), area.right() - 1, static_cast<int>(y));
            b.setPen(Qt::black);
            QStaticText& l = label(next++, text);
            // Take a band from 100 to 140 with a 12-pixel label: the top value at y = 102 would
            // start at 96, so it is clamped to 100, inside its lane.
            const double top = std::clamp(y - l.size().height() / 2, low, std::max(low, high - l.size().height()));
            b.drawStaticText(QPointF(area.left() - 4 - l.size().width(), top), l);
        };
        if (m_shared && !laneList.empty()) {
            const Lane& l = laneList.front();
            // One decimal when the range spans less than 20, so close ticks stay distinct.
            const int decimals = std::abs(l.high - l.low) < 20 ? 1 : 0;
            for (int k = 0; k <= 4; ++k) {
                // Five ticks at quarters of the range, from low to high.
                const double v = l.low + (l.high - l.low) * k / 4;
                // Shared-axis labels may use the widget's whole height.
                drawY(yIn(l, v), QString::number(v, 'f', decimals), 0.0, height());
            }
        } else {
            for (const Lane& l : laneList) {
                // A grey strip just above every lane but the first separates the bands.
                if (l.rect.top() > area.top())
                    b.fillRect(l.rect.left(), l.rect.top() - 3, l.rect.width(), 2, QColor(200, 200, 200));
                // The lane's top and bottom in the row's format; a hex or binary row
                // reads its bounds in hex.
                const auto text = [&](double v) {
                    // Whole values within the 16-bit signed or unsigned range use the row's
                    // format; anything else gets one decimal.
                    return std::abs(v - std::round(v)) < 1e-9 && v >= -32768 && v <= 65535
                               ? shortText(static_cast<std::int32_t>(std::lround(v)), l.row->format)
                               : QString::number(v, 'f', 1);
                };
                const double labelHeight = QFontMetricsF(m_labelFont).height();
                drawY(yIn(l, l.high), text(l.high), l.rect.top(), l.rect.bottom() + 1);
                // A lane shorter than two labels shows only its top bound, so the two labels
                // cannot overlap.
                if (l.rect.height() >= 2 * labelHeight)
                    drawY(yIn(l, l.low), text(l.low), l.rect.top(), l.rect.bottom() + 1);
                b.setPen(slotColor(l.row->slot));
                // The row's name in its line colour at the lane's top left.
                b.drawStaticText(QPointF(l.rect.left() + 4, l.rect.top() + 1), label(next++, fromStd(l.row->name)));
            }
        }
        // Time labels get a decimal while the span is under 30 s.
        const int tDecimals = m_span < 30 ? 1 : 0;
        for (int k = 0; k <= 4; ++k) {
            const double t = t0 + m_span * k / 4;
            const int x = static_cast<int>(std::lround(xOf(t)));
            b.setPen(grid);
            b.drawLine(x, area.top() + 1, x, area.bottom() - 1);
            b.setPen(Qt::black);
            QStaticText& tLabel = label(next++, tr("%1 秒").arg(t - reference, 0, 'f', tDecimals));
            // Clamped within the widget so the first and last labels are not cut off.
            const double left = std::clamp(x - tLabel.size().width() / 2, 0.0, width() - tLabel.size().width());
            b.drawStaticText(QPointF(left, area.bottom() + 3), tLabel);
        }
        // A legend on the shared axis, where no lane carries a name.
        if (m_shared) {
            double x = area.left() + 4;
            for (const Lane& l : laneList) {
                QStaticText& name = label(next++, fromStd(l.row->name));
                // Names stop before the read-out box's column rather than run under it.
                if (x + name.size().width() > area.right() - kReadoutWidth - 8)
                    break;
                b.setPen(slotColor(l.row->slot));
                b.drawStaticText(QPointF(x, area.top() + 1), name);
                x += name.size().width() + 10;
            }
        }
    }
    p.drawPixmap(0, 0, m_background);
}

void TrendPlot::paintTraces(QPainter& p, const std::vector<Lane>& laneList, const std::vector<const Sample*>& samples)
{
    // One line per plotted row. With more samples than pixel columns, each column
    // draws the range its samples cover, so no spike is lost.
    const QRect area = plotArea();
    // Dense when there are more than two samples per pixel column: 1200 samples over 500 columns
    // qualifies.
    const bool dense = static_cast<int>(samples.size()) > 2 * area.width();
    for (const Lane& lane : laneList) {
        const Row& r = *lane.row;
        // Clipped to the lane, one pixel in from the frame, so a trace never draws over a
        // neighbouring lane.
        p.setClipRect(lane.rect.adjusted(1, 0, -1, 0).intersected(area.adjusted(1, 1, -1, -1)));
        // A one-pixel cosmetic pen takes the fast line path.
        p.setPen(QPen(!m_dimmed.isEmpty() ? QColor(170, 170, 170) : slotColor(r.slot), 0));
        QPolygonF line;
        // Set far in the past, so the first sample never counts as coming after a gap.
        double lastTime = -1e300;
        int column = -1;
        double columnLow = 0;
        double columnHigh = 0;
        // Adds a column's low point and then, if it differs, its high point at the same x. This
        // makes a vertical stroke joined to the neighbouring columns.
        const auto flushColumn = [&] {
            if (column < 0)
                return;
            line << QPointF(column, yIn(lane, columnLow));
            if (columnHigh != columnLow)
                line << QPointF(column, yIn(lane, columnHigh));
        };
        for (const Sample* s : samples) {
            if (s->time < r.addedAt)
                continue;
            // A gap breaks the line: the pending column is flushed, the piece is drawn, and the
            // next sample starts a new piece.
            if (s->time - lastTime > kGap && !line.isEmpty()) {
                flushColumn();
                column = -1;
                p.drawPolyline(line);
                line.clear();
            }
            lastTime = s->time;
            const double v = watch::numeric(s->words[r.slot], r.format);
            if (!dense) {
                line << QPointF(xOf(s->time), yIn(lane, v));
                continue;
            }
            // The column this sample falls in. Samples landing in the same column widen its
            // low-to-high range.
            const int x = static_cast<int>(xOf(s->time));
            if (x != column) {
                flushColumn();
                column = x;
                columnLow = columnHigh = v;
            } else {
                columnLow = std::min(columnLow, v);
                columnHigh = std::max(columnHigh, v);
            }
        }
        // Draws the last column and the last piece.
        flushColumn();
        if (!line.isEmpty())
            p.drawPolyline(line);
    }
    // Markers and the read-out draw across lanes, so the clip must be removed.
    p.setClipping(false);
}

void TrendPlot::paintMarkers(QPainter& p)
{
    // The frozen capture's event, and the cursor where it is in view.
    const QRect area = plotArea();
    if (m_capture != nullptr) {
        const int x = static_cast<int>(std::lround(xOf(m_capture->eventTime)));
        p.setPen(QPen(QColor(220, 0, 0), 1, Qt::DashLine));
        p.drawLine(x, area.top(), x, area.bottom());
    }
    // The cursor time is kept even when scrolled out of view, but its line is drawn only inside
    // the view.
    if (m_cursor && *m_cursor >= m_end - m_span && *m_cursor <= m_end) {
        const int x = static_cast<int>(std::lround(xOf(*m_cursor)));
        p.setPen(QPen(Qt::black, 1, Qt::DotLine));
        p.drawLine(x, area.top(), x, area.bottom());
    }
}

void TrendPlot::paintReadout(QPainter& p)
{
    if (m_cursor) {
        // The read-out: a box of fixed size in the corner, lines cut to fit, with a
        // close mark (a right click or Esc clears it too).
        const QRect box = readoutBox();
        p.fillRect(box, QColor(255, 255, 235, 235));
        p.setPen(QColor(120, 120, 120));
        p.drawRect(box.adjusted(0, 0, -1, -1));
        const QRect close = readoutCloseBox();
        p.drawLine(close.topLeft() + QPoint(2, 2), close.bottomRight() - QPoint(2, 2));
        p.drawLine(close.topRight() + QPoint(-2, 2), close.bottomLeft() + QPoint(2, -2));
        p.setFont(m_labelFont);
        const QFontMetrics metrics(m_labelFont);
        // The first baseline sits one ascent plus 4 pixels below the box's top.
        int y = box.top() + 4 + metrics.ascent();
        const QStringList lines = readoutLines();
        // Lines that would reach the box's bottom are dropped, so the box keeps its size.
        for (int i = 0; i < lines.size() && y + metrics.descent() < box.bottom(); ++i) {
            p.setPen(Qt::black);
            // Line i after the first takes the colour of the (i-1)th plotted row.
            if (i > 0) {
                std::size_t k = 0;
                for (const Row& r : m_model.rows())
                    if (r.plotted && k++ == static_cast<std::size_t>(i - 1))
                        p.setPen(slotColor(r.slot));
            }
            // The first line leaves room for the close mark.
            p.drawText(box.left() + 5, y, metrics.elidedText(lines[i], Qt::ElideRight, box.width() - (i == 0 ? 26 : 10)));
            y += metrics.height();
        }
    }
    // While the link is down: why, under the grey lines.
    if (!m_dimmed.isEmpty()) {
        p.setPen(QColor(120, 120, 120));
        p.setFont(m_labelFont);
        // The reason sits centred at the plot's bottom, 4 pixels up.
        p.drawText(plotArea().adjusted(0, 0, 0, -4), Qt::AlignHCenter | Qt::AlignBottom, m_dimmed);
    }
}
