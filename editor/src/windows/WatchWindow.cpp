/*
 * Keeps a watch list of chip words in a WatchModel, shows each word in a table in four formats
 * with its minimum, maximum and last change time, and plots the samples with a TrendPlot. pollDone
 * is the heartbeat: after each answered poll it samples every watched word through m_readWord,
 * lets the model run the trigger, and refreshes the table and the plot at their own rates. The
 * trigger controls are turned into a Trigger that the model arms; while the model holds a capture,
 * the plot and both exports show that capture instead of the live or paused view. Times are
 * monotonic seconds, turned into wall-clock times through the pair taken at construction.
 * m_filling stops onCellChanged from treating the window's own table fills as user edits.
 */
#include "WatchWindow.h"

#include "EditorSupport.h"
#include "ZEB_610_USB_ACCSES.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QSignalBlocker>
#include <QTimeZone>
#include <QToolTip>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSaveFile>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>


#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>

#include <zebcommon/recording.h>

using watch::Format;
using watch::Row;
using watch::Sample;
using watch::Trigger;
using watch::WatchModel;

namespace {

// The order must match the header list in buildTable and the widths array there. Hex to LastChange
// are the value columns that refreshValues fills, and Columns is the column count.
enum Column { Shown, Name, Address, FormatColumn, Hex, Unsigned, Signed, Binary, Min, Max, LastChange, Columns };

QString fromStd(const std::string& text)
{
    return QString::fromStdString(text);
}

// Upper-case hex, at least three digits, zero padded. For example 0x5A gives "05A" and 0x57E gives
// "57E". A longer value is not cut.
QString addressText(std::uint16_t address)
{
    return QString::number(address, 16).toUpper().rightJustified(3, QLatin1Char('0'));
}

// A Y bound typed by the user: decimal, or hex with 0x or h.
std::optional<std::int32_t> parseNumber(const QString& input)
{
    // Upper-casing first lets both "0x" and "0X", and "h" and "H", be accepted. For example "0x1f"
    // and "1Fh" both give 31, and "-5" gives -5. Empty text fails toInt and gives nullopt.
    QString text = input.trimmed().toUpper();
    bool ok = false;
    std::int32_t value = 0;
    if (text.startsWith(QLatin1String("0X")))
        value = text.mid(2).toInt(&ok, 16);
    else if (text.endsWith(QLatin1Char('H')))
        value = text.chopped(1).toInt(&ok, 16);
    else
        value = text.toInt(&ok, 10);
    // The range covers both a signed and an unsigned reading of a 16-bit word, so a Y bound can be
    // given either way.
    if (!ok || value < -32768 || value > 65535)
        return std::nullopt;
    return value;
}

// A new cell is made read-only. An existing cell has its text set only when the text differs, so
// unchanged values cause no repaint and no cellChanged. Both callers hold m_filling while they
// call this.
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

// The four formats as the table's headers and format boxes name them, in Format order.
QStringList formatChoices()
{
    // The position of each entry is cast to Format and back in rebuildRows and showLevelFormat, so
    // this list must stay in Format's order.
    return {QStringLiteral("HEX"), QCoreApplication::translate("WatchWindow", "符号なし"),
            QCoreApplication::translate("WatchWindow", "符号付き"), QCoreApplication::translate("WatchWindow", "２進")};
}

} // namespace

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
      m_autoY(new QCheckBox(tr("Ｙ軸自動"))),
      m_yLow(new QLineEdit),
      m_yHigh(new QLineEdit),
      m_pause(new QPushButton(tr("一時停止"))),
      m_shared(new QCheckBox(tr("共通軸"))),
      m_triggerWord(new QComboBox),
      m_condition(new QComboBox),
      m_level(new QLineEdit(QStringLiteral("0"))),
      m_levelFormat(new QLabel),
      m_mask(new QLineEdit(QStringLiteral("FFFF"))),
      m_mode(new QComboBox),
      m_pre(new QSpinBox),
      m_arm(new QPushButton(tr("トリガ待ち"))),
      m_triggerStatus(new QLabel)
{
    setWindowTitle(tr(" ウォッチ＆トレンド "));
    setFont(zeb::gothicFont(9, false));
    resize(900, 640);
    // Long texts wrap or are cut, never widen the window.
    m_message->setWordWrap(true);
    // The Ignored horizontal policy lets these labels shrink below the width of their text.
    m_message->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_triggerStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    // From top to bottom: the add row, the red message line, the table over the plot in a
    // splitter, the view controls and the trigger row.
    auto* layout = new QVBoxLayout(this);
    auto* addRow = new QHBoxLayout;
    m_address->setPlaceholderText(tr("アドレス (例 100h) またはレジスタ名 (例 SSR)"));
    auto* add = new QPushButton(tr("追加"));
    auto* remove = new QPushButton(tr("削除"));
    auto* reset = new QPushButton(tr("最小／最大リセット"));
    auto* load = new QPushButton(tr("リスト読込…"));
    auto* save = new QPushButton(tr("リスト保存…"));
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
    // Extra height goes to the plot rather than the table.
    splitter->setStretchFactor(1, 1);
    layout->addWidget(splitter, 1);
    buildControls(layout);

    connect(add, &QPushButton::clicked, this, &WatchWindow::onAddClicked);
    connect(m_address, &QLineEdit::returnPressed, this, &WatchWindow::onAddClicked);
    // Removes every selected row from the model and then rebuilds the table and trigger list once.
    connect(remove, &QPushButton::clicked, this, [this] {
        std::vector<int> selected;
        for (const QModelIndex& index : m_table->selectionModel()->selectedRows())
            selected.push_back(index.row());
        // Rows are removed from the highest index down. With rows 1 and 3 selected, 3 goes first;
        // removing 1 first would shift old row 3 to index 2 and remove the wrong word.
        std::sort(selected.rbegin(), selected.rend());
        for (int row : selected)
            m_model.remove(static_cast<std::size_t>(row));
        rebuildRows();
    });
    // Resets every row's minimum and maximum and redraws the table so the new values show at once.
    connect(reset, &QPushButton::clicked, this, [this] {
        m_model.resetAllMinMax();
        refreshValues();
    });
    connect(save, &QPushButton::clicked, this, [this] {
        chooseFile(tr("ウォッチリストの保存"), tr("ウォッチリスト (*.zebwatch);;すべて (*)"),
                   QStringLiteral("zebwatch"), true, [this](const QString& path) { return saveList(path); });
    });
    connect(load, &QPushButton::clicked, this, [this] {
        chooseFile(tr("ウォッチリストの読込"), tr("ウォッチリスト (*.zebwatch);;すべて (*)"),
                   QStringLiteral("zebwatch"), false, [this](const QString& path) { return loadList(path); });
    });
    // Zoom and pan requests from the plot come back through setView, which may pause the view.
    connect(m_plot, &TrendPlot::viewRequested, this, &WatchWindow::setView);
    // Builds the empty table, the trigger word list, the trigger status and the first plot view.
    rebuildRows();
}

