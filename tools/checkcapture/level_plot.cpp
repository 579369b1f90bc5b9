#include "tools/checkcapture/level_plot.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <cmath>

namespace lumetra::checkcapture {

namespace {

constexpr int plotWidth = 1200;
constexpr int bandHeight = 160;
constexpr int bandGap = 34;        // room for the next band's name
constexpr int leftMargin = 70;     // the dB scale
constexpr int rightMargin = 30;
constexpr int topMargin = 30;      // the first band's name
constexpr int bottomMargin = 60;   // the time axis and its title
constexpr double floorDB = -60;    // a preview at −36 dB stays well visible

// Peak magnitude of the recording over show frames [from, until).
float peak(const PlacedRecording& recording, int64_t from, int64_t until) {
    const auto frames = int64_t(recording.frames->size() / 2);
    float level = 0;
    for (int64_t f = from; f < until; ++f) {
        const int64_t k = f - recording.showFrameOfFirst;
        if (k < 0 || k >= frames) {
            continue;
        }
        level = std::max({level, std::fabs((*recording.frames)[size_t(k) * 2]),
                          std::fabs((*recording.frames)[size_t(k) * 2 + 1])});
    }
    return level;
}

// Seconds with as many decimals as a tick step of `step` seconds needs.
QString secondsText(double seconds, double step) {
    const int decimals = step >= 1 ? 0 : step >= 0.1 ? 1 : step >= 0.01 ? 2 : 3;
    return QString::number(seconds, 'f', decimals);
}

// A tick step of 1, 2 or 5 × 10^n seconds giving about eight ticks.
double tickStep(double spanSeconds) {
    const double rough = spanSeconds / 8;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (const double factor : {1.0, 2.0, 5.0}) {
        if (factor * power >= rough) {
            return factor * power;
        }
    }
    return 10 * power;
}

} // namespace

bool drawLevels(const std::vector<PlacedRecording>& recordings, const LevelWindow& window,
                const std::filesystem::path& file) {
    const int bands = std::max<int>(1, int(recordings.size()));
    const int plotHeight = bands * bandHeight + (bands - 1) * bandGap;
    QImage image(leftMargin + plotWidth + rightMargin, topMargin + plotHeight + bottomMargin, QImage::Format_RGB32);
    image.fill(QColor(250, 250, 250));
    QPainter painter(&image);
    QFont font = painter.font();
    font.setPixelSize(13);
    painter.setFont(font);

    const QColor colours[] = {QColor(40, 90, 200), QColor(230, 120, 20)};
    const QColor axis(90, 90, 90);
    const QColor grid(220, 220, 220);
    const int64_t from = window.centre - window.halfWidth;
    const double framesPerColumn = double(2 * window.halfWidth) / plotWidth;
    const auto columnOf = [&](int64_t frame) { return leftMargin + int(double(frame - from) / framesPerColumn); };

    for (size_t r = 0; r < recordings.size(); ++r) {
        const int top = topMargin + int(r) * (bandHeight + bandGap);
        const int bottom = top + bandHeight - 1;
        // The dB scale with its grid lines.
        for (double db = floorDB; db <= 0; db += 20) {
            const int y = bottom - int((db - floorDB) / -floorDB * (bandHeight - 1));
            painter.setPen(grid);
            painter.drawLine(leftMargin, y, leftMargin + plotWidth - 1, y);
            painter.setPen(axis);
            painter.drawText(QRect(0, y - 8, leftMargin - 6, 16), Qt::AlignRight | Qt::AlignVCenter,
                             QString::number(int(db)) + " dB");
        }
        painter.setPen(colours[r % 2]);
        for (int x = 0; x < plotWidth; ++x) {
            const auto columnFrom = from + int64_t(x * framesPerColumn);
            const auto columnUntil = std::max(columnFrom + 1, from + int64_t((x + 1) * framesPerColumn));
            const float level = peak(recordings[r], columnFrom, columnUntil);
            const double db = level > 0 ? 20 * std::log10(level) : -120.0;
            const int height = int(std::clamp((db - floorDB) / -floorDB, 0.0, 1.0) * (bandHeight - 1));
            if (height > 0) {
                painter.drawLine(leftMargin + x, bottom, leftMargin + x, bottom - height + 1);
            }
        }
        painter.setPen(axis);
        painter.drawRect(leftMargin, top, plotWidth - 1, bandHeight - 1);
        painter.setPen(Qt::black);
        painter.drawText(QRect(leftMargin, top - 22, plotWidth, 20), Qt::AlignLeft | Qt::AlignBottom,
                         QString::fromStdString(recordings[r].name) + " — peak level");
    }

    // Show time in seconds along the bottom.
    const int axisY = topMargin + plotHeight;
    const double rate = double(window.rate);
    const double step = tickStep(2.0 * double(window.halfWidth) / rate);
    painter.setPen(axis);
    for (double t = std::ceil(double(from) / rate / step) * step; t * rate <= double(from + 2 * window.halfWidth);
         t += step) {
        const int x = columnOf(int64_t(std::llround(t * rate)));
        painter.drawLine(x, axisY, x, axisY + 5);
        painter.drawText(QRect(x - 40, axisY + 6, 80, 16), Qt::AlignHCenter | Qt::AlignTop, secondsText(t, step));
    }
    painter.drawText(QRect(leftMargin, axisY + 26, plotWidth, 20), Qt::AlignHCenter | Qt::AlignTop,
                     "show time (seconds)");

    if (window.cut && *window.cut >= from && *window.cut <= from + 2 * window.halfWidth) {
        const int x = columnOf(*window.cut);
        painter.setPen(QPen(QColor(220, 0, 0), 2));
        painter.drawLine(x, topMargin - 4, x, axisY);
        painter.setPen(QColor(200, 0, 0));
        const QString label = QString("cut from A to B at show frame %1 (%2 s)")
                                  .arg(*window.cut)
                                  .arg(QString::number(double(*window.cut) / rate, 'f', 3));
        painter.drawText(QRect(x + 6, topMargin - 26, plotWidth, 20), Qt::AlignLeft | Qt::AlignBottom, label);
    }
    painter.end();
    return image.save(QString::fromStdString(file.string()), "PNG");
}

} // namespace lumetra::checkcapture
