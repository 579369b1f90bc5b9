#include "tools/checkcapture/timecode_check.h"

#include <ltc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <memory>

namespace lumetra::checkcapture {

namespace {

// Samples past a frame's end that a receiver needs to see its last bit end:
// the next frame's first transition up to where libltc's decoder notices it.
constexpr int64_t completingSamples = 16;

} // namespace

std::vector<DecodedTimecode> decodeTimecode(const float* samples, int64_t frames, int64_t channels, int64_t channel,
                                            int64_t samplesPerFrame) {
    const std::unique_ptr<LTCDecoder, int (*)(LTCDecoder*)> decoder(ltc_decoder_create(int(samplesPerFrame), 64),
                                                                    ltc_decoder_free);
    std::vector<DecodedTimecode> decoded;
    std::vector<float> piece(1024);
    for (int64_t at = 0; at < frames; at += int64_t(piece.size())) {
        const int64_t count = std::min<int64_t>(int64_t(piece.size()), frames - at);
        for (int64_t k = 0; k < count; ++k) {
            piece[size_t(k)] = samples[(at + k) * channels + channel];
        }
        ltc_decoder_write_float(decoder.get(), piece.data(), size_t(count), at);
        LTCFrameExt frame{};
        while (ltc_decoder_read(decoder.get(), &frame) > 0) {
            SMPTETimecode time{};
            ltc_frame_to_time(&time, &frame.ltc, 0);
            char text[32];
            std::snprintf(text, sizeof text, "%02d:%02d:%02d:%02d", time.hours, time.mins, time.secs, time.frame);
            decoded.push_back({text, frame.off_start, frame.off_end, frame.ltc.dfbit != 0,
                               uint32_t(ltc_frame_get_user_bits(&frame.ltc)), frame.volume});
        }
    }
    return decoded;
}

TimecodeCheck checkTimecode(const std::vector<DecodedTimecode>& decoded, const ShowTimecode& rule, int64_t offset,
                            int64_t from, int64_t until) {
    TimecodeCheck check;
    check.decodedFrames = int64_t(decoded.size());
    const auto fault = [&](const std::string& text) {
        if (check.faults.size() < 8) {
            check.faults.push_back(text);
        }
    };
    // The rule's whole frames inside the span, by their first show frame. A
    // receiver completes a frame's last bit at the next frame's first
    // transition: a frame ending within a few samples of the end of the
    // recording may decode, but need not (the show's last frame closes
    // itself).
    std::map<int64_t, ShowTimecode::Frame> expected;
    std::set<int64_t> required;
    for (const ShowTimecode::Frame& frame : rule.framesBetween(from, until)) {
        if (frame.whole() && frame.startFrame >= from && frame.endFrame() <= until) {
            expected.emplace(frame.startFrame, frame);
            if (frame.endFrame() + completingSamples <= until || frame.endFrame() == rule.endFrame()) {
                required.insert(frame.startFrame);
            }
        }
    }
    check.wholeFrames = int64_t(required.size());
    const DecodedTimecode* previous = nullptr;
    for (const DecodedTimecode& frame : decoded) {
        if (frame.dropFrame || frame.userBits != 0) {
            fault(frame.text + ": drop-frame flag or user bits set");
        }
        const int64_t showFrame = frame.firstSample + offset;
        auto near = expected.lower_bound(showFrame - 2);
        if (near == expected.end() || near->first > showFrame + 2) {
            // libltc places a frame's first sample exactly only while it
            // runs locked, the previous frame ending right before; the first
            // frame after a resync (after a frame cut short) it places by an
            // estimate it calls approximate. There the sample where the
            // frame's last bit ends, which it finds exactly, must lie within
            // 2 samples of the rule's end of that frame.
            const bool locked = previous != nullptr && std::llabs(previous->lastSample + 1 - frame.firstSample) <= 2;
            const int64_t endFrame = frame.lastSample + 1 + offset;
            near = expected.end();
            if (!locked) {
                for (auto candidate = expected.begin(); candidate != expected.end(); ++candidate) {
                    if (std::llabs(candidate->first + candidate->second.wholeLength - endFrame) <= 2) {
                        near = candidate;
                        break;
                    }
                }
            }
        }
        previous = &frame;
        if (near == expected.end()) {
            ++check.unexpectedFrames;
            fault(frame.text + " decoded at show frame " + std::to_string(showFrame) + ", where the rule has no frame");
            continue;
        }
        if (near->second.timecode.text() != frame.text) {
            ++check.unexpectedFrames;
            fault(frame.text + " decoded at show frame " + std::to_string(showFrame) + ", the rule has " +
                  near->second.timecode.text());
            continue;
        }
        if (check.firstTimecode.empty()) {
            check.firstTimecode = frame.text;
        }
        check.lastTimecode = frame.text;
        check.matchedFrames += required.erase(near->first) > 0 ? 1 : 0;
        expected.erase(near);
    }
    for (const auto& [start, frame] : expected) {
        if (required.contains(start)) {
            fault(frame.timecode.text() + " at show frame " + std::to_string(start) + " was not decoded");
        }
    }
    return check;
}

std::optional<int64_t> alignTimecode(const std::vector<DecodedTimecode>& decoded, const ShowTimecode& rule,
                                     int64_t notBefore) {
    if (decoded.empty()) {
        return std::nullopt;
    }
    // Roughly by the first decoded frame's end, which libltc finds well even
    // after a resync, against the first whole frame of the rule with its
    // timecode ...
    const DecodedTimecode& first = decoded.front();
    std::optional<int64_t> rough;
    for (const ShowTimecode::Frame& frame : rule.framesBetween(notBefore, rule.endFrame())) {
        if (frame.whole() && frame.timecode.text() == first.text) {
            rough = frame.endFrame() - (first.lastSample + 1);
            break;
        }
    }
    if (!rough) {
        return std::nullopt;
    }
    // ... then by the median over every frame found near its place, so that
    // a start libltc could only estimate does not decide it.
    std::vector<int64_t> offsets;
    for (const DecodedTimecode& frame : decoded) {
        const std::optional<ShowTimecode::Frame> placed = rule.frameAt(frame.firstSample + *rough + 8);
        if (placed && placed->timecode.text() == frame.text &&
            std::llabs(placed->startFrame - (frame.firstSample + *rough)) <= 8) {
            offsets.push_back(placed->startFrame - frame.firstSample);
        }
    }
    if (offsets.empty()) {
        return rough;
    }
    std::nth_element(offsets.begin(), offsets.begin() + std::ptrdiff_t(offsets.size() / 2), offsets.end());
    return offsets[offsets.size() / 2];
}

} // namespace lumetra::checkcapture
