// The Watch & Trend window: a watch list of chosen words (name, address, value in four
// formats, min/max, last change), a live trend plot of the rows chosen for it, a
// trigger that freezes a capture around an event, and CSV, PNG and watch-list files.
// It samples the words from the wrapper's cache after every poll: no extra traffic.
#pragma once

#include "WatchModel.h"

#include <QPixmap>
#include <QStaticText>
#include <QWidget>

#include <array>

#include <chrono>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

// The plot: time runs left to right and ends at the view's end; each plotted row is
// one line in its own colour, broken where the link gave no samples.
class TrendPlot : public QWidget {
    Q_OBJECT

public:
    explicit TrendPlot(const watch::WatchModel& model, QWidget* parent = nullptr);

    // The samples between end - span and end (from the ring, or from a capture).
    void setView(double end, double span, const watch::Capture* capture);
    void setFixedRange(std::optional<std::pair<double, double>> range);
    double viewEnd() const { return m_end; }
    double span() const { return m_span; }
    std::optional<double> cursorTime() const { return m_cursor; }
    void setCursorTime(std::optional<double> time);
    // The colour of a ring slot's line.
    static QColor slotColor(std::size_t slot);

    QSize sizeHint() const override { return QSize(640, 260); }

signals:
    void cursorMoved(double time);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QRect plotArea() const;
    void moveCursorTo(int x);
    // The label kept in `slot`, laid out again only when its text changed.
    QStaticText& label(QStaticText& slot, const QString& text);

    const watch::WatchModel& m_model;
    double m_end = 0;
    double m_span = 10;
    const watch::Capture* m_capture = nullptr;
    std::optional<std::pair<double, double>> m_fixed;
    std::optional<double> m_cursor;
    QFont m_labelFont;
    std::array<QStaticText, 5> m_yLabels;
    std::array<QStaticText, 5> m_timeLabels;
    QPixmap m_background; // background, grid and labels for m_backgroundKey
    std::array<double, 4> m_backgroundKey{};
};

class WatchWindow : public QWidget {
    Q_OBJECT

public:
    // `readWord` gives a word from the cache the last poll filled.
    explicit WatchWindow(std::function<std::uint16_t(std::uint16_t)> readWord, QWidget* parent = nullptr);

    watch::WatchModel& model() { return m_model; }
    const watch::WatchModel& model() const { return m_model; }

    // Adds a word by address (from a value window's context menu).
    void addWord(std::uint16_t address);
    // Adds what the user typed: an address or a register name. Returns the reason
    // when it was not added (also shown in the window).
    QString addText(const QString& text);

    // Seconds on the clock the samples are stamped with (CLOCK_MONOTONIC, as zeb record).
    static double monotonicNow();
    // The UTC time of a sample time, as zeb record writes it.
    QString utcText(double time) const;
    // Milliseconds since the epoch of a sample time.
    qint64 wallMs(double time) const;

    enum class Span { Seconds10, Minute1, Minutes10 };
    void setSpan(Span span);
    double spanSeconds() const;
    void setPaused(bool paused);
    bool paused() const;

    // Arms the trigger from the window's controls; disarm() returns to the live view.
    void armTrigger(const watch::Trigger& trigger);
    void disarm();

    // Files the user chose. Each returns an error text, empty on success.
    QString exportCsv(const QString& path) const;
    QString exportPng(const QString& path);
    QString saveList(const QString& path) const;
    QString loadList(const QString& path);

    // The samples the plot shows now: the frozen capture, or the span in view.
    std::vector<watch::Sample> samplesInView() const;

    TrendPlot* plot() const { return m_plot; }
    QTableWidget* table() const { return m_table; }
    QLabel* triggerStatus() const { return m_triggerStatus; }
    QLabel* readout() const { return m_readout; }

public slots:
    // After each poll: samples the watched words when the board answered.
    void pollDone(bool answered);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildTable();
    void buildControls(class QVBoxLayout* layout);
    void rebuildRows();
    void refreshValues();
    void refreshPlot();
    void refreshTriggerWords();
    void updateTriggerStatus();
    void showReadout();
    void onAddClicked();
    void onCellChanged(int row, int column);
    void onArmClicked();
    void chooseFile(const QString& title, const QString& filter, bool save,
                    const std::function<QString(const QString&)>& action);

    std::function<std::uint16_t(std::uint16_t)> m_readWord;
    watch::WatchModel m_model;
    std::chrono::system_clock::time_point m_wallAtStart;
    double m_monoAtStart;
    std::optional<double> m_pausedAt;
    std::uint64_t m_samples = 0;
    bool m_filling = false; // rebuildRows is writing the table: its changes are not edits

    QLineEdit* m_address;
    QLabel* m_message;
    QTableWidget* m_table;
    TrendPlot* m_plot;
    QComboBox* m_span;
    QCheckBox* m_autoY;
    QLineEdit* m_yLow;
    QLineEdit* m_yHigh;
    QPushButton* m_pause;
    QLabel* m_readout;
    QComboBox* m_triggerWord;
    QComboBox* m_condition;
    QLineEdit* m_level;
    QLineEdit* m_mask;
    QComboBox* m_mode;
    QSpinBox* m_pre;
    QPushButton* m_arm;
    QLabel* m_triggerStatus;
};
