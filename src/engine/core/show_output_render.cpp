// The render callback: places ring frames on one device's channels at the
// frame the host clock says the buffer is presented, keeps the output
// aligned to the clock and hands the audible role over at the switch frame.
// Every function here runs on the device's real-time thread; the only
// shared writes are relaxed counter adds, this output's own statistics, the
// ring's shared offset and at most one compare-exchange.
//
// The device hands one buffer that interleaves all of the output's
// channels, frame after frame. Planar buffers were measured and left: the
// server's planar F32P format at 1024 frames gave our data thread 0.98 to
// 1.16 % of a core against 0.87 to 1.16 % interleaved, and a pw_filter
// writing straight into the graph's DSP ports saved only about 0.1 % of a
// core.
#include "engine/core/show_engine.h"
#include "engine/core/show_output_gather.h"
#include "engine/core/show_output_layout.h"
#include "engine/core/show_ring_layout.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

// Which output plays a frame under a switch word (never -1 here): the word
// holds the cut's ring frame shifted left by one and, in its low bit, the
// output audible from the cut on. A cut at frame 0 means that output plays
// everything; otherwise the other output plays every frame before it.
struct SwitchWord {
    int64_t cutRunFrame;
    int32_t incoming;

    // Real-time thread: no allocation, no lock, no system call.
    explicit SwitchWord(int64_t word)
        : cutRunFrame(int64_t(uint64_t(word) >> 1)), incoming(int32_t(uint64_t(word) & 1u)) {}

    // Real-time thread: no allocation, no lock, no system call.
    int32_t owner(int64_t frame) const {
        if (cutRunFrame == 0) {
            return incoming;
        }
        return frame < cutRunFrame ? 1 - incoming : incoming;
    }
};

// The one buffer of a callback that carries channels, and its frames.
struct DeviceBuffer {
    float* data = nullptr;
    uint32_t channels = 0;
    int64_t frames = 0;
    bool wellFormed = false;
};

// Every buffer with data leaves render silent except where a frame is
// written: silence is laid down only where it stays (a whole buffer when
// nothing will be written, frame by frame otherwise) so the buffers are
// never cleared and then overwritten.
// Real-time thread: no allocation, no lock, no system call.
void silenceAll(const ShowAudioBufferList& list) {
    for (uint32_t b = 0; b < list.count; ++b) {
        const ShowAudioBuffer& buffer = list.buffers[b];
        if (buffer.data != nullptr) {
            std::memset(buffer.data, 0, buffer.bytes);
        }
    }
}

// Buffers with data but no channels never receive a frame.
// Real-time thread: no allocation, no lock, no system call.
void silenceChannelless(const ShowAudioBufferList& list) {
    for (uint32_t b = 0; b < list.count; ++b) {
        const ShowAudioBuffer& buffer = list.buffers[b];
        if (buffer.data != nullptr && buffer.channels == 0) {
            std::memset(buffer.data, 0, buffer.bytes);
        }
    }
}

// Finds the buffer with data that takes channels; a list with none, or
// with more than one, or whose buffer is not a whole number of frames, is
// not well formed.
// Real-time thread: no allocation, no lock, no system call.
DeviceBuffer interleavedBuffer(const ShowAudioBufferList& list) {
    DeviceBuffer found;
    uint32_t carrying = 0;
    for (uint32_t b = 0; b < list.count; ++b) {
        const ShowAudioBuffer& buffer = list.buffers[b];
        if (buffer.data == nullptr || buffer.channels == 0) {
            continue;
        }
        const uint64_t frameBytes = 4u * uint64_t(buffer.channels);
        found = DeviceBuffer{static_cast<float*>(buffer.data), buffer.channels, int64_t(buffer.bytes / frameBytes),
                             buffer.bytes % frameBytes == 0};
        ++carrying;
    }
    found.wellFormed = found.wellFormed && carrying == 1;
    return found;
}

// Real-time thread: no allocation, no lock, no system call.
int64_t magnitude(int64_t value) {
    return value < 0 ? -value : value;
}

// What render does with each frame of one buffer, as indices into it. The
// frames in [timelineBegin, timelineEnd) lie on the timeline; of those, the
// ones in [playBegin, playEnd) are this output's to play and the others are
// only checked for being in the ring. Every other frame is silent. The
// switch word stays the same during a callback, so an output owns one run
// of frames and these are found once instead of frame by frame.
struct BufferSpans {
    int64_t timelineBegin;
    int64_t timelineEnd;
    int64_t playBegin;
    int64_t playEnd;
};

