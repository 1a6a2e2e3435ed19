/*
 * Shows a window that watches 16-bit words by address, lists each word's current value in four
 * formats with its min, max and time of last change, and plots the words marked for plotting over
 * time. WatchWindow owns a WatchModel. Each answered poll reported to pollDone samples every row
 * through the readWord callback, then refreshes the table on every fourth sample and the plot on
 * each. TrendPlot only reads the model: WatchWindow pushes the view's end, its span and any frozen
 * capture through setView, and the plot sends cursor moves back as cursorMoved, which become a
 * readout of the nearest sample. Sample times are monotonic seconds, turned into wall-clock time
 * through a pair of clock readings taken at construction.
 */
#include "WatchWindow.h"

#include "EditorSupport.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QSaveFile>
#include <QSpinBox>
#include <QStaticText>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <ctime>

using watch::Format;
using watch::Row;
using watch::Sample;
using watch::Trigger;
using watch::WatchModel;

namespace {

// The order must match the header labels and the widest-text array in buildTable. Columns is the
// count, and Hex up to LastChange is the range of value columns that refreshValues fills and
// rebuildRows clears.
enum Column { Shown, Name, Address, FormatColumn, Hex, Unsigned, Signed, Binary, Min, Max, LastChange, Columns };

// A gap longer than this between two samples is a time without answers: the line breaks.
constexpr double kGap = 0.25;

QString fromStd(const std::string& text)
{
    return QString::fromStdString(text);
}

QString addressText(std::uint16_t address)
{
    // Pads to at least three upper-case hex digits, so 0x1F gives "01F". Wider addresses keep all
    // their digits, because rightJustified does not truncate by default.
    return QString::number(address, 16).toUpper().rightJustified(3, QLatin1Char('0'));
}

// The text of a value by a row's format (min, max and the cursor's readout); a binary
// row's min and max are given in hex, which fits the column.
QString valueText(std::int32_t value, Format format)
{
    // Cutting to 16 bits makes a negative minimum show as its two's-complement word: -1 shows as
    // the hex text of 0xFFFF.
    const auto word = static_cast<std::uint16_t>(value);
    switch (format) {
    case Format::Hex:
    case Format::Binary:
        return fromStd(watch::hexText(word));
    case Format::Unsigned:
    case Format::Signed:
        return QString::number(value);
    }
    // Reached only for a Format value outside the four cases, and then it gives an empty cell.
    return {};
}

// A level typed by the user: decimal, or hex with 0x or h.
std::optional<std::int32_t> parseLevel(const QString& input)
{
    // Upper-casing lets "0x" and "h" be matched in either case: " 0x1f " gives 31, "100h" gives
    // 256, "-5" gives -5.
    QString text = input.trimmed().toUpper();
    bool ok = false;
    std::int32_t value = 0;
    if (text.startsWith(QLatin1String("0X")))
        value = text.mid(2).toInt(&ok, 16);
    else if (text.endsWith(QLatin1Char('H')))
        value = text.chopped(1).toInt(&ok, 16);
    else
        value = text.toInt(&ok, 10);
    // The accepted range covers both readings of a word, from -32768 signed up to 65535 unsigned.
    // Anything beyond that, or unparsable text, gives no value.
    if (!ok || value < -32768 || value > 65535)
        return std::nullopt;
    return value;
}

// Creates a read-only item on first use, then sets the text only when it differs, so a refresh
// that changes nothing does not touch the item or repaint the cell.
void setCell(QTableWidget* table, int row, int column, const QString& text)
{
    QTableWidgetItem* item = table->item(row, column);
    if (item == nullptr) {
        item = new QTableWidgetItem(text);
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        table->setItem(row, column, item);
    } else if (item->text() != text) {
        item->setText(text);
    }
}

} // namespace

// ---- TrendPlot --------------------------------------------------------------------

TrendPlot::TrendPlot(const WatchModel& model, QWidget* parent) : QWidget(parent), m_model(model)
{
    // All axis labels are laid out in this smaller copy of the widget font. label() prepares each
    // one with it.
    m_labelFont = font();
    m_labelFont.setPointSize(8);
    // Plain text keeps a label's number from ever being read as rich text.
    for (QStaticText* l : {&m_yLabels[0], &m_yLabels[1], &m_yLabels[2], &m_yLabels[3], &m_yLabels[4],
                           &m_timeLabels[0], &m_timeLabels[1], &m_timeLabels[2], &m_timeLabels[3], &m_timeLabels[4]})
        l->setTextFormat(Qt::PlainText);
    // paintEvent covers every pixel by drawing the background pixmap first, so Qt need not clear
    // the widget before each frame.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(320, 160);
    // Without tracking, move events arrive only while a button is held. mouseMoveEvent also checks
    // for the left button.
    setMouseTracking(false);
}

QColor TrendPlot::slotColor(std::size_t slot)
{
    // The table's shown cell takes the same color for the same slot, so each row and its line
    // match. The modulo keeps any slot number inside the array.
    static const std::array<QColor, watch::kMaxRows> kColors{
        QColor(0, 90, 200),  QColor(220, 40, 40),  QColor(0, 150, 60),  QColor(200, 120, 0),
        QColor(140, 0, 180), QColor(0, 160, 170),  QColor(120, 80, 40), QColor(230, 0, 140),
        QColor(90, 90, 90),  QColor(100, 160, 0),  QColor(0, 60, 120), QColor(180, 0, 0),
        QColor(0, 100, 40),  QColor(160, 100, 200), QColor(200, 170, 0), QColor(0, 0, 0)};
    return kColors[slot % kColors.size()];
}