void WatchWindow::buildTable()
{
    const QStringList formats = formatChoices();
    // The four value column headers reuse the format names, so a value column and its format
    // choice read alike.
    const QStringList headers{tr("表示"), tr("名前"), tr("アドレス"), tr("形式"), formats[0], formats[1],
                              formats[2], formats[3], tr("最小"), tr("最大"), tr("最終変化")};
    m_table->setHorizontalHeaderLabels(headers);
    m_table->verticalHeader()->hide();
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Widths fixed once from the widest text a column can hold: sizing the columns to
    // their contents would lay out every cell's text again at every refresh.
    const QFontMetrics metrics(m_table->font());
    // 16 pixels of padding beyond the text's advance.
    const auto widthOf = [&](const QString& text) { return metrics.horizontalAdvance(text) + 16; };
    // For each column, the widest text it should hold. The Format column takes the widest of its
    // header and the four format names, plus room for the combo box arrow. Binary is sized for
    // sixteen digits in groups of four, and minimum and maximum for "-32768".
    const std::array<QString, Columns> widest{
        headers[Shown] + QStringLiteral(" "), QStringLiteral("Control 3Fh xx"), headers[Address],
        std::max({headers[FormatColumn], formats[0], formats[1], formats[2], formats[3]},
                 [&](const QString& a, const QString& b) { return metrics.horizontalAdvance(a) < metrics.horizontalAdvance(b); }) +
            QStringLiteral("▼  "),
        headers[Hex] + QStringLiteral(" "), headers[Unsigned], headers[Signed],
        QStringLiteral("0000 0000 0000 0000"), QStringLiteral("-32768 "), QStringLiteral("-32768 "),
        QStringLiteral("00:00:00.000")};
    // Interactive mode still lets the user drag a column wider.
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    for (int c = 0; c < Columns; ++c)
        m_table->setColumnWidth(c, widthOf(widest[static_cast<std::size_t>(c)]));
    m_table->horizontalHeader()->setStretchLastSection(true);
    // cellChanged fires for program changes too; onCellChanged ignores those while m_filling is
    // set.
    connect(m_table, &QTableWidget::cellChanged, this, &WatchWindow::onCellChanged);
}