// The index of ring frame `frame` in a buffer of `frames` frames from
// `startFrame`, held within [0, frames].
// Real-time thread: no allocation, no lock, no system call.
int64_t indexInBuffer(int64_t frame, int64_t startFrame, int64_t frames) {
    if (frame <= startFrame) {
        return 0;
    }
    return frame - startFrame >= frames ? frames : frame - startFrame;
}

// Real-time thread: no allocation, no lock, no system call.
BufferSpans spansOf(const SwitchWord& schedule, int32_t self, int64_t startFrame, int64_t frames,
                    int64_t totalFrames) {
    BufferSpans spans;
    spans.timelineBegin = indexInBuffer(0, startFrame, frames);
    spans.timelineEnd = std::max(spans.timelineBegin, indexInBuffer(totalFrames, startFrame, frames));
    int64_t ownedBegin = 0;
    int64_t ownedEnd = 0;
    if (schedule.cutRunFrame == 0) {
        ownedEnd = schedule.incoming == self ? frames : 0;
    } else if (schedule.incoming == self) {
        ownedBegin = indexInBuffer(schedule.cutRunFrame, startFrame, frames);
        ownedEnd = frames;
    } else {
        ownedEnd = indexInBuffer(schedule.cutRunFrame, startFrame, frames);
    }
    spans.playBegin = std::max(ownedBegin, spans.timelineBegin);
    spans.playEnd = std::min(ownedEnd, spans.timelineEnd);
    if (spans.playEnd <= spans.playBegin) {
        spans.playBegin = spans.timelineEnd;
        spans.playEnd = spans.timelineEnd;
    }
    return spans;
}

// How many of `frames` ring frames from `firstFrame` on are not in the ring
// (their slot's stamp names another frame).
// Real-time thread: no allocation, no lock, no system call.
uint64_t countUnstamped(const ShowRing& ring, const lumetra::JumpWord& jump, int64_t firstFrame, int64_t frames) {
    uint64_t unstamped = 0;
    size_t slot = lumetra::ringSlot(ring, firstFrame);
    for (int64_t i = 0; i < frames; ++i) {
        unstamped += ring.stamps[slot].load(std::memory_order_acquire) != jump.stampFor(firstFrame + i) ? 1u : 0u;
        slot = lumetra::slotAfter(ring, slot);
    }
    return unstamped;
}

// Calls gather(run, index) for runs of at most `runFrames` frames that
// cover `frames` ring frames from the buffer's frame `firstIndex` (ring
// frame `firstFrame`) on; a run never wraps past the ring's last slot and
// never spans the jump's frame (the stamps change their tag there).
// Real-time thread: no allocation, no lock, no system call.
template <typename Gather>
void forEachRun(const ShowRing& ring, const lumetra::JumpWord& jump, int64_t runFrames, int64_t firstFrame,
                int64_t firstIndex, int64_t frames, Gather gather) {
    const size_t capacity = size_t(ring.capacity);
    size_t slot = lumetra::ringSlot(ring, firstFrame);
    for (int64_t done = 0; done < frames;) {
        const int64_t frame = firstFrame + done;
        int64_t count = std::min({runFrames, frames - done, int64_t(capacity - slot)});
        if (frame < jump.runFrame && frame + count > jump.runFrame) {
            count = jump.runFrame - frame;
        }
        gather(lumetra::GatherRun{frame, jump.stampFor(frame), slot, count}, firstIndex + done);
        done += count;
        slot = lumetra::slotAfter(ring, slot, size_t(count));
    }
}

