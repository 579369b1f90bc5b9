#include "tools/checkcapture/level_plot.h"

#include <QColor>
#include <QImage>
#include <QString>

#include <algorithm>
#include <cmath>

namespace lumetra::checkcapture {

namespace {

constexpr int imageWidth = 1200;
constexpr int bandHeight = 160;
constexpr int bandGap = 8;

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

} // namespace

bool drawLevels(const std::vector<PlacedRecording>& recordings, int64_t centre, int64_t halfWidth,
                const std::filesystem::path& file) {
    const int bands = std::max<int>(1, int(recordings.size()));
    QImage image(imageWidth, bands * bandHeight + (bands - 1) * bandGap, QImage::Format_RGB32);
    image.fill(QColor(250, 250, 250));
    const QColor colours[] = {QColor(40, 90, 200), QColor(230, 120, 20)};
    const int64_t from = centre - halfWidth;
    const double framesPerColumn = double(2 * halfWidth) / imageWidth;

    // Levels on a 60 dB scale, so that a preview at −36 dB stays visible.
    for (size_t r = 0; r < recordings.size(); ++r) {
        const int top = int(r) * (bandHeight + bandGap);
        for (int x = 0; x < imageWidth; ++x) {
            const auto columnFrom = from + int64_t(x * framesPerColumn);
            const auto columnUntil = std::max(columnFrom + 1, from + int64_t((x + 1) * framesPerColumn));
            const float level = peak(recordings[r], columnFrom, columnUntil);
            const double db = level > 0 ? 20 * std::log10(level) : -120.0;
            const int height = int(std::clamp((db + 60) / 60, 0.0, 1.0) * (bandHeight - 1));
            for (int y = 0; y < height; ++y) {
                image.setPixelColor(x, top + bandHeight - 1 - y, colours[r % 2]);
            }
        }
        for (int y = top; y < top + bandHeight; ++y) {
            image.setPixelColor(imageWidth / 2, y, QColor(220, 0, 0));
        }
    }
    return image.save(QString::fromStdString(file.string()), "PNG");
}

} // namespace lumetra::checkcapture