QStaticText& TrendPlot::label(QStaticText& slot, const QString& text)
{
    // Layout is redone only when the text changes. Since the time labels are relative to the
    // view's right edge, most frames find the same text.
    if (slot.text() != text) {
        slot.setText(text);
        slot.prepare(QTransform(), m_labelFont);
    }
    return slot;
}

// end is the time at the right edge and span the width of the view. A non-null capture freezes the
// view on that capture's samples; the pointer is kept and read again on each paint.
void TrendPlot::setView(double end, double span, const watch::Capture* capture)
{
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

void TrendPlot::setCursorTime(std::optional<double> time)
{
    m_cursor = time;
    update();
}

QRect TrendPlot::plotArea() const
{
    // The left margin leaves room for the Y labels and the bottom margin for the time labels.
    return rect().adjusted(58, 8, -10, -22);
}

void TrendPlot::moveCursorTo(int x)
{
    const QRect area = plotArea();
    // Maps a pixel to a time: with area left 58 and width 832, x = 474 gives share 0.5, and with
    // end 100 and span 10 the cursor lands at 95. The clamp keeps the cursor inside the view, and
    // max(1, …) avoids dividing by zero on a collapsed widget.
    const double share = std::clamp(static_cast<double>(x - area.left()) / std::max(1, area.width()), 0.0, 1.0);
    m_cursor = m_end - m_span + share * m_span;
    update();
    // WatchWindow answers this with showReadout, which reads cursorTime back.
    emit cursorMoved(*m_cursor);
}

void TrendPlot::mousePressEvent(QMouseEvent* event)
{
    moveCursorTo(static_cast<int>(event->position().x()));
}

void TrendPlot::mouseMoveEvent(QMouseEvent* event)
{
    if ((event->buttons() & Qt::LeftButton) != 0)
        moveCursorTo(static_cast<int>(event->position().x()));
}

namespace {

// The smallest of 1, 2 and 5 times a power of ten that is at least `raw`.
double niceStep(double raw)
{
    // Example: raw 0.3 gives power 0.1; 0.1 and 0.2 are too small, so the result is 0.5. Raw 120
    // gives power 100 and result 200. The 1e-9 floor keeps log10 away from zero or negative input.
    const double power = std::pow(10.0, std::floor(std::log10(std::max(raw, 1e-9))));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= raw)
            return m * power;
    return 10 * power;
}

} // namespace