// Fills the buffer's `frames` frames, laid frame after frame in `rows`:
// silence outside the played span, ring frames inside it.
// Real-time thread: no allocation, no lock, no system call.
void renderRows(const ShowRing& ring, const lumetra::JumpWord& jump, const lumetra::FrameSource& source,
                const BufferSpans& spans, int64_t startFrame, int64_t frames, float* rows,
                lumetra::GatherTally& tally) {
    const size_t frameBytes = size_t(source.channels) * sizeof(float);
    const int64_t playFrom = std::clamp(spans.playBegin, int64_t(0), frames);
    const int64_t playTo = std::clamp(spans.playEnd, playFrom, frames);
    std::memset(rows, 0, size_t(playFrom) * frameBytes);
    std::memset(rows + playTo * source.channels, 0, size_t(frames - playTo) * frameBytes);
    alignas(64) float gathered[lumetra::gatherRunSamples];
    forEachRun(ring, jump, lumetra::runFramesOf(source.channels), startFrame + playFrom, playFrom, playTo - playFrom,
               [&](const lumetra::GatherRun& run, int64_t index) {
                   bool stamped[lumetra::gatherRunFrames];
                   uint32_t wholeBits[lumetra::gatherRunFrames];
                   copyRows(source, run, gathered, stamped);
                   confirmStamps(source, run, stamped, wholeBits, tally);
                   shapeRows(source, run.frames, wholeBits, gathered, rows + index * source.channels, tally);
               });
}

// Fades out the frames of the buffer that lie in the 5 ms before a fading
// jump: frame J − k is scaled by (k − ½) ÷ fade, so the last frame before
// the jump is nearly silent and the jump's own frame is not touched.
// Frames this output does not play are silent already.
// Real-time thread: no allocation, no lock, no system call.
void fadeBeforeJump(const lumetra::JumpWord& jump, int32_t fadeFrames, int64_t startFrame, int64_t frames,
                    const DeviceBuffer& device) {
    if (!jump.fades) {
        return;
    }
    const int64_t from = std::max(jump.runFrame - fadeFrames, startFrame);
    const int64_t to = std::min(jump.runFrame, startFrame + frames);
    for (int64_t frame = from; frame < to; ++frame) {
        const float gain = (float(jump.runFrame - frame) - 0.5f) / float(fadeFrames);
        float* values = device.data + (frame - startFrame) * device.channels;
        for (uint32_t k = 0; k < device.channels; ++k) {
            values[k] *= gain;
        }
    }
}

} // namespace

