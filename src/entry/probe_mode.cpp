#include "base/ui_text.h"
#include "entry/command_modes.h"
#include "package/playback_timeline.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

namespace lumetra {

namespace {

// A float stem may carry overs that a mix bus produced, and a few dB of them
// play as the show was mixed, clipped only where the converter clips. Twice
// full scale and more is no mix: it is a stem exported with a wrong gain or
// a wrong sample format, and it reaches the in-ears at full scale. So a peak
// more than this far above 0 dBFS is pointed out before the show.
constexpr double loudPeakMarginDB = 6.0;

std::string peakWarning(const std::string& media, double peakDB) {
    char figure[32];
    std::snprintf(figure, sizeof figure, "%+.1f", peakDB);
    const std::string margin = std::to_string(int(loudPeakMarginDB));
    return uiText("警告：「" + media + "」的峰值為" + figure + " dBFS，超出滿刻度" + margin + " dB以上；請檢查這個浮點音檔的增益。",
                  "Warning: \"" + media + "\" peaks at " + figure + " dBFS, more than " + margin +
                      " dB over full scale. Check the gain of this float stem.") +
           "\n";
}

} // namespace

ProbeOutput probePackage(const std::string& path) {
    const PlaybackTimeline timeline = PlaybackTimeline::load(std::filesystem::absolute(path));
    const std::string songs = std::to_string(timeline.manifest.setlist.size());
    ProbeOutput output;
    output.line = uiText(songs + "首", songs + " songs") + " · " + std::to_string(timeline.frames()) + " frames · " +
                  timeline.packageID + "\n";
    for (const PlaybackTimeline::Clip& clip : timeline.clips) {
        if (clip.peak && *clip.peak > 0.0f) {
            const double peakDB = 20.0 * std::log10(double(*clip.peak));
            if (peakDB > loudPeakMarginDB) {
                output.notices += peakWarning(clip.media, peakDB);
            }
        }
    }
    return output;
}

} // namespace lumetra