void TrendPlot::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect area = plotArea();
    const double t0 = m_end - m_span;
    const double t1 = m_end;
    const std::vector<Row>& rows = m_model.rows();

    // The samples in view, either from the frozen capture or from the ring.
    std::vector<const Sample*> samples;
    // A capture's samples are scanned in full. The ring is entered at lowerBound(t0), and the loop
    // stops at the first sample past t1, so it takes the ring's samples to be in time order.
    if (m_capture != nullptr) {
        for (const Sample& s : m_capture->samples)
            if (s.time >= t0 && s.time <= t1)
                samples.push_back(&s);
    } else {
        const watch::SampleRing& ring = m_model.ring();
        for (std::size_t i = ring.lowerBound(t0); i < ring.size() && ring.at(i).time <= t1; ++i)
            samples.push_back(&ring.at(i));
    }

    // Y range: fixed, or the values in view widened to whole steps of 1, 2 or 5 times a
    // power of ten, four steps high: round labels, and a range that stays put while the
    // values move within it.
    double low = 0;
    // With no plotted samples these defaults stand: niceStep(1) is 1, and the range becomes 0 to
    // 4.
    double high = 1;
    if (m_fixed) {
        low = m_fixed->first;
        high = m_fixed->second;
    } else {
        bool any = false;
        for (const Row& r : rows) {
            if (!r.plotted)
                continue;
            for (const Sample* s : samples) {
                if (s->time < r.addedAt)
                    continue;
                const double v = watch::numeric(s->words[r.slot], r.format);
                low = any ? std::min(low, v) : v;
                high = any ? std::max(high, v) : v;
                any = true;
            }
        }
        // Example: values 95 to 105 give 10 / 4 = 2.5, so the step is 5; floor(95 / 5) · 5 = 95,
        // and 95 + 20 ≥ 105, so the range is 95 to 115.
        double step = niceStep(std::max(1.0, (high - low) / 4));
        for (;;) {
            const double niceLow = std::floor(low / step) * step;
            if (niceLow + 4 * step >= high) {
                low = niceLow;
                high = niceLow + 4 * step;
                break;
            }
            // Flooring low can leave four steps short of high. Multiplying by 1.01 forces the next
            // larger nice step. Example: values 1.9 to 8.5 give step 2, niceLow 0 and top 8, which
            // is below 8.5; the step becomes 5 and the range 0 to 20.
            step = niceStep(step * 1.01);
        }
    }
    // Keeps yOf from dividing by a zero or negative height.
    if (high <= low)
        high = low + 1;

    // Maps t0 to the area's left pixel and t1 to its right pixel. yOf maps low to the bottom and
    // high to the top in the same way.
    const auto xOf = [&](double t) { return area.left() + (t - t0) / m_span * (area.width() - 1); };
    const auto yOf = [&](double v) { return area.bottom() - (v - low) / (high - low) * (area.height() - 1); };

    // Background, grid and labels: drawn again only when the size, the range or the time
    // axis changed, since laying out text is the costly part of a frame.
    const double reference = m_capture != nullptr ? m_capture->eventTime : t1;
    // In a live view the reference is t1 itself, so the last key entry is always 0. The time
    // labels then read from -span to 0, and the cached background survives scrolling. With a
    // capture, the labels count from the event time.
    const std::array<double, 4> key{low, high, m_span, t1 - reference};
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
        // Narrow value ranges below 20 get one decimal, and spans below 30 seconds get tenths of a
        // second.
        const int yDecimals = std::abs(high - low) < 20 ? 1 : 0;
        const int tDecimals = m_span < 30 ? 1 : 0;
        for (int k = 0; k <= 4; ++k) {
            const double v = low + (high - low) * k / 4;
            const int y = static_cast<int>(std::lround(yOf(v)));
            b.setPen(grid);
            b.drawLine(area.left() + 1, y, area.right() - 1, y);
            b.setPen(Qt::black);
            QStaticText& yLabel = label(m_yLabels[static_cast<std::size_t>(k)], QString::number(v, 'f', yDecimals));
            b.drawStaticText(QPointF(area.left() - 4 - yLabel.size().width(), y - yLabel.size().height() / 2), yLabel);
            const double t = t0 + m_span * k / 4;
            const int x = static_cast<int>(std::lround(xOf(t)));
            b.setPen(grid);
            b.drawLine(x, area.top() + 1, x, area.bottom() - 1);
            b.setPen(Qt::black);
            QStaticText& tLabel = label(m_timeLabels[static_cast<std::size_t>(k)],
                                        QString::number(t - reference, 'f', tDecimals) + QStringLiteral(" 秒"));
            // Clamping keeps the first and last time labels inside the widget rather than half cut
            // off at its edges.
            const double left = std::clamp(x - tLabel.size().width() / 2, 0.0, width() - tLabel.size().width());
            b.drawStaticText(QPointF(left, area.bottom() + 3), tLabel);
        }
    }
    p.drawPixmap(0, 0, m_background);

    // One line per plotted row. With more samples than pixel columns, each column
    // draws the range its samples cover, so no spike is lost.
    // Auto range: every value lies inside the area. A fixed range clips the lines.
    if (m_fixed)
        p.setClipRect(area.adjusted(1, 1, -1, -1));
    // Dense means more than two samples per pixel column. Only then are samples merged per column.
    const bool dense = static_cast<int>(samples.size()) > 2 * area.width();
    for (const Row& r : rows) {
        if (!r.plotted)
            continue;
        // A one-pixel cosmetic pen takes the fast line path.
        p.setPen(QPen(slotColor(r.slot), 0));
        QPolygonF line;
        // Starting far in the past means the first sample is never taken for a gap; a break also
        // needs a non-empty line.
        double lastTime = -1e300;
        int column = -1;
        double columnLow = 0;
        double columnHigh = 0;
        // Emits a column as a vertical stroke from its lowest to its highest value: samples 3, 7
        // and 5 in column 100 give points at y(3) and y(7). A column with one distinct value gives
        // a single point.
        const auto flushColumn = [&] {
            if (column < 0)
                return;
            line << QPointF(column, yOf(columnLow));
            if (columnHigh != columnLow)
                line << QPointF(column, yOf(columnHigh));
        };
        for (const Sample* s : samples) {
            // Samples taken before the row was added hold no reading of this word.
            if (s->time < r.addedAt)
                continue;
            // Example: samples at 1.00, 1.05 and 1.40 seconds; the 0.35 s gap exceeds kGap, so the
            // line so far is drawn and a new one begins. The pending column is flushed first so
            // its values end the old line.
            if (s->time - lastTime > kGap && !line.isEmpty()) {
                flushColumn();
                column = -1;
                p.drawPolyline(line);
                line.clear();
            }
            lastTime = s->time;
            const double v = watch::numeric(s->words[r.slot], r.format);
            if (!dense) {
                line << QPointF(xOf(s->time), yOf(v));
                continue;
            }
            // Truncation puts every sample whose x falls within the same pixel into one column.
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
        flushColumn();
        if (!line.isEmpty())
            p.drawPolyline(line);
    }
    // The event and cursor markers are drawn unclipped on top of the lines.
    p.setClipping(false);

    if (m_capture != nullptr) {
        // A dashed red line marks the capture's event time.
        const int x = static_cast<int>(std::lround(xOf(m_capture->eventTime)));
        p.setPen(QPen(QColor(220, 0, 0), 1, Qt::DashLine));
        p.drawLine(x, area.top(), x, area.bottom());
    }
    // The cursor is drawn only while its time lies inside the view. It keeps its time, so it
    // reappears if the view comes back over it.
    if (m_cursor && *m_cursor >= t0 && *m_cursor <= t1) {
        const int x = static_cast<int>(std::lround(xOf(*m_cursor)));
        p.setPen(QPen(Qt::black, 1, Qt::DotLine));
        p.drawLine(x, area.top(), x, area.bottom());
    }
}

// ---- WatchWindow ------------------------------------------------------------------