void WatchWindow::buildControls(QVBoxLayout* layout)
{
    auto* view = new QHBoxLayout;
    // The item order must match kSpans below, and setSpan's cast of Span to an index.
    m_span->addItems({tr("10秒"), tr("1分"), tr("10分"), tr("1時間")});
    m_span->setToolTip(tr("ホイールで拡大・縮小、中ボタンまたは Shift＋ドラッグで移動、右クリックでカーソル消去"));
    // The Y axis starts out automatic, so both bound fields start disabled.
    m_autoY->setChecked(true);
    m_yLow->setPlaceholderText(tr("下限"));
    m_yHigh->setPlaceholderText(tr("上限"));
    m_yLow->setMaximumWidth(70);
    m_yHigh->setMaximumWidth(70);
    m_yLow->setEnabled(false);
    m_yHigh->setEnabled(false);
    m_pause->setCheckable(true);
    auto* csv = new QPushButton(tr("CSV出力…"));
    auto* png = new QPushButton(tr("PNG出力…"));
    view->addWidget(new QLabel(tr("時間幅")));
    view->addWidget(m_span);
    view->addWidget(m_autoY);
    view->addWidget(m_yLow);
    view->addWidget(m_yHigh);
    view->addWidget(m_pause);
    view->addWidget(m_shared);
    view->addStretch(1);
    view->addWidget(csv);
    view->addWidget(png);
    layout->addLayout(view);

    auto* trigger = new QHBoxLayout;
    // The item index is cast to Trigger::Condition in triggerFromControls, so these must stay in
    // enum order. Index 3 is the default, and it must be the item that showLevelFormat compares
    // with Changes.
    m_condition->addItems({tr("上回った"), tr("下回った"), tr("マスク一致"),
                           tr("変化した")});
    m_condition->setCurrentIndex(3);
    // Index 0 is read as Single and index 1 as Normal.
    m_mode->addItems({tr("単発"), tr("連続")});
    // The pre-trigger share as a percent. The default 25 becomes a preFraction of 0.25.
    m_pre->setRange(0, 100);
    m_pre->setValue(25);
    m_pre->setSuffix(QStringLiteral(" %"));
    // Wide enough for "DRC 3Fh (57Eh)"; a longer label is cut, never widens the row.
    m_triggerWord->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_triggerWord->setMinimumContentsLength(13);
    m_level->setMaximumWidth(120);
    // Room for a signed value however long the row's labels are in the user's language.
    m_level->setMinimumWidth(m_level->fontMetrics().horizontalAdvance(QStringLiteral("-32768")) + 14);
    m_mask->setMaximumWidth(60);
    // Room for four hex digits.
    m_mask->setMinimumWidth(m_mask->fontMetrics().horizontalAdvance(QStringLiteral("FFFF")) + 14);
    m_mask->setToolTip(tr("マスク (HEX)"));
    auto* release = new QPushButton(tr("解除"));
    trigger->addWidget(new QLabel(tr("トリガ")));
    trigger->addWidget(m_triggerWord);
    trigger->addWidget(m_condition);
    trigger->addWidget(new QLabel(tr("値")));
    trigger->addWidget(m_level);
    trigger->addWidget(m_levelFormat);
    trigger->addWidget(new QLabel(tr("マスク(HEX)")));
    trigger->addWidget(m_mask);
    trigger->addWidget(m_mode);
    trigger->addWidget(new QLabel(tr("プリトリガ")));
    trigger->addWidget(m_pre);
    trigger->addWidget(m_arm);
    trigger->addWidget(release);
    trigger->addWidget(m_triggerStatus, 1);
    layout->addLayout(trigger);

    // An index of -1, as when the box is cleared, clamps to the first span of 10 seconds.
    connect(m_span, &QComboBox::currentIndexChanged, this, [this](int index) {
        static constexpr std::array<double, 4> kSpans{10, 60, 600, 3600};
        m_spanSeconds = kSpans[static_cast<std::size_t>(std::clamp(index, 0, 3))];
        refreshPlot();
    });
    connect(m_shared, &QCheckBox::toggled, m_plot, &TrendPlot::setSharedAxis);
    // The level hint and the enabled state of the level and mask fields follow both the chosen
    // word and the condition.
    connect(m_triggerWord, &QComboBox::currentIndexChanged, this, &WatchWindow::showLevelFormat);
    connect(m_condition, &QComboBox::currentIndexChanged, this, &WatchWindow::showLevelFormat);
    // Typing in the level or mask field clears the error mark that triggerFromControls set on it.
    for (QLineEdit* field : {m_level, m_mask})
        connect(field, &QLineEdit::textEdited, this, [field] { markField(field, QString()); });
    // A fixed Y range is used only when the automatic box is off, both bounds parse and the upper
    // one is greater. For example "0" and "100h" give 0 to 256, while "10" and "5" fall back to
    // automatic scaling.
    const auto applyY = [this] {
        const bool fixed = !m_autoY->isChecked();
        m_yLow->setEnabled(fixed);
        m_yHigh->setEnabled(fixed);
        const auto low = parseNumber(m_yLow->text());
        const auto high = parseNumber(m_yHigh->text());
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
        chooseFile(tr("CSV出力"), QStringLiteral("CSV (*.csv)"), QStringLiteral("csv"), true,
                   [this](const QString& path) { return exportCsv(path); });
    });
    connect(png, &QPushButton::clicked, this, [this] {
        chooseFile(tr("PNG出力"), QStringLiteral("PNG (*.png)"), QStringLiteral("png"), true,
                   [this](const QString& path) { return exportPng(path); });
    });
    // Shows the trigger state before the first poll.
    updateTriggerStatus();
}

// Monotonic seconds as a double. They do not jump when the wall clock is set, so sample times stay
// ordered.
double WatchWindow::monotonicNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

qint64 WatchWindow::wallMs(double time) const
{
    // Maps monotonic time to wall time through the pair taken at construction. For example, a time
    // 2.5 s after m_monoAtStart gives the start wall time plus 2500 ms. The wall clock is not read
    // again, so later clock changes are not reflected.
    const auto wall = m_wallAtStart + std::chrono::microseconds(std::llround((time - m_monoAtStart) * 1e6));
    return std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count();
}

QString WatchWindow::utcText(double time) const
{
    // The same mapping as wallMs, cast to the system clock's own duration and formatted by the
    // recording library's utc_text.
    const auto wall = m_wallAtStart + std::chrono::microseconds(std::llround((time - m_monoAtStart) * 1e6));
    return QString::fromStdString(zeb::recording::utc_text(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(wall)));
}

void WatchWindow::addWord(std::uint16_t address)
{
    // The model adds the word with the current time, or gives an error that is shown. The table is
    // rebuilt either way.
    const auto added = m_model.add(address, monotonicNow());
    m_message->setText(added.row ? QString() : fromStd(added.error));
    rebuildRows();
}

