// The Watch & Trend window: a watch list of chosen words (name, address, value in four
// formats, min/max, last change), a live trend plot of the rows chosen for it, a
// trigger that freezes a capture around an event, and CSV, PNG and watch-list files.
// It samples the words from the wrapper's cache after every poll: no extra traffic.
#pragma once

#include "TrendPlot.h" // whole: the window's users reach the plot through plot()
#include "WatchModel.h"

#include <QImage>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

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
    // For a script (the editor's local socket): adds a word, or changes the label and
    // format of one already watched, and shows it in the table. Returns the reason when
    // it was not added, empty when it was.
    QString addWatched(std::uint16_t address, const std::optional<std::string>& label,
                       std::optional<watch::Format> format);
    // Removes a watched word; false when it is not watched.
    bool removeWatched(std::uint16_t address);
    // Arms a trigger set up by a script, as the controls show it afterwards; the
    // pre-trigger share is the controls'.
    void armFromScript(watch::Trigger trigger);

    // Seconds on the clock the samples are stamped with (CLOCK_MONOTONIC, as zeb record).
    static double monotonicNow();
    // The UTC time of a sample time, as zeb record writes it.
    QString utcText(double time) const;
    // Milliseconds since the epoch of a sample time.
    qint64 wallMs(double time) const;

    enum class Span { Seconds10, Minute1, Minutes10, Hour1 };
    void setSpan(Span span);
    double spanSeconds() const;
    // Zoom and pan: the view ending at `end` over `span` seconds, kept within the ring.
    // A view that ends before now holds still (paused).
    void setView(double end, double span);
    static constexpr double kMinSpan = 1.0;
    void setPaused(bool paused);
    bool paused() const;

    // Arms the trigger from the window's controls; disarm() returns to the live view.
    void armTrigger(const watch::Trigger& trigger);
    void disarm();

    // Files the user chose. Each returns an error text, empty on success.
    QString exportCsv(const QString& path) const;
    QString exportPng(const QString& path);
    // The PNG's picture: a title, the time span, the board's serial number, the plot
    // and a legend.
    QImage exportImage();
    QString saveList(const QString& path);
    QString loadList(const QString& path);

    // The samples the plot shows now: the frozen capture, or the span in view.
    std::vector<watch::Sample> samplesInView() const;

    // The path a save dialog's answer is written to: with `extension` when it has none.
    static QString withExtension(const QString& path, const QString& extension);
    // The USB serial number of board 0 from the ports listing; empty when unknown.
    static QString boardSerial();

    // The trigger set up in the controls, or nullopt when a field is wrong; with
    // showErrors the wrong field is marked and says why.
    std::optional<watch::Trigger> triggerFromControls(bool showErrors);
    void showTriggerSettings(const watch::Trigger& trigger);

    TrendPlot* plot() const { return m_plot; }
    QTableWidget* table() const { return m_table; }
    QLabel* triggerStatus() const { return m_triggerStatus; }
    QLabel* message() const { return m_message; }
    QLineEdit* levelField() const { return m_level; }
    QLineEdit* maskField() const { return m_mask; }
    QLabel* levelFormat() const { return m_levelFormat; }
    QComboBox* triggerWord() const { return m_triggerWord; }
    QComboBox* condition() const { return m_condition; }
    QCheckBox* sharedAxis() const { return m_shared; }
    // Why the values are not live ("" while the board answers).
    QString linkDown() const { return m_linkDown; }

public slots:
    // After each poll: samples the watched words when the board answered.
    void pollDone(bool answered);
    // The link's state: empty while live, else the lamp's text; the table and the plot
    // go grey while it is down.
    void setLinkState(const QString& why);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildTable();
    void buildControls(class QVBoxLayout* layout);
    void rebuildRows();
    void refreshValues();
    void refreshPlot();
    void refreshTriggerWords();
    void updateTriggerStatus();
    std::optional<watch::Format> triggerFormat() const;
    void showLevelFormat();
    static void markField(QLineEdit* field, const QString& error);
    void onAddClicked();
    void onCellChanged(int row, int column);
    void onArmClicked();
    void chooseFile(const QString& title, const QString& filter, const QString& extension, bool save,
                    const std::function<QString(const QString&)>& action);

    std::function<std::uint16_t(std::uint16_t)> m_readWord;
    watch::WatchModel m_model;
    std::chrono::system_clock::time_point m_wallAtStart;
    double m_monoAtStart;
    std::optional<double> m_pausedAt;
    std::uint64_t m_samples = 0;
    bool m_filling = false; // rebuildRows is writing the table: its changes are not edits
    bool m_placed = false;  // fitted into the screen at its first showing
    double m_spanSeconds = 10;
    QString m_linkDown;

    QLineEdit* m_address;
    QLabel* m_message;
    QTableWidget* m_table;
    TrendPlot* m_plot;
    QComboBox* m_span;
    QCheckBox* m_autoY;
    QLineEdit* m_yLow;
    QLineEdit* m_yHigh;
    QPushButton* m_pause;
    QCheckBox* m_shared;
    QComboBox* m_triggerWord;
    QComboBox* m_condition;
    QLineEdit* m_level;
    QLabel* m_levelFormat;
    QLineEdit* m_mask;
    QComboBox* m_mode;
    QSpinBox* m_pre;
    QPushButton* m_arm;
    QLabel* m_triggerStatus;
};