WatchWindow::WatchWindow(std::function<std::uint16_t(std::uint16_t)> readWord, QWidget* parent)
    : QWidget(parent, Qt::Window),
      m_readWord(std::move(readWord)),
      m_wallAtStart(std::chrono::system_clock::now()),
      m_monoAtStart(monotonicNow()),
      m_address(new QLineEdit),
      m_message(new QLabel),
      m_table(new QTableWidget(0, Columns)),
      m_plot(new TrendPlot(m_model)),
      m_span(new QComboBox),
      m_autoY(new QCheckBox(QStringLiteral("Ｙ軸自動"))),
      m_yLow(new QLineEdit),
      m_yHigh(new QLineEdit),
      m_pause(new QPushButton(QStringLiteral("一時停止"))),
      m_readout(new QLabel),
      m_triggerWord(new QComboBox),
      m_condition(new QComboBox),
      m_level(new QLineEdit(QStringLiteral("0"))),
      m_mask(new QLineEdit(QStringLiteral("FFFF"))),
      m_mode(new QComboBox),
      m_pre(new QSpinBox),
      m_arm(new QPushButton(QStringLiteral("トリガ待ち"))),
      m_triggerStatus(new QLabel)
{
    // The wall and monotonic clock readings taken together in the initializer list anchor every
    // monotonic sample time in wallMs and utcText.
    setWindowTitle(QStringLiteral(" ウォッチ＆トレンド "));
    setFont(zeb::gothicFont(9, false));
    resize(900, 640);

    auto* layout = new QVBoxLayout(this);
    auto* addRow = new QHBoxLayout;
    m_address->setPlaceholderText(QStringLiteral("アドレス (例 100h) またはレジスタ名 (例 SSR)"));
    auto* add = new QPushButton(QStringLiteral("追加"));
    auto* remove = new QPushButton(QStringLiteral("削除"));
    auto* reset = new QPushButton(QStringLiteral("最小／最大リセット"));
    auto* load = new QPushButton(QStringLiteral("リスト読込…"));
    auto* save = new QPushButton(QStringLiteral("リスト保存…"));
    addRow->addWidget(m_address, 1);
    for (QPushButton* b : {add, remove, reset, load, save})
        addRow->addWidget(b);
    layout->addLayout(addRow);
    m_message->setStyleSheet(QStringLiteral("color: #c00000"));
    layout->addWidget(m_message);

    buildTable();
    auto* splitter = new QSplitter(Qt::Vertical);
    splitter->addWidget(m_table);
    splitter->addWidget(m_plot);
    splitter->setStretchFactor(1, 1);
    layout->addWidget(splitter, 1);
    buildControls(layout);

    connect(add, &QPushButton::clicked, this, &WatchWindow::onAddClicked);
    connect(m_address, &QLineEdit::returnPressed, this, &WatchWindow::onAddClicked);
    connect(remove, &QPushButton::clicked, this, [this] {
        std::vector<int> selected;
        // Only whole selected rows count, because the table selects by row.
        for (const QModelIndex& index : m_table->selectionModel()->selectedRows())
            selected.push_back(index.row());
        // Removing from the highest index down keeps the indices still to be removed valid: rows 1
        // and 3 are removed as 3, then 1.
        std::sort(selected.rbegin(), selected.rend());
        for (int row : selected)
            m_model.remove(static_cast<std::size_t>(row));
        // Rebuilding refreshes the table, the trigger word list and the plot after the model
        // changed.
        rebuildRows();
    });
    connect(reset, &QPushButton::clicked, this, [this] {
        m_model.resetAllMinMax();
        refreshValues();
    });
    connect(save, &QPushButton::clicked, this, [this] {
        chooseFile(QStringLiteral("ウォッチリストの保存"), QStringLiteral("ウォッチリスト (*.zebwatch);;すべて (*)"), true,
                   [this](const QString& path) { return saveList(path); });
    });
    connect(load, &QPushButton::clicked, this, [this] {
        chooseFile(QStringLiteral("ウォッチリストの読込"), QStringLiteral("ウォッチリスト (*.zebwatch);;すべて (*)"), false,
                   [this](const QString& path) { return loadList(path); });
    });
    connect(m_plot, &TrendPlot::cursorMoved, this, &WatchWindow::showReadout);
    // Fills the table from the model's rows, if any, and sets the first view of the plot.
    rebuildRows();
}

void WatchWindow::buildTable()
{
    m_table->setHorizontalHeaderLabels({QStringLiteral("表示"), QStringLiteral("名前"), QStringLiteral("アドレス"),
                                        QStringLiteral("形式"), QStringLiteral("HEX"), QStringLiteral("符号なし"),
                                        QStringLiteral("符号付き"), QStringLiteral("２進"), QStringLiteral("最小"),
                                        QStringLiteral("最大"), QStringLiteral("最終変化")});
    m_table->verticalHeader()->hide();
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Widths fixed once from the widest text a column can hold: sizing the columns to
    // their contents would lay out every cell's text again at every refresh.
    const QFontMetrics metrics(m_table->font());
    const auto widthOf = [&](const QString& text) { return metrics.horizontalAdvance(text) + 16; };
    // One entry per Column, in the same order, indexed by the column number below.
    const std::array<QString, Columns> widest{
        QStringLiteral("表示 "), QStringLiteral("Control 3Fh xx"), QStringLiteral("アドレス"), QStringLiteral("符号付き▼  "),
        QStringLiteral("HEX "), QStringLiteral("符号なし"), QStringLiteral("符号付き"),
        QStringLiteral("0000 0000 0000 0000"), QStringLiteral("-32768 "), QStringLiteral("-32768 "),
        QStringLiteral("00:00:00.000")};
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    for (int c = 0; c < Columns; ++c)
        m_table->setColumnWidth(c, widthOf(widest[static_cast<std::size_t>(c)]));
    m_table->horizontalHeader()->setStretchLastSection(true);
    // onCellChanged ignores the signals that arise while the code itself fills cells, through
    // m_filling.
    connect(m_table, &QTableWidget::cellChanged, this, &WatchWindow::onCellChanged);
}