QString WatchWindow::addText(const QString& text)
{
    // The model parses the text. On success the input field is cleared; on failure it is kept so
    // the user can correct it. The error text is also returned so that callers other than the add
    // button can report it.
    const auto added = m_model.addText(text.toStdString(), monotonicNow());
    const QString error = added.row ? QString() : fromStd(added.error);
    m_message->setText(error);
    if (added.row)
        m_address->clear();
    rebuildRows();
    return error;
}

QString WatchWindow::addWatched(std::uint16_t address, const std::optional<std::string>& label,
                                std::optional<watch::Format> format)
{
    // Hex unless a format is given. A failure returns the model's error without touching the
    // table.
    const auto added = m_model.add(address, monotonicNow(), format.value_or(Format::Hex));
    if (!added.row)
        return fromStd(added.error);
    if (label)
        m_model.rename(*added.row, *label);
    if (format)
        m_model.setFormat(*added.row, *format);
    rebuildRows();
    return QString();
}

bool WatchWindow::removeWatched(std::uint16_t address)
{
    // Returns false, and changes nothing, when the address is not on the list.
    const auto row = m_model.rowOf(address);
    if (!row)
        return false;
    m_model.remove(*row);
    rebuildRows();
    updateTriggerStatus();
    return true;
}

void WatchWindow::armFromScript(watch::Trigger trigger)
{
    // The pre-trigger share always comes from the spin box, replacing the one given. The controls
    // are set to show the trigger before it is armed.
    trigger.preFraction = m_pre->value() / 100.0;
    showTriggerSettings(trigger);
    armTrigger(trigger);
}

void WatchWindow::onAddClicked()
{
    addText(m_address->text());
}

void WatchWindow::rebuildRows()
{
    // Rebuilds every row from the model. m_filling keeps the setItem calls below from reaching the
    // model as user edits.
    m_filling = true;
    const std::vector<Row>& rows = m_model.rows();
    m_table->setRowCount(static_cast<int>(rows.size()));
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        const Row& r = rows[static_cast<std::size_t>(i)];
        auto* shown = new QTableWidgetItem;
        // Checkable but not editable. The slot colour as background ties the row to its line in
        // the plot.
        shown->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        shown->setCheckState(r.plotted ? Qt::Checked : Qt::Unchecked);
        shown->setBackground(TrendPlot::slotColor(r.slot));
        m_table->setItem(i, Shown, shown);
        auto* name = new QTableWidgetItem(fromStd(r.name));
        // A name that comes from the register map cannot be renamed in the table.
        if (r.nameFromMap)
            name->setFlags(name->flags() & ~Qt::ItemIsEditable);
        m_table->setItem(i, Name, name);
        // Deleting the old item makes setCell create a fresh read-only one, instead of only
        // updating the text of an item left over from another row.
        m_table->setItem(i, Address, nullptr);
        setCell(m_table, i, Address, addressText(r.address) + QLatin1Char('h'));
        auto* format = new QComboBox;
        format->addItems(formatChoices());
        format->setCurrentIndex(static_cast<int>(r.format));
        // The combo box captures the address, not the row index, because removing rows shifts the
        // indices; the row is looked up when the format changes.
        const std::uint16_t address = r.address;
        connect(format, &QComboBox::currentIndexChanged, this, [this, address](int index) {
            if (const auto row = m_model.rowOf(address)) {
                m_model.setFormat(*row, static_cast<Format>(index));
                showLevelFormat();
                refreshValues();
                refreshPlot();
            }
        });
        // Each rebuild replaces the previous combo box in this cell.
        m_table->setCellWidget(i, FormatColumn, format);
        // The value cells are emptied here and filled by refreshValues below.
        for (int c = Hex; c < Columns; ++c)
            m_table->setItem(i, c, nullptr);
    }
    m_filling = false;
    // The trigger list, values and plot all depend on the rows, so they are refreshed after the
    // table matches the model.
    refreshTriggerWords();
    refreshValues();
    refreshPlot();
}

void WatchWindow::onCellChanged(int row, int column)
{
    // Only user edits of the show box or the name reach the model; fills and out-of-range rows are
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

// Fills the value columns from the model, using setCell so that only changed texts are set.
void WatchWindow::refreshValues()
{
    m_filling = true;
    const std::vector<Row>& rows = m_model.rows();
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        const Row& r = rows[static_cast<std::size_t>(i)];
        // A word that has not been read yet shows "-" in every value column.
        if (!r.seen) {
            for (int c = Hex; c < Columns; ++c)
                setCell(m_table, i, c, QStringLiteral("-"));
            continue;
        }
        setCell(m_table, i, Hex, fromStd(watch::hexText(r.value)));
        setCell(m_table, i, Unsigned, fromStd(watch::unsignedText(r.value)));
        setCell(m_table, i, Signed, fromStd(watch::signedText(r.value)));
        setCell(m_table, i, Binary, fromStd(watch::binaryText(r.value)));
        // Minimum and maximum are shown in the row's chosen format. The four value columns always
        // show all four formats.
        setCell(m_table, i, Min, TrendPlot::shortText(r.min, r.format));
        setCell(m_table, i, Max, TrendPlot::shortText(r.max, r.format));
        // The last change is shown in local time, down to milliseconds.
        setCell(m_table, i, LastChange,
                r.lastChange ? QDateTime::fromMSecsSinceEpoch(wallMs(*r.lastChange)).toString(QStringLiteral("HH:mm:ss.zzz"))
                             : QStringLiteral("-"));
    }
    m_filling = false;
}

