// The cost of one frame of the Watch & Trend plot: 8 words over the 10-second span at
// 20 samples a second, a new sample each frame, drawn into an image of 640 x 260 (the
// plot's size in the window). The editor's QPainter plot against the same lines drawn by
// a Qt Charts view (QLineSeries replaced each frame), measured in the same run.
// Prints the time per frame of each and the ratio Qt Charts / QPainter: above 1 means
// the QPainter plot is the lighter one.
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QElapsedTimer>
#include <QImage>
#include <QLineSeries>
#include <QPainter>
#include <QValueAxis>

#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "TrendPlot.h"
#include "bench_util.h"

namespace {

constexpr int kWords = 8;
constexpr int kFrames = 400;
constexpr double kPeriod = 0.05;
constexpr double kSpan = 10;

std::uint16_t wordAt(int word, int tick)
{
    return static_cast<std::uint16_t>(1000 + 800 * std::sin(tick * 0.05 + word) + 100 * word);
}

// Median over five rounds of the milliseconds per frame.
double perFrame(const std::function<void(int)>& frame)
{
    std::vector<double> rounds;
    int tick = 1000;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < kFrames / 5; ++i)
            frame(tick++);
        rounds.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6 / (kFrames / 5));
    }
    return zebbench::median(rounds);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QImage image(640, 260, QImage::Format_RGB32);

    // The editor's plot, fed as the window feeds it.
    watch::WatchModel model;
    for (int w = 0; w < kWords; ++w)
        model.add(static_cast<std::uint16_t>(0x100 + 2 * w), 0);
    for (int tick = 0; tick < 1000; ++tick)
        model.sample(tick * kPeriod, [tick](std::uint16_t a) { return wordAt((a - 0x100) / 2, tick); });
    // Both shown (offscreen), so that each has laid itself out as it would on screen.
    TrendPlot plot(model);
    plot.resize(image.size());
    plot.show();
    QApplication::processEvents();
    const double painter = perFrame([&](int tick) {
        model.sample(tick * kPeriod, [tick](std::uint16_t a) { return wordAt((a - 0x100) / 2, tick); });
        plot.setView(tick * kPeriod, kSpan, nullptr);
        plot.render(&image);
    });

    // The same with Qt Charts.
    // The view owns the chart.
    auto* chartOwned = new QChart;
    QChart& chart = *chartOwned;
    chart.legend()->hide();
    chart.setAnimationOptions(QChart::NoAnimation);
    auto* axisX = new QValueAxis;
    auto* axisY = new QValueAxis;
    chart.addAxis(axisX, Qt::AlignBottom);
    chart.addAxis(axisY, Qt::AlignLeft);
    std::vector<QLineSeries*> series;
    for (int w = 0; w < kWords; ++w) {
        auto* s = new QLineSeries;
        chart.addSeries(s);
        s->attachAxis(axisX);
        s->attachAxis(axisY);
        series.push_back(s);
    }
    QChartView view(chartOwned);
    view.resize(image.size());
    view.show();
    QApplication::processEvents();
    const int points = static_cast<int>(kSpan / kPeriod);
    const double charts = perFrame([&](int tick) {
        double low = 1e9;
        double high = -1e9;
        for (int w = 0; w < kWords; ++w) {
            QList<QPointF> line;
            line.reserve(points);
            for (int k = tick - points + 1; k <= tick; ++k) {
                const double v = wordAt(w, k);
                low = std::min(low, v);
                high = std::max(high, v);
                line.append(QPointF(k * kPeriod, v));
            }
            series[static_cast<std::size_t>(w)]->replace(line);
        }
        axisX->setRange((tick - points + 1) * kPeriod, tick * kPeriod);
        axisY->setRange(low, high);
        QPainter onImage(&image);
        view.render(&onImage);
    });

    if (qEnvironmentVariableIsSet("ZEB_BENCH_SAVE"))
        image.save(qEnvironmentVariable("ZEB_BENCH_SAVE"));
    std::printf("one frame, 8 words x 200 samples, 640 x 260: QPainter plot %.3f ms, Qt Charts %.3f ms\n", painter,
                charts);
    zebbench::print_ratio("Qt Charts frame / QPainter frame", charts / painter, "above 1: QPainter is lighter");
    return 0;
}