void WatchWindow::buildControls(QVBoxLayout* layout)
{
    auto* view = new QHBoxLayout;
    // The item order matches the 10, 60 and 600 seconds in spanSeconds, and setSpan selects by the
    // same index.
    m_span->addItems({QStringLiteral("10秒"), QStringLiteral("1分"), QStringLiteral("10分")});
    m_autoY->setChecked(true);
    m_yLow->setPlaceholderText(QStringLiteral("下限"));
    m_yHigh->setPlaceholderText(QStringLiteral("上限"));
    m_yLow->setMaximumWidth(70);
    m_yHigh->setMaximumWidth(70);
    m_yLow->setEnabled(false);
    m_yHigh->setEnabled(false);
    m_pause->setCheckable(true);
    auto* csv = new QPushButton(QStringLiteral("CSV出力…"));
    auto* png = new QPushButton(QStringLiteral("PNG出力…"));
    view->addWidget(new QLabel(QStringLiteral("時間幅")));
    view->addWidget(m_span);
    view->addWidget(m_autoY);
    view->addWidget(m_yLow);
    view->addWidget(m_yHigh);
    view->addWidget(m_pause);
    view->addWidget(m_readout, 1);
    view->addWidget(csv);
    view->addWidget(png);
    layout->addLayout(view);

    auto* trigger = new QHBoxLayout;
    // onArmClicked casts the index straight to Trigger::Condition, so this order must follow that
    // enum. The default is the fourth entry.
    m_condition->addItems({QStringLiteral("上回った"), QStringLiteral("下回った"), QStringLiteral("マスク一致"),
                           QStringLiteral("変化した")});
    m_condition->setCurrentIndex(3);
    // Index 0 means a single capture; any other index means Normal mode.
    m_mode->addItems({QStringLiteral("単発"), QStringLiteral("連続")});
    // The pre-trigger share is a percentage from 0 to 100, sent to the model as a fraction.
    m_pre->setRange(0, 100);
    m_pre->setValue(25);
    m_pre->setSuffix(QStringLiteral(" %"));
    m_level->setMaximumWidth(80);
    m_mask->setMaximumWidth(60);
    auto* release = new QPushButton(QStringLiteral("解除"));
    trigger->addWidget(new QLabel(QStringLiteral("トリガ")));
    trigger->addWidget(m_triggerWord);
    trigger->addWidget(m_condition);
    trigger->addWidget(new QLabel(QStringLiteral("値")));
    trigger->addWidget(m_level);
    trigger->addWidget(new QLabel(QStringLiteral("マスク")));
    trigger->addWidget(m_mask);
    trigger->addWidget(m_mode);
    trigger->addWidget(new QLabel(QStringLiteral("プリトリガ")));
    trigger->addWidget(m_pre);
    trigger->addWidget(m_arm);
    trigger->addWidget(release);
    trigger->addWidget(m_triggerStatus, 1);
    layout->addLayout(trigger);

    connect(m_span, &QComboBox::currentIndexChanged, this, [this] { refreshPlot(); });
    // A fixed range applies only when both bounds parse through parseLevel, so hex input works,
    // and only when the upper bound exceeds the lower. Otherwise the plot falls back to the
    // automatic range even while the box is unchecked.
    const auto applyY = [this] {
        const bool fixed = !m_autoY->isChecked();
        m_yLow->setEnabled(fixed);
        m_yHigh->setEnabled(fixed);
        const auto low = parseLevel(m_yLow->text());
        const auto high = parseLevel(m_yHigh->text());
        if (fixed && low && high && *high > *low)
            m_plot->setFixedRange(std::make_pair(double(*low), double(*high)));
        else
            m_plot->setFixedRange(std::nullopt);
    };
    connect(m_autoY, &QCheckBox::toggled, this, applyY);
    connect(m_yLow, &QLineEdit::editingFinished, this, applyY);
    connect(m_yHigh, &QLineEdit::editingFinished, this, applyY);
    connect(m_pause, &QPushButton::toggled, this, &WatchWindow::setPaused);
    connect(m_arm, &QPushButton::clicked, this, &WatchWindow::onArmClicked);
    connect(release, &QPushButton::clicked, this, &WatchWindow::disarm);
    connect(csv, &QPushButton::clicked, this, [this] {
        chooseFile(QStringLiteral("CSV出力"), QStringLiteral("CSV (*.csv)"), true,
                   [this](const QString& path) { return exportCsv(path); });
    });
    connect(png, &QPushButton::clicked, this, [this] {
        chooseFile(QStringLiteral("PNG出力"), QStringLiteral("PNG (*.png)"), true,
                   [this](const QString& path) { return exportPng(path); });
    });
    // Sets the status text before any trigger has been armed.
    updateTriggerStatus();
}

