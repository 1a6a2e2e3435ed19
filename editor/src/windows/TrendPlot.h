// The Watch & Trend window's plot: time runs left to right and ends at the view's end.
// Each plotted row has a lane of its own with a range fitted to its values in view, or
// all share one axis; lines break where the link gave no samples. A click places a
// cursor whose read-out sits in a box of fixed size in the plot's corner; a right click,
// Esc or the box's close mark clears it. The wheel zooms and a middle or Shift drag pans:
// both ask the window for the view through viewRequested.
#pragma once

#include "WatchModel.h"

#include <QPixmap>
#include <QStaticText>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

class TrendPlot : public QWidget {
    Q_OBJECT

public:
    explicit TrendPlot(const watch::WatchModel& model, QWidget* parent = nullptr);

    // The samples between end - span and end (from the ring, or from a capture).
    void setView(double end, double span, const watch::Capture* capture);
    // A fixed Y range for every lane; nullopt for ranges fitted to the values.
    void setFixedRange(std::optional<std::pair<double, double>> range);
    void setSharedAxis(bool shared);
    bool sharedAxis() const { return m_shared; }
    // Grey lines and `why` under them while the link is down; empty when live.
    void setDimmed(const QString& why);
    double viewEnd() const { return m_end; }
    double span() const { return m_span; }
    std::optional<double> cursorTime() const { return m_cursor; }
    void setCursorTime(std::optional<double> time);
    // The read-out's lines: the cursor's time, then "name = value" per plotted row.
    QStringList readoutLines() const;
    // The colour of a ring slot's line.
    static QColor slotColor(std::size_t slot);
    // A value in a row's format as the lanes, the read-out and the min and max columns
    // show it; a binary row's in hex, which fits.
    static QString shortText(std::int32_t value, watch::Format format);

    struct Lane {
        const watch::Row* row = nullptr;
        double low = 0;
        double high = 1;
        QRect rect;
    };
    std::vector<Lane> lanes() const { return lanes(samplesInView()); }
    QRect readoutBox() const;

    // The read-out box: this wide, a line per plotted row high (at most the plot's
    // height); its text never changes its size.
    static constexpr int kReadoutWidth = 200;

    QSize sizeHint() const override { return QSize(640, 260); }

signals:
    void cursorMoved(double time);
    void viewRequested(double end, double span);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QRect plotArea() const;
    QRect readoutCloseBox() const;
    void moveCursorTo(int x);
    std::vector<const watch::Sample*> samplesInView() const;
    std::vector<Lane> lanes(const std::vector<const watch::Sample*>& samples) const;
    // The label kept at `index`, laid out again only when its text changed.
    QStaticText& label(std::size_t index, const QString& text);

    // Where a time and a lane's value are drawn.
    double xOf(double time) const;
    static double yIn(const Lane& lane, double value);

    // The phases of a frame, in the order drawn: the background with grid and labels
    // (kept as a picture while nothing of it changes), a line per plotted row, the
    // capture's event and the cursor, then the cursor's read-out and the link's state.
    void paintBackground(QPainter& p, const std::vector<Lane>& lanes);
    void paintTraces(QPainter& p, const std::vector<Lane>& lanes, const std::vector<const watch::Sample*>& samples);
    void paintMarkers(QPainter& p);
    void paintReadout(QPainter& p);

    const watch::WatchModel& m_model;
    double m_end = 0;
    double m_span = 10;
    const watch::Capture* m_capture = nullptr;
    std::optional<std::pair<double, double>> m_fixed;
    bool m_shared = false;
    QString m_dimmed;
    std::optional<double> m_cursor;
    std::optional<std::pair<int, double>> m_panFrom; // pointer x and view end at the press
    QFont m_labelFont;
    std::vector<QStaticText> m_labels;
    QPixmap m_background; // background, grid and labels for m_backgroundKey
    std::vector<double> m_backgroundKey;
};
