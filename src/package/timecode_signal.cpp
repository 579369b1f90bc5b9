#include "package/timecode_signal.h"

#include <ltc.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace lumetra {

namespace {

constexpr int halfCells = 160;

// A raised cosine (1 − cos πx) ÷ 2 climbs from 10 % to 90 % in this share
// of its whole duration: (acos(−0.8) − acos(0.8)) ÷ π.
const double raisedCosineRiseShare = (std::acos(-0.8) - std::acos(0.8)) / std::numbers::pi;

LTC_TV_STANDARD standardOf(int64_t fps) {
    // The standard decides only where the polarity-correction bit lies: bit 59 at 25 fps, bit 27 else.
    switch (fps) {
    case 25: return LTC_TV_625_50;
    case 24: return LTC_TV_FILM_24;
    default: return LTC_TV_525_60;
    }
}

} // namespace

TimecodeSignal::TimecodeSignal(const ShowManifest& manifest, double peak)
    : timecode_(manifest), peak_(peak),
      riseSamples_(riseSeconds * double(manifest.sampleRate) / raisedCosineRiseShare),
      lastSong_(int64_t(manifest.setlist.size()) - 1) {
    if (!timecodeRateAllowed(manifest.timecodeFPS)) {
        throw std::invalid_argument("TimecodeSignal needs 24, 25 or 30 timecode frames per second");
    }
    // The longest whole frame: ceil(rate ÷ fps).
    const int64_t shortest = manifest.sampleRate / manifest.timecodeFPS;
    const int64_t longest = (manifest.sampleRate + manifest.timecodeFPS - 1) / manifest.timecodeFPS;
    frameSamples_.assign(size_t(longest), 0.0f);
    // The samples of every transition of a whole frame depend only on the
    // frame's length and the half-cell it starts: worked out once for the
    // one or two lengths whole frames have.
    for (const int64_t length : {shortest, longest}) {
        EdgeTable& table = edgeTables_[length == shortest ? 0 : 1];
        table.length = length;
        for (int j = 0; j < halfCells; ++j) {
            Edge& edge = table.edges[size_t(j)];
            const double centre = double(j) * double(length) / halfCells;
            edge.begin = std::max<int64_t>(0, int64_t(std::ceil(centre - riseSamples_ / 2)));
            const auto end = std::min<int64_t>(length, int64_t(std::ceil(centre + riseSamples_ / 2)));
            edge.count = int(std::min<int64_t>(end - edge.begin, int64_t(edge.falling.size())));
            for (int k = 0; k < edge.count; ++k) {
                edge.falling[size_t(k)] = fallingSample(double(edge.begin + k) - centre);
            }
        }
    }
}

float TimecodeSignal::fallingSample(double fromCentre) const {
    const double x = fromCentre / riseSamples_ + 0.5;
    const double shape = (1.0 - std::cos(std::numbers::pi * x)) / 2.0;
    return float(peak_ + (-2.0 * peak_) * shape);
}

std::array<bool, 80> TimecodeSignal::frameBits(const Timecode& timecode) const {
    SMPTETimecode time{};
    time.hours = static_cast<unsigned char>(timecode.hours());
    time.mins = static_cast<unsigned char>(timecode.minutes());
    time.secs = static_cast<unsigned char>(timecode.seconds());
    time.frame = static_cast<unsigned char>(timecode.frame());
    LTCFrame frame{};
    ltc_frame_reset(&frame);  // everything 0 but the sync word
    ltc_time_to_frame(&frame, &time, standardOf(timecode.fps), 0);
    std::array<bool, 80> bits{};
    const auto* bytes = reinterpret_cast<const unsigned char*>(&frame);
    for (int bit = 0; bit < 80; ++bit) {
        bits[size_t(bit)] = ((bytes[bit / 8] >> (bit % 8)) & 1) != 0;
    }
    return bits;
}