double WatchWindow::monotonicNow()
{
    // CLOCK_MONOTONIC does not jump when the system clock is set, so sample times and gaps stay
    // consistent.
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

qint64 WatchWindow::wallMs(double time) const
{
    // Example: with a monotonic start of 1000.0, time 1002.5 adds 2,500,000 µs to the wall time
    // taken at start.
    const auto wall = m_wallAtStart + std::chrono::microseconds(std::llround((time - m_monoAtStart) * 1e6));
    return std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count();
}

QString WatchWindow::utcText(double time) const
{
    const auto wall = m_wallAtStart + std::chrono::microseconds(std::llround((time - m_monoAtStart) * 1e6));
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(wall.time_since_epoch()).count();
    // Splits into whole seconds for gmtime_r and a microsecond remainder that is printed after the
    // date and time text.
    const std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
    std::tm tm{};
    ::gmtime_r(&seconds, &tm);
    char text[48];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    // The strftime part fills 19 characters and the remainder adds eight, well within the 48-byte
    // buffer; ".123456Z" ends the text for a remainder of 123456.
    std::snprintf(text + n, sizeof text - n, ".%06lldZ", static_cast<long long>(micros % 1'000'000));
    return QString::fromLatin1(text);
}

void WatchWindow::addWord(std::uint16_t address)
{
    // The current time goes to the model with the new row; the plot and the value range skip
    // samples older than a row's addedAt.
    const auto added = m_model.add(address, monotonicNow());
    // A failed add shows the model's error, and a successful one clears any earlier message.
    m_message->setText(added.row ? QString() : fromStd(added.error));
    rebuildRows();
}

QString WatchWindow::addText(const QString& text)
{
    const auto added = m_model.addText(text.toStdString(), monotonicNow());
    const QString error = added.row ? QString() : fromStd(added.error);
    m_message->setText(error);
    // The input is cleared only on success, so mistyped text stays there to be corrected.
    if (added.row)
        m_address->clear();
    rebuildRows();
    return error;
}

void WatchWindow::onAddClicked()
{
    addText(m_address->text());
}

void WatchWindow::rebuildRows()
{
    // While m_filling is set, the cellChanged signals from creating items are ignored.
    m_filling = true;
    const std::vector<Row>& rows = m_model.rows();
    m_table->setRowCount(static_cast<int>(rows.size()));
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        const Row& r = rows[static_cast<std::size_t>(i)];
        auto* shown = new QTableWidgetItem;
        shown->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        shown->setCheckState(r.plotted ? Qt::Checked : Qt::Unchecked);
        shown->setBackground(TrendPlot::slotColor(r.slot));
        m_table->setItem(i, Shown, shown);
        auto* name = new QTableWidgetItem(fromStd(r.name));
        // Names that come from the map stay read-only; other names can be edited and reach the
        // model through onCellChanged.
        if (r.nameFromMap)
            name->setFlags(name->flags() & ~Qt::ItemIsEditable);
        m_table->setItem(i, Name, name);
        // Dropping the old item makes setCell create a fresh read-only one.
        m_table->setItem(i, Address, nullptr);
        setCell(m_table, i, Address, addressText(r.address) + QLatin1Char('h'));
        auto* format = new QComboBox;
        format->addItems({QStringLiteral("HEX"), QStringLiteral("符号なし"), QStringLiteral("符号付き"),
                          QStringLiteral("２進")});
        // The combo's order must follow Format's order, since the index is cast both ways.
        format->setCurrentIndex(static_cast<int>(r.format));
        const std::uint16_t address = r.address;
        // The slot captures the address, not the row index: after rows are removed, rowOf finds
        // the word's current row, and a word no longer watched is ignored.
        connect(format, &QComboBox::currentIndexChanged, this, [this, address](int index) {
            if (const auto row = m_model.rowOf(address)) {
                m_model.setFormat(*row, static_cast<Format>(index));
                refreshValues();
                refreshPlot();
            }
        });
        m_table->setCellWidget(i, FormatColumn, format);
        // Emptying the value columns leaves them for refreshValues to refill from scratch.
        for (int c = Hex; c < Columns; ++c)
            m_table->setItem(i, c, nullptr);
    }
    m_filling = false;
    refreshTriggerWords();
    refreshValues();
    refreshPlot();
}

void WatchWindow::onCellChanged(int row, int column)
{
    // Signals caused by the code's own filling, and rows that no longer exist in the model, are
    // ignored.
    if (m_filling || row < 0 || row >= static_cast<int>(m_model.rows().size()))
        return;
    const auto index = static_cast<std::size_t>(row);
    if (column == Shown) {
        m_model.setPlotted(index, m_table->item(row, column)->checkState() == Qt::Checked);
        refreshPlot();
    } else if (column == Name) {
        m_model.rename(index, m_table->item(row, column)->text().toStdString());
    }
}