double WatchWindow::spanSeconds() const
{
    return m_spanSeconds;
}

void WatchWindow::setSpan(Span span)
{
    // Goes through the combo box, so its handler sets m_spanSeconds and redraws the plot.
    m_span->setCurrentIndex(static_cast<int>(span));
}

void WatchWindow::setPaused(bool paused)
{
    // Pausing keeps an end time that is already held, such as one set by setView. Resuming clears
    // it.
    if (paused && !m_pausedAt)
        m_pausedAt = monotonicNow();
    if (!paused)
        m_pausedAt.reset();
    // Setting the button emits toggled, which calls this again; by then the state is already set,
    // so the second call only redraws.
    if (m_pause->isChecked() != paused)
        m_pause->setChecked(paused);
    refreshPlot();
}

bool WatchWindow::paused() const
{
    // Paused exactly while a view end time is held.
    return m_pausedAt.has_value();
}

void WatchWindow::setView(double end, double span)
{
    // Anywhere over the ring: from a second to all it holds; a view that ends before
    // now holds still (paused) until the user resumes.
    const watch::SampleRing& ring = m_model.ring();
    const double now = monotonicNow();
    const double oldest = ring.size() > 0 ? ring.at(0).time : now;
    // The span runs from kMinSpan up to the larger of the ring's age and an hour. A ring holding
    // 20 minutes allows up to 3600 s; one holding 2 hours allows 7200 s.
    m_spanSeconds = std::clamp(span, kMinSpan, std::max(kMinSpan, std::max(now - oldest, 3600.0)));
    // The end may not put the view's start before the oldest sample. When the ring is shorter than
    // the span, the lower limit is now, so the end becomes now and the view goes live.
    end = std::clamp(end, std::min(now, oldest + m_spanSeconds), now);
    // An end within a millisecond of now counts as live.
    if (end >= now - 1e-3) {
        setPaused(false);
        return;
    }
    m_pausedAt = end;
    if (!m_pause->isChecked()) {
        // The button only shows the paused state here. Blocking its signal keeps setPaused from
        // running and redrawing a second time.
        const QSignalBlocker quiet(m_pause);
        m_pause->setChecked(true);
    }
    refreshPlot();
}

void WatchWindow::refreshPlot()
{
    const auto& capture = m_model.capture();
    // A capture takes precedence: the plot shows exactly its start to end, and gets the capture
    // itself to draw.
    if (capture) {
        m_plot->setView(capture->end, capture->end - capture->start, &*capture);
        return;
    }
    const double end = m_pausedAt ? *m_pausedAt : monotonicNow();
    m_plot->setView(end, spanSeconds(), nullptr);
}

std::vector<Sample> WatchWindow::samplesInView() const
{
    // The capture's samples, or those between the plot's current view edges.
    if (const auto& capture = m_model.capture())
        return capture->samples;
    return m_model.samplesBetween(m_plot->viewEnd() - m_plot->span(), m_plot->viewEnd());
}

void WatchWindow::setLinkState(const QString& why)
{
    // Values that are the last ones read are drawn grey, as in the value windows.
    QPalette palette = m_table->palette();
    // An empty reason means the board answers. Any other text greys the values and becomes part of
    // the tool tip.
    palette.setColor(QPalette::Text, why.isEmpty() ? QColor(Qt::black) : QColor(150, 150, 150));
    m_table->setPalette(palette);
    m_table->setToolTip(why.isEmpty() ? QString() : tr("%1：表示中の値は最後に読めた値です。").arg(why));
    m_linkDown = why;
    // The plot is dimmed with the same reason.
    m_plot->setDimmed(why);
}

void WatchWindow::refreshTriggerWords()
{
    // The chosen word is kept by its address, not by its position in the list.
    const QVariant current = m_triggerWord->currentData();
    m_triggerWord->clear();
    for (const Row& r : m_model.rows())
        m_triggerWord->addItem(QStringLiteral("%1 (%2h)").arg(fromStd(r.name), addressText(r.address)), r.address);
    // If that word is no longer watched, the box stays on its first item, or on none when the list
    // is empty.
    const int again = m_triggerWord->findData(current);
    if (again >= 0)
        m_triggerWord->setCurrentIndex(again);
    showLevelFormat();
    updateTriggerStatus();
}

std::optional<watch::Format> WatchWindow::triggerFormat() const
{
    // The format of the word chosen for the trigger, or nullopt. The index check is needed because
    // an empty box gives invalid data, which converts to address 0 and would match a watched word
    // at address 0.
    if (const auto row = m_model.rowOf(static_cast<std::uint16_t>(m_triggerWord->currentData().toUInt()));
        row && m_triggerWord->currentIndex() >= 0)
        return m_model.rows()[*row].format;
    return std::nullopt;
}