void TimecodeSignal::prepare(const ShowTimecode::Frame& frame) {
    if (prepared_ && prepared_->song == frame.song && prepared_->index == frame.index) {
        return;
    }
    const std::array<bool, 80> bits = frameBits(frame.timecode);
    const double wholeLength = double(frame.wholeLength);
    const int64_t samples = frame.length;
    const double halfRise = riseSamples_ / 2;

    // The centres of the frame's transitions: every bit starts with one, a 1
    // has a second in its middle. They alternate, falling first; 80 + (the
    // number of ones) is even, so the frame ends high, as it began.
    std::array<double, halfCells + 2> edges{};
    std::array<int, halfCells + 2> halfCellOf{};  // −1: a transition of no half-cell
    halfCellOf.fill(-1);
    int edgeCount = 0;
    for (int j = 0; j < halfCells; ++j) {
        if (j % 2 == 0 || bits[size_t(j / 2)]) {
            halfCellOf[size_t(edgeCount)] = j;
            edges[size_t(edgeCount++)] = double(j) * wholeLength / halfCells;
        }
    }
    // The next frame's first transition is centred on this frame's end; its
    // first half lies here. At the end of the show none follows: a closing
    // transition ends inside the frame instead, so a receiver sees the last
    // bit end.
    const bool lastOfShow = frame.song == lastSong_ && frame.endFrame() == timecode_.endFrame();
    const double finalEdge = lastOfShow ? double(samples) - halfRise - 1 : double(samples);
    if (!frame.whole()) {
        // Cut short: only transitions that end before the final one begins,
        // and high again before it, so that the next song's first frame
        // starts with a whole falling transition of its own.
        while (edgeCount > 1 && edges[size_t(edgeCount - 1)] + riseSamples_ > finalEdge) {
            --edgeCount;
        }
        if (edgeCount % 2 == 1) {
            if (edgeCount > 1) {
                --edgeCount;
            } else {
                halfCellOf[size_t(edgeCount)] = -1;
                edges[size_t(edgeCount++)] = finalEdge / 2;  // a fragment shorter than a bit
            }
        }
    }
    halfCellOf[size_t(edgeCount)] = -1;
    edges[size_t(edgeCount++)] = finalEdge;

    const EdgeTable* table = nullptr;
    for (const EdgeTable& candidate : edgeTables_) {
        if (candidate.length == frame.wholeLength) {
            table = &candidate;
        }
    }
    bool high = true;  // before the first transition: the end of the previous frame
    int64_t n = 0;
    const auto fill = [&](int64_t until, float value) {
        for (; n < until; ++n) {
            frameSamples_[size_t(n)] = value;
        }
    };
    for (int e = 0; e < edgeCount; ++e) {
        const double centre = edges[size_t(e)];
        const float sign = high ? 1.0f : -1.0f;  // a rise is a fall negated, bit for bit
        const int j = halfCellOf[size_t(e)];
        if (table != nullptr && j >= 0 && e + 1 < edgeCount) {
            const Edge& edge = table->edges[size_t(j)];
            fill(edge.begin, float(high ? peak_ : -peak_));
            for (int64_t k = n - edge.begin; k < edge.count; ++k) {
                frameSamples_[size_t(edge.begin + k)] = sign * edge.falling[size_t(k)];
                n = edge.begin + k + 1;
            }
        } else {
            const auto begin = std::max<int64_t>(0, int64_t(std::ceil(centre - halfRise)));
            const auto end = std::min<int64_t>(samples, int64_t(std::ceil(centre + halfRise)));
            fill(begin, float(high ? peak_ : -peak_));
            for (; n < end; ++n) {
                frameSamples_[size_t(n)] = sign * fallingSample(double(n) - centre);
            }
        }
        high = !high;
    }
    fill(samples, float(high ? peak_ : -peak_));
    prepared_ = frame;
}

void TimecodeSignal::render(int64_t from, int64_t count, float* block, int64_t stride,
                            std::span<const int64_t> lanes) {
    const int64_t end = from + count;
    int64_t at = from;
    const auto put = [&](int64_t frame, float value) {
        float* row = block + (frame - from) * stride;
        for (const int64_t lane : lanes) {
            row[lane] = value;
        }
    };
    for (; at < std::min(end, timecode_.beginFrame()); ++at) {
        put(at, 0.0f);
    }
    std::optional<ShowTimecode::Frame> frame = at < end ? timecode_.frameAt(at) : std::nullopt;
    while (frame && at < end) {
        prepare(*frame);
        const int64_t stop = std::min(end, frame->endFrame());
        for (; at < stop; ++at) {
            put(at, frameSamples_[size_t(at - frame->startFrame)]);
        }
        frame = timecode_.next(*frame);
    }
    for (; at < end; ++at) {
        put(at, 0.0f);
    }
}

} // namespace lumetra