void WatchWindow::refreshValues()
{
    m_filling = true;
    const std::vector<Row>& rows = m_model.rows();
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        const Row& r = rows[static_cast<std::size_t>(i)];
        // A row with no reading yet shows "-" in each value column.
        if (!r.seen) {
            for (int c = Hex; c < Columns; ++c)
                setCell(m_table, i, c, QStringLiteral("-"));
            continue;
        }
        setCell(m_table, i, Hex, fromStd(watch::hexText(r.value)));
        setCell(m_table, i, Unsigned, fromStd(watch::unsignedText(r.value)));
        setCell(m_table, i, Signed, fromStd(watch::signedText(r.value)));
        setCell(m_table, i, Binary, fromStd(watch::binaryText(r.value)));
        // Min and max follow the row's chosen format, whereas the four value columns always show
        // every format.
        setCell(m_table, i, Min, valueText(r.min, r.format));
        setCell(m_table, i, Max, valueText(r.max, r.format));
        // Last change is shown as local wall-clock time, from the monotonic time through wallMs.
        setCell(m_table, i, LastChange,
                r.lastChange ? QDateTime::fromMSecsSinceEpoch(wallMs(*r.lastChange)).toString(QStringLiteral("HH:mm:ss.zzz"))
                             : QStringLiteral("-"));
    }
    m_filling = false;
}

double WatchWindow::spanSeconds() const
{
    static constexpr std::array<double, 3> kSpans{10, 60, 600};
    // The clamp covers an index of -1, which gives 10 seconds.
    return kSpans[static_cast<std::size_t>(std::clamp(m_span->currentIndex(), 0, 2))];
}

void WatchWindow::setSpan(Span span)
{
    m_span->setCurrentIndex(static_cast<int>(span));
}

void WatchWindow::setPaused(bool paused)
{
    // Pausing again keeps the first pause time, so the frozen view does not move.
    if (paused && !m_pausedAt)
        m_pausedAt = monotonicNow();
    if (!paused)
        m_pausedAt.reset();
    // setChecked emits toggled, which calls back here; on that second pass the state already
    // matches, so the loop stops.
    if (m_pause->isChecked() != paused)
        m_pause->setChecked(paused);
    refreshPlot();
}

bool WatchWindow::paused() const
{
    return m_pausedAt.has_value();
}

void WatchWindow::refreshPlot()
{
    const auto& capture = m_model.capture();
    // A capture takes precedence over both pause and the live view, and its view spans exactly
    // from its start to its end.
    if (capture) {
        m_plot->setView(capture->end, capture->end - capture->start, &*capture);
        return;
    }
    const double end = m_pausedAt ? *m_pausedAt : monotonicNow();
    m_plot->setView(end, spanSeconds(), nullptr);
}

std::vector<Sample> WatchWindow::samplesInView() const
{
    // These match what the plot shows: a whole capture, or the samples between the edges of the
    // live or paused view.
    if (const auto& capture = m_model.capture())
        return capture->samples;
    return m_model.samplesBetween(m_plot->viewEnd() - m_plot->span(), m_plot->viewEnd());
}

void WatchWindow::showReadout()
{
    const auto time = m_plot->cursorTime();
    if (!time) {
        m_readout->clear();
        return;
    }
    // The sample nearest the cursor.
    const std::vector<Sample> samples = samplesInView();
    const Sample* nearest = nullptr;
    // A linear scan; on a tie, the earlier sample stays.
    for (const Sample& s : samples)
        if (nearest == nullptr || std::abs(s.time - *time) < std::abs(nearest->time - *time))
            nearest = &s;
    if (nearest == nullptr) {
        m_readout->setText(QStringLiteral("カーソル: データなし"));
        return;
    }
    // Times count from the capture's event, or from the right edge of the view, matching the axis
    // labels.
    const double origin = m_model.capture() ? m_model.capture()->eventTime : m_plot->viewEnd();
    QString text = QStringLiteral("カーソル %1 秒:").arg(nearest->time - origin, 0, 'f', 2);
    for (const Row& r : m_model.rows()) {
        if (!r.plotted)
            continue;
        // A row for which wordIn finds nothing in that sample is left out; an unnamed row is shown
        // by its hex address.
        if (const auto word = m_model.wordIn(*nearest, r))
            text += QStringLiteral("  %1=%2").arg(fromStd(r.name.empty() ? watch::hexText(r.address) : r.name),
                                                  valueText(watch::numeric(*word, r.format), r.format));
    }
    m_readout->setText(text);
}

void WatchWindow::refreshTriggerWords()
{
    // The selected word is remembered by address and chosen again after the list is rebuilt. If
    // that word is gone, the combo keeps the first entry it was given, or none when the list is
    // empty.
    const QVariant current = m_triggerWord->currentData();
    m_triggerWord->clear();
    for (const Row& r : m_model.rows())
        m_triggerWord->addItem(QStringLiteral("%1 (%2h)").arg(fromStd(r.name), addressText(r.address)), r.address);
    const int again = m_triggerWord->findData(current);
    if (again >= 0)
        m_triggerWord->setCurrentIndex(again);
    updateTriggerStatus();
}

void WatchWindow::onArmClicked()
{
    if (m_triggerWord->currentIndex() < 0) {
        m_message->setText(QStringLiteral("トリガに使うワードをウォッチリストに追加してください。"));
        return;
    }
    Trigger t;
    t.address = static_cast<std::uint16_t>(m_triggerWord->currentData().toUInt());
    t.condition = static_cast<Trigger::Condition>(m_condition->currentIndex());
    t.mode = m_mode->currentIndex() == 0 ? Trigger::Mode::Single : Trigger::Mode::Normal;
    t.preFraction = m_pre->value() / 100.0;
    const auto level = parseLevel(m_level->text());
    bool maskOk = false;
    const unsigned mask = m_mask->text().trimmed().toUInt(&maskOk, 16);
    // The mask is checked only for the masked-match condition; the level must always parse.
    if (!level || (t.condition == Trigger::Condition::EqualsMasked && (!maskOk || mask > 0xFFFF))) {
        m_message->setText(QStringLiteral("トリガの値またはマスクが正しくありません。"));
        return;
    }
    t.level = *level;
    // The same typed value serves as both the level and the bit pattern: "-1" gives level -1 and
    // pattern 0xFFFF, and "0x8000" gives 32768 and 0x8000.
    t.pattern = static_cast<std::uint16_t>(*level);
    t.mask = static_cast<std::uint16_t>(mask);
    m_message->clear();
    armTrigger(t);
}