void WatchWindow::showLevelFormat()
{
    const Format format = triggerFormat().value_or(Format::Hex);
    const QString hint = QStringLiteral("(%1)").arg(fromStd(watch::formatHint(format)));
    // The label is set only when its text changes, to avoid needless relayouts.
    if (m_levelFormat->text() != hint)
        m_levelFormat->setText(hint);
    m_level->setPlaceholderText(fromStd(watch::formatHint(format)));
    // The mask field is enabled only for the masked-equal condition, and the level field is
    // disabled only for the change condition.
    m_mask->setEnabled(m_condition->currentIndex() == static_cast<int>(Trigger::Condition::EqualsMasked));
    m_level->setEnabled(m_condition->currentIndex() != static_cast<int>(Trigger::Condition::Changes));
}

void WatchWindow::markField(QLineEdit* field, const QString& error)
{
    // An empty error removes the mark and the tool tip. A non-empty one marks the field red and,
    // if the field is visible, shows the message below it at once.
    field->setStyleSheet(error.isEmpty() ? QString() : QStringLiteral("QLineEdit { background: #ffe0e0; border: 1px solid #c00000; }"));
    field->setToolTip(error);
    field->setProperty("error", error);
    if (!error.isEmpty() && field->isVisible())
        QToolTip::showText(field->mapToGlobal(QPoint(0, field->height())), error, field);
}

std::optional<Trigger> WatchWindow::triggerFromControls(bool showErrors)
{
    // Without a watched word there is no trigger. The message goes on the level field, as there is
    // no field for the word.
    if (m_triggerWord->currentIndex() < 0) {
        if (showErrors)
            markField(m_level, tr("トリガに使うワードをウォッチリストに追加してください。"));
        return std::nullopt;
    }
    Trigger t;
    t.address = static_cast<std::uint16_t>(m_triggerWord->currentData().toUInt());
    t.condition = static_cast<Trigger::Condition>(m_condition->currentIndex());
    // Index 0 is single, and any other index is read as Normal.
    t.mode = m_mode->currentIndex() == 0 ? Trigger::Mode::Single : Trigger::Mode::Normal;
    t.preFraction = m_pre->value() / 100.0;
    const Format format = triggerFormat().value_or(Format::Hex);
    // The value in the row's own format; "changes" needs none.
    const watch::ParsedValue level = t.condition == Trigger::Condition::Changes
                                         ? watch::ParsedValue{0, {}}
                                         : watch::parseValue(m_level->text().toStdString(), format);
    // The mask is parsed only for the masked-equal condition. Otherwise it is 0xFFFF, all bits.
    const watch::ParsedValue mask = t.condition == Trigger::Condition::EqualsMasked
                                        ? watch::parseMask(m_mask->text().toStdString())
                                        : watch::ParsedValue{0xFFFF, {}};
    // With showErrors false, as when a list is saved, a bad field gives nullopt without marks or
    // focus changes. With it true, the focus goes to the first bad field.
    if (showErrors) {
        markField(m_level, fromStd(level.error));
        markField(m_mask, fromStd(mask.error));
        if (!level.value)
            m_level->setFocus();
        else if (!mask.value)
            m_mask->setFocus();
    }
    if (!level.value || !mask.value)
        return std::nullopt;
    t.level = *level.value;
    // The same parsed value serves as the threshold and, cut to 16 bits, as the pattern. A signed
    // -1 becomes the pattern 0xFFFF.
    t.pattern = static_cast<std::uint16_t>(*level.value);
    t.mask = static_cast<std::uint16_t>(*mask.value);
    return t;
}

void WatchWindow::onArmClicked()
{
    if (const auto t = triggerFromControls(true))
        armTrigger(*t);
}

void WatchWindow::showTriggerSettings(const Trigger& t)
{
    // The word is selected only if it is on the list. Otherwise the box keeps its current choice.
    if (const int index = m_triggerWord->findData(t.address); index >= 0)
        m_triggerWord->setCurrentIndex(index);
    m_condition->setCurrentIndex(static_cast<int>(t.condition));
    m_mode->setCurrentIndex(t.mode == Trigger::Mode::Single ? 0 : 1);
    // The stored fraction is shown as a rounded percent. 0.25 gives 25.
    m_pre->setValue(static_cast<int>(std::lround(t.preFraction * 100)));
    const Format format = triggerFormat().value_or(Format::Hex);
    // For the masked-equal condition, the level field shows the pattern read in the row's format.
    // For the other conditions it shows the stored level.
    const std::int32_t level = t.condition == Trigger::Condition::EqualsMasked ? watch::numeric(t.pattern, format) : t.level;
    m_level->setText(fromStd(watch::valueText(level, format)));
    m_mask->setText(fromStd(watch::hexText(t.mask)));
    markField(m_level, QString());
    markField(m_mask, QString());
    showLevelFormat();
}

void WatchWindow::armTrigger(const Trigger& trigger)
{
    // The old capture is dropped first, so while the new trigger waits the plot returns to the
    // live or paused view. The model gets the current span.
    m_model.dropCapture();
    m_model.arm(trigger, spanSeconds());
    updateTriggerStatus();
    refreshPlot();
}

void WatchWindow::disarm()
{
    // Disarming also drops any capture, so the plot goes back to the live or paused view.
    m_model.disarm();
    m_model.dropCapture();
    updateTriggerStatus();
    refreshPlot();
}