// Real-time thread: no allocation, no lock, no system call.
extern "C" void show_output_render(ShowOutput* output, const ShowTimeStamp* time, uint32_t expectedFrames,
                                   ShowAudioBufferList* buffers) {
    if (output == nullptr) {
        return;
    }
    lumetra::OutputStatistics& stats = output->statistics;
    ShowRing& ring = *output->ring;
    stats.callbacks.fetch_add(1, relaxed);

    if (buffers == nullptr || buffers->count == 0 || buffers->buffers == nullptr) {
        stats.malformedBuffers.fetch_add(1, relaxed);
        return;
    }

    // An unusable buffer list or time stamp leaves every buffer silent.
    const DeviceBuffer device = interleavedBuffer(*buffers);
    const int64_t bufferFrames = device.frames;
    if (!device.wellFormed || bufferFrames < 1 || (expectedFrames != 0 && int64_t(expectedFrames) != bufferFrames) ||
        device.channels != uint32_t(output->channels) || time == nullptr ||
        (time->flags & SHOW_TIME_HOST_VALID) == 0) {
        silenceAll(*buffers);
        stats.malformedBuffers.fetch_add(1, relaxed);
        return;
    }
    const uint64_t hostTime = time->hostTime;

    const uint64_t anchor = ring.anchorHostTime.load(std::memory_order_acquire);
    if (anchor == 0) {  // not armed yet
        silenceAll(*buffers);
        return;
    }

    // The ring frame at which this buffer's first sample is presented.
    const int64_t clockFrame = lumetra::framesSinceAnchor(hostTime, anchor, ring.ticksPerFrame);

    // The first buffer that reaches frame 0 locks the output onto the timeline.
    if (!output->started) {
        if (clockFrame + bufferFrames < 1) {
            silenceAll(*buffers);
            return;
        }
        output->nextFrame = clockFrame;
        output->started = true;
        stats.firstHostTime.store(hostTime, relaxed);
    }

    // An unclaimed switch word: output 0 claims it and restarts at frame 0;
    // output 1 stays silent.
    int64_t word = ring.switchWord.load(std::memory_order_acquire);
    if (word == -1) {
        if (output->outputIndex == 1) {
            silenceAll(*buffers);
            return;
        }
        if (ring.switchWord.compare_exchange_strong(word, 0, std::memory_order_acq_rel,
                                                    std::memory_order_acquire)) {
            word = 0;
            output->nextFrame = 0;
        }
    }
    const SwitchWord schedule(word);
    const lumetra::JumpWord jump(ring.jumpWord.load(std::memory_order_acquire));
    const int32_t self = output->outputIndex;
    auto owns = [&](int64_t frame) { return schedule.owner(frame) == self; };

    // Where this buffer starts: where the last one ended while that stays
    // within half a millisecond of the clock (or while this output is
    // audible: it never jumps), else where the audible output is playing.
    const int64_t continuedFrame = output->nextFrame;
    const int64_t aimedFrame = clockFrame + ring.sharedOffset.load(relaxed);
    const int64_t toleranceFrames = ring.sampleRate / 2000;
    const bool cutPending = schedule.cutRunFrame >= 1;
    int64_t startFrame;
    if (cutPending && self != schedule.incoming && continuedFrame < schedule.cutRunFrame &&
        aimedFrame - toleranceFrames >= schedule.cutRunFrame) {
        startFrame = aimedFrame;  // the outgoing output follows the clock past the cut at once
    } else if (magnitude(continuedFrame - aimedFrame) <= toleranceFrames) {
        startFrame = continuedFrame;
    } else if (owns(continuedFrame) || owns(continuedFrame + bufferFrames - 1) || owns(aimedFrame) ||
               owns(aimedFrame + bufferFrames - 1)) {
        startFrame = continuedFrame;  // an audible output never jumps
    } else {
        startFrame = aimedFrame;  // a silent output snaps to the clock
    }

    // Drifted past the limits: back to the host clock's frame.
    int64_t clockError = startFrame - clockFrame;
    if (clockError < -(ring.capacity / 4) || clockError > ring.capacity / 2) {
        startFrame = clockFrame;
        clockError = 0;
        stats.resyncs.fetch_add(1, relaxed);
    }

    output->nextFrame = startFrame + bufferFrames;
    stats.nextFrame.store(startFrame + bufferFrames, relaxed);
    stats.clockErrorFrames.store(clockError, relaxed);
    if (magnitude(clockError) > stats.peakClockErrorFrames.load(relaxed)) {
        stats.peakClockErrorFrames.store(magnitude(clockError), relaxed);
    }
    stats.lastHostTime.store(hostTime, relaxed);

    // The output playing this whole buffer publishes its clock error: the
    // silent one then aims at the frame the audible one is playing.
    if (owns(startFrame) && owns(startFrame + bufferFrames - 1)) {
        ring.sharedOffset.store(clockError, relaxed);
    }

    const int32_t channels = output->channels;
    const lumetra::FrameSource source{ring.stamps,      ring.samples,     size_t(ring.channels),
                                      output->lanes,    output->firstLane, output->channels,
                                      output->keepBits, output->gain};
    lumetra::GatherTally tally;
    tally.peaks.clear(channels);

    // Frames on the timeline that this output does not play are still
    // missing when they are not in the ring; a selector naming no lane drops
    // every frame it plays as missing.
    BufferSpans spans = spansOf(schedule, self, startFrame, bufferFrames,
                                ring.totalFrames.load(std::memory_order_acquire));
    tally.missing +=
        countUnstamped(ring, jump, startFrame + spans.timelineBegin, spans.playBegin - spans.timelineBegin);
    tally.missing += countUnstamped(ring, jump, startFrame + spans.playEnd, spans.timelineEnd - spans.playEnd);
    if (output->badRoute) {
        tally.missing += uint64_t(spans.playEnd - spans.playBegin);
        spans.playEnd = spans.playBegin;
    }

    silenceChannelless(*buffers);
    renderRows(ring, jump, source, spans, startFrame, bufferFrames, device.data, tally);

#if defined(__SSE2__)
    lumetra::settleStreamedStores();
#endif
    fadeBeforeJump(jump, lumetra::fadeFramesOf(ring.sampleRate), startFrame, bufferFrames, device);
    if (tally.signal != 0) {
        stats.signalFrames.fetch_add(tally.signal, relaxed);
    }
    if (tally.missing != 0) {
        stats.missingFrames.fetch_add(tally.missing, relaxed);
    }
    tally.peaks.publish(stats.peakBits, channels);
}