void WatchWindow::armTrigger(const Trigger& trigger)
{
    // Any earlier capture is dropped first, and the capture window is the span now chosen.
    m_model.dropCapture();
    m_model.arm(trigger, spanSeconds());
    updateTriggerStatus();
    refreshPlot();
}

void WatchWindow::disarm()
{
    // Disarming also drops the capture, so the plot returns to the live or paused view.
    m_model.disarm();
    m_model.dropCapture();
    updateTriggerStatus();
    refreshPlot();
}

void WatchWindow::updateTriggerStatus()
{
    QString text;
    switch (m_model.triggerState()) {
    case WatchModel::TriggerState::Off:
        // A finished capture is reported even while the trigger is off or waiting for the next
        // event.
        text = m_model.capture() ? QStringLiteral("取り込み済み") : QStringLiteral("停止中");
        break;
    case WatchModel::TriggerState::Armed:
        text = m_model.capture() ? QStringLiteral("取り込み済み・次を待機中") : QStringLiteral("待機中");
        break;
    case WatchModel::TriggerState::Filling:
        text = QStringLiteral("取り込み中");
        break;
    case WatchModel::TriggerState::Captured:
        text = QStringLiteral("取り込み済み");
        break;
    }
    // Setting the label only on change avoids a relayout at each poll.
    if (m_triggerStatus->text() != text)
        m_triggerStatus->setText(text);
}

void WatchWindow::pollDone(bool answered)
{
    // Without an answer the cache holds old words: nothing new to sample.
    if (!answered || m_model.rows().empty())
        return;
    // The status is redrawn only when a sample changed the trigger count or the trigger state.
    const auto before = m_model.triggerCount();
    const auto state = m_model.triggerState();
    m_model.sample(monotonicNow(), m_readWord);
    ++m_samples;
    if (m_model.triggerCount() != before || m_model.triggerState() != state)
        updateTriggerStatus();
    // A hidden window keeps sampling, so the history and the triggers go on; only the display work
    // is skipped.
    if (!isVisible())
        return;
    // The table at 5 Hz: as fast as anyone reads numbers, at a quarter of the repaints;
    // the plot shows every sample.
    if (m_samples % 4 == 0)
        refreshValues();
    // A paused live view stays still. While a capture exists, the plot follows it even when
    // paused.
    if (!m_pausedAt || m_model.capture())
        refreshPlot();
}

QString WatchWindow::exportCsv(const QString& path) const
{
    const std::string text =
        m_model.csv(samplesInView(), [this](double t) { return utcText(t).toStdString(); });
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // export leaves any earlier file whole. The returned text is empty on success and otherwise
    // becomes the window's message.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), static_cast<qint64>(text.size())) < 0 ||
        !file.commit())
        return QStringLiteral("%1 に書き込めません: %2").arg(path, file.errorString());
    return {};
}

QString WatchWindow::exportPng(const QString& path)
{
    // grab renders the plot at its current on-screen size.
    if (!m_plot->grab().save(path, "PNG"))
        return QStringLiteral("%1 に書き込めません。").arg(path);
    return {};
}

QString WatchWindow::saveList(const QString& path) const
{
    const std::string text = m_model.saveText();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), static_cast<qint64>(text.size())) < 0 ||
        !file.commit())
        return QStringLiteral("%1 に書き込めません: %2").arg(path, file.errorString());
    return {};
}

QString WatchWindow::loadList(const QString& path)
{
    QFile file(path);
    // A watch list is a few lines: a bigger file is not one.
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("%1 を読めません: %2").arg(path, file.errorString());
    // The size check comes after open, so a missing file reports the open error.
    if (file.size() > 64 * 1024)
        return QStringLiteral("%1 はウォッチリストではありません。").arg(path);
    // The model's error text is shown as it is, and the table is rebuilt only when loading
    // succeeded.
    const std::string error = m_model.loadText(file.readAll().toStdString(), monotonicNow());
    if (!error.empty())
        return fromStd(error);
    rebuildRows();
    return {};
}

void WatchWindow::chooseFile(const QString& title, const QString& filter, bool save,
                             const std::function<QString(const QString&)>& action)
{
    const QString path = save ? QFileDialog::getSaveFileName(this, title, QString(), filter)
                              : QFileDialog::getOpenFileName(this, title, QString(), filter);
    // A cancelled dialog returns an empty path and leaves the message as it was. Otherwise the
    // action's result replaces it, and an empty result clears it.
    if (path.isEmpty())
        return;
    m_message->setText(action(path));
}

void WatchWindow::closeEvent(QCloseEvent* event)
{
    // Closing only hides it: the list and the samples stay for the next showing.
    hide();
    // Ignoring the event keeps the widget alive.
    event->ignore();
}