void WatchWindow::updateTriggerStatus()
{
    QString text;
    // A kept capture is named both when the trigger is off and while it waits for the next event.
    switch (m_model.triggerState()) {
    case WatchModel::TriggerState::Off:
        text = m_model.capture() ? tr("取り込み済み") : tr("停止中");
        break;
    case WatchModel::TriggerState::Armed:
        text = m_model.capture() ? tr("取り込み済み・次を待機中") : tr("待機中");
        break;
    case WatchModel::TriggerState::Filling:
        text = tr("取り込み中");
        break;
    case WatchModel::TriggerState::Captured:
        text = tr("取り込み済み");
        break;
    }
    // The text is set only when it changes, since this runs after every poll in which the trigger
    // moved.
    if (m_triggerStatus->text() != text)
        m_triggerStatus->setText(text);
}

void WatchWindow::pollDone(bool answered)
{
    // Without an answer the cache holds old words: nothing new to sample.
    if (!answered || m_model.rows().empty())
        return;
    // The count and the state before sampling are compared after it, to tell whether this sample
    // moved the trigger.
    const auto before = m_model.triggerCount();
    const auto state = m_model.triggerState();
    // Sampling goes on while the window is hidden, so the trend and the trigger keep running
    // behind it.
    m_model.sample(monotonicNow(), m_readWord);
    ++m_samples;
    const bool triggerMoved = m_model.triggerCount() != before || m_model.triggerState() != state;
    if (triggerMoved)
        updateTriggerStatus();
    if (!isVisible())
        return;
    // The table at 5 Hz: as fast as anyone reads numbers, at a quarter of the repaints;
    // the plot shows every sample.
    if (m_samples % 4 == 0)
        refreshValues();
    // Spans of minutes move by less than a pixel per sample: once a second is enough.
    // A frozen capture is drawn again only when the trigger moved on (a new capture).
    const bool due = m_spanSeconds <= 60 || m_samples % 20 == 0;
    // The plot is redrawn when the trigger moved. Otherwise it is redrawn only for a live view
    // that is due and has no frozen capture.
    if (triggerMoved || (!m_pausedAt && due && !m_model.capture()))
        refreshPlot();
}

QString WatchWindow::exportCsv(const QString& path) const
{
    // A capture gives times from its start, a live view from its first sample, and no samples give
    // 0. Each time is also given as UTC text through utcText.
    const std::vector<Sample> samples = samplesInView();
    // Time counts from the start of the capture, or of what the plot shows.
    const double origin = m_model.capture() ? m_model.capture()->start
                                            : (samples.empty() ? 0.0 : samples.front().time);
    const std::string text =
        m_model.csv(samples, origin, [this](double t) { return utcText(t).toStdString(); });
    // QSaveFile replaces the target only when commit succeeds, so a failed write leaves any old
    // file as it was. Returns the error text, or empty on success.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), static_cast<qint64>(text.size())) < 0 ||
        !file.commit())
        return tr("%1 に書き込めません: %2").arg(path, file.errorString());
    return {};
}

QString WatchWindow::boardSerial()
{
    // Board 0, the one the editor opens, as the ports library lists it.
    return ZEB_610_USB_ACCSES::FirstBoardSerial();
}

// The image is laid out with an 8-pixel margin: the title, the span and board lines, a 6-pixel
// gap, the plot, then the legend in columns 220 pixels wide.
QImage WatchWindow::exportImage()
{
    // The plot under a title, the time span and the board, with a legend below it, so
    // that a colleague can tell the lines apart.
    const QPixmap plot = m_plot->grab();
    QFont title = font();
    title.setPointSize(11);
    title.setBold(true);
    const QFont text = font();
    const QFontMetrics titleMetrics(title);
    const QFontMetrics metrics(text);
    const std::vector<Sample> samples = samplesInView();
    const auto when = [this](double t) {
        // Image times are printed in UTC, whatever the local time zone.
        return QDateTime::fromMSecsSinceEpoch(wallMs(t), QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    };
    QString span = tr("データなし");
    if (!samples.empty())
        span = tr("%1 ～ %2 UTC（%3 秒）")
                   .arg(when(samples.front().time), when(samples.back().time))
                   .arg(samples.back().time - samples.front().time, 0, 'f', 2);
    const QString serial = boardSerial();
    // The board line says unknown when no serial number is found.
    const QString board = tr("ボード 0  シリアル番号: %1").arg(serial.isEmpty() ? tr("不明") : serial);

    std::vector<const Row*> plotted;
    for (const Row& r : m_model.rows())
        if (r.plotted)
            plotted.push_back(&r);
    const int line = metrics.height() + 2;
    // At least one legend column, even for a plot narrower than 220 pixels. A 900-pixel plot gives
    // 4 columns, so 6 plotted words take 2 legend rows.
    const int columns = std::max(1, plot.width() / 220);
    const int legendRows = (static_cast<int>(plotted.size()) + columns - 1) / columns;
    const int top = 8 + titleMetrics.height() + 2 * line + 6;
    QImage image(plot.width() + 16, top + plot.height() + 8 + legendRows * line + 8, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setFont(title);
    p.setPen(Qt::black);
    const auto& capture = m_model.capture();
    // A captured view names the event time in its title.
    const QString heading = capture ? tr("ZEBeditor610J ウォッチ＆トレンド（トリガ取り込み、イベント %1 UTC）").arg(when(capture->eventTime))
                                    : tr("ZEBeditor610J ウォッチ＆トレンド");
    p.drawText(8, 8 + titleMetrics.ascent(), heading);
    p.setFont(text);
    p.drawText(8, 8 + titleMetrics.height() + metrics.ascent(), span);
    p.drawText(8, 8 + titleMetrics.height() + line + metrics.ascent(), board);
    p.drawPixmap(8, top, plot);
    const int legendTop = top + plot.height() + 8;
    for (std::size_t i = 0; i < plotted.size(); ++i) {
        const int x = 8 + static_cast<int>(i % static_cast<std::size_t>(columns)) * 220;
        const int y = legendTop + static_cast<int>(i / static_cast<std::size_t>(columns)) * line;
        // A 24 by 4 pixel bar in the word's plot colour, centred on its text line.
        p.fillRect(x, y + line / 2 - 2, 24, 4, TrendPlot::slotColor(plotted[i]->slot));
        p.setPen(Qt::black);
        // Each entry is cut to 185 pixels so that it stays inside its 220-pixel column.
        p.drawText(x + 30, y + metrics.ascent(),
                   metrics.elidedText(QStringLiteral("%1 (%2h) %3")
                                          .arg(fromStd(plotted[i]->name), addressText(plotted[i]->address),
                                               fromStd(watch::formatHint(plotted[i]->format))),
                                      Qt::ElideRight, 185));
    }
    return image;
}

QString WatchWindow::exportPng(const QString& path)
{
    // Renders the image again and saves it. A failed save gives an error text; success gives an
    // empty string.
    if (!exportImage().save(path, "PNG"))
        return tr("%1 に書き込めません。").arg(path);
    return {};
}

QString WatchWindow::saveList(const QString& path)
{
    // The trigger as set up in the window goes with the list, armed or not.
    if (const auto t = triggerFromControls(false))
        m_model.setTriggerSettings(*t);
    const std::string text = m_model.saveText();
    // Written through QSaveFile, as in exportCsv. Invalid trigger controls leave the model with
    // whatever trigger settings it already had.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), static_cast<qint64>(text.size())) < 0 ||
        !file.commit())
        return tr("%1 に書き込めません: %2").arg(path, file.errorString());
    return {};
}

QString WatchWindow::loadList(const QString& path)
{
    QFile file(path);
    // A watch list is a few lines: a bigger file is not one.
    if (!file.open(QIODevice::ReadOnly))
        return tr("%1 を読めません: %2").arg(path, file.errorString());
    // The size is checked before anything is read.
    if (file.size() > 64 * 1024)
        return tr("%1 はウォッチリストではありません。").arg(path);
    // The model parses the text and gives a non-empty error on failure. Only on success are the
    // table and the trigger controls updated.
    const std::string error = m_model.loadText(file.readAll().toStdString(), monotonicNow());
    if (!error.empty())
        return fromStd(error);
    rebuildRows();
    // Trigger settings stored in the list are shown in the controls, but not armed.
    if (const auto& t = m_model.triggerSettings())
        showTriggerSettings(*t);
    return {};
}

// For example "trace" becomes "trace.csv", while "trace.txt" and "my.data" are kept as they are.
QString WatchWindow::withExtension(const QString& path, const QString& extension)
{
    // A name without an extension gets the filter's, so the file shows in that filter.
    if (QFileInfo(path).suffix().isEmpty())
        return path + QLatin1Char('.') + extension;
    return path;
}

void WatchWindow::chooseFile(const QString& title, const QString& filter, const QString& extension, bool save,
                             const std::function<QString(const QString&)>& action)
{
    QString path = save ? QFileDialog::getSaveFileName(this, title, QString(), filter)
                        : QFileDialog::getOpenFileName(this, title, QString(), filter);
    // A cancelled dialog gives an empty path and nothing happens.
    if (path.isEmpty())
        return;
    if (save)
        path = withExtension(path, extension);
    // Only save paths get the extension. The action's error, or an empty text on success, replaces
    // the message line.
    m_message->setText(action(path));
}

void WatchWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Placement happens on the first showing only, so later showings keep the user's size and
    // position.
    if (m_placed)
        return;
    m_placed = true;
    // Within the screen's free area, frame included, on small screens too.
    const QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    const QRect available = screen->availableGeometry();
    // The frame size is the frame geometry less the client size, so the frame counts against the
    // free area too.
    const QSize frame = frameGeometry().size() - size();
    // With a free area 720 high and a 30-pixel frame, the height becomes the smaller of 640 and
    // 690.
    const QSize fits(std::min(width(), available.width() - frame.width()),
                     std::min(height(), available.height() - frame.height()));
    // The size grows toward the minimum size hint, but never beyond what fits.
    resize(fits.expandedTo(minimumSizeHint().boundedTo(fits)));
    const QRect outer(frameGeometry().topLeft(), size() + frame);
    QPoint at = outer.topLeft();
    // The upper limit is never below the area's left edge, so std::clamp gets a valid range even
    // when the window is wider than the area; then the window sits at the left edge.
    at.setX(std::clamp(at.x(), available.left(), std::max(available.left(), available.right() + 1 - outer.width())));
    at.setY(std::clamp(at.y(), available.top(), std::max(available.top(), available.bottom() + 1 - outer.height())));
    move(at);
}

void WatchWindow::closeEvent(QCloseEvent* event)
{
    // Closing only hides it: the list and the samples stay for the next showing.
    hide();
    // Ignoring the event keeps the widget alive after it is hidden.
    event->ignore();
}
