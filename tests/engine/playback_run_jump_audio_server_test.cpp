// A jump and a hold with go through the private audio server, recorded on
// the loopback's capture side: after each move every frame is the new
// song's own from its first frame, the 5 ms before it fade out exactly, and
// nothing is heard twice. Skipped when no such server is reachable.
#include "engine/core/show_engine.h"
#include "engine/platform/output_device.h"
#include "engine/playback_run.h"
#include "package/timeline_reader.h"
#include "support/audio_server.h"
#include "support/show_recording.h"
#include "support/test_files.h"
#include "tools/showwriter/show_writer.h"
#include "tools/showwriter/signal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <thread>

namespace lumetra {
namespace {

using namespace std::chrono_literals;

constexpr int64_t rate = 48000;
constexpr int64_t songFrames = 2 * rate;
constexpr int64_t fadeFrames = rate / 200;

// Three two-second songs with noise of their own on the FOH stem.
PlaybackTimeline threeSongs(const std::filesystem::path& dir) {
    showwriter::ShowSpec show;
    for (int song = 1; song <= 3; ++song) {
        showwriter::SongSpec spec{.id = "song-" + std::to_string(song), .title = "Song " + std::to_string(song),
                                  .folder = "song" + std::to_string(song), .frames = songFrames};
        const auto noise = [song](int64_t frame, int channel) {
            return showwriter::testSignal(frame + (int64_t(song) << 36), channel);
        };
        spec.stems.push_back(showwriter::StemSpec{.role = "music", .channels = 2, .signal = noise});
        show.songs.push_back(spec);
    }
    show.patch = {{"music", "FOH", {1, 2}}, {"click", "IEM", {3}}};
    showwriter::writeShow(dir, show);
    return PlaybackTimeline::load(dir);
}

// The FOH preview of the whole show, as monitor mode at 0 dB plays it.
testing::Frames previewOf(const PlaybackTimeline& show) {
    TimelineReader reader(show, 0);
    const std::vector<float> lanes = reader.read(0, show.frames());
    testing::Frames preview(size_t(show.frames()) * 2);
    for (int64_t f = 0; f < show.frames(); ++f) {
        for (int64_t c = 0; c < 2; ++c) {
            preview[size_t(f * 2 + c)] = lanes[size_t(f * show.lanes() + show.outputChannels + c)];
        }
    }
    return preview;
}

// Recording frames k … k + fade − 1 are show frames `first` … faded out
// towards the jump. Anything else is wrong; silence there is a gap.
testing::Match holdsFade(const testing::Frames& recording, int64_t k, const testing::Frames& expected, int64_t first) {
    bool silent = true;
    for (int64_t i = 0; i < fadeFrames; ++i) {
        const float gain = (float(fadeFrames - i) - 0.5f) / float(fadeFrames);
        for (int64_t c = 0; c < 2; ++c) {
            const float got = recording.at(size_t((k + i) * 2 + c));
            silent = silent && got == 0.0f;
            if (got != expected[size_t((first + i) * 2 + c)] * gain && !silent) {
                ADD_FAILURE() << "fade frame " << i << " channel " << c << " is " << got;
                return testing::Match::wrong;
            }
        }
    }
    return silent ? testing::Match::gap : testing::Match::exact;
}

testing::Match worse(testing::Match a, testing::Match b) {
    return a == testing::Match::wrong || b == testing::Match::wrong ? testing::Match::wrong
           : a == testing::Match::gap || b == testing::Match::gap   ? testing::Match::gap
                                                                    : testing::Match::exact;
}

TEST(AudioServerPlaybackJump, AJumpAndAHoldWithGoAreHeardSampleExactlyWithTheirFades) {
    testing::usePrivateServerWhenNoneIsNamed();
    std::optional<OutputDevice> loopback;
    try {
        for (const OutputDevice& device : OutputDevice::outputs()) {
            if (device.name == "Lumetra Loopback A") {
                loopback = device;
            }
        }
    } catch (const std::exception& error) {
        GTEST_SKIP() << "no audio server: " << error.what();
    }
    if (!loopback) {
        GTEST_SKIP() << "the private audio server does not run (scripts/audio-server start)";
    }
    testing::TemporaryFolder folder;
    const PlaybackTimeline show = threeSongs(folder.path() / "show");
    const testing::Frames expected = previewOf(show);
    const int64_t song2 = show.manifest.setlist[1].startFrame;
    const int64_t song3 = show.manifest.setlist[2].startFrame;

    testing::retryWhileGaps([&](int attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        int32_t status = 0;
        ShowCapture* capture = show_capture_open(loopback->id, 2, int32_t(rate), int32_t(12 * rate), &status);
        if (capture == nullptr) {
            ADD_FAILURE() << "capture status " << status;
            return testing::Match::wrong;
        }
        PlaybackJump jump;
        PlaybackJump hold;
        PlaybackJump go;
        {
            PlaybackRun run(show, {*loopback}, RouteMode::monitor, 0);
            const auto waitFor = [&](const std::function<bool(const PlaybackReport&)>& wanted) {
                for (PlaybackReport report = run.report(); !wanted(report); report = run.report()) {
                    std::this_thread::sleep_for(5ms);
                }
            };
            waitFor([](const PlaybackReport& r) { return r.position > rate / 2; });
            // Half a second into song 1 to song 2, a hold at its end, then go.
            jump = run.jumpTo(song2, "test: goto song-2", show_host_time());
            waitFor([&](const PlaybackReport& r) { return r.position > song2 + rate / 2; });
            run.holdAt(song3, song3, "test: hold", show_host_time());
            waitFor([](const PlaybackReport& r) { return r.held; });
            std::this_thread::sleep_for(500ms);
            const uint64_t asked = show_host_time();
            go = run.jumpTo(song3, "test: go", asked);
            waitFor([&](const PlaybackReport& r) { return r.finished; });
            const PlaybackReport last = run.report();
            EXPECT_EQ(last.endpoints.at(0).underrunFrames, 0u);
            hold = last.jumps.at(1);
            run.stop();
        }
        show_capture_stop(capture);
        const float* buffer = show_capture_buffer(capture);
        const testing::Frames recording(buffer, buffer + size_t(show_capture_frames(capture)) * 2);
        show_capture_free(capture);
        const int64_t downbeat = testing::firstSounding(recording);
        if (downbeat < 0) {
            ADD_FAILURE() << "the recording is silent";
            return testing::Match::wrong;
        }
        // Recording frame downbeat + r holds ring frame r.
        const int64_t j = downbeat + jump.runFrame;
        const int64_t h = downbeat + hold.runFrame;
        const int64_t g = downbeat + go.runFrame;
        if (testing::frameCount(recording) < g + (show.frames() - song3)) {
            // The capture stopped receiving before the show's end (the
            // server stalled it, as it can right after another test's
            // devices go away): a spoiled attempt, played again.
            return testing::Match::gap;
        }
        testing::Match match = testing::holdsShowFrom(recording, downbeat, expected, 0, jump.runFrame - fadeFrames);
        match = worse(match, holdsFade(recording, j - fadeFrames, expected, jump.runFrame - fadeFrames));
        match = worse(match, testing::holdsShowFrom(recording, j, expected, song2, song3 - fadeFrames));
        match = worse(match, holdsFade(recording, h - fadeFrames, expected, song3 - fadeFrames));
        for (int64_t k = h; k < g; ++k) {
            if (testing::sounding(recording, k)) {
                ADD_FAILURE() << "the hold sounds at recording frame " << k;
                return testing::Match::wrong;
            }
        }
        match = worse(match, testing::holdsShowFrom(recording, g, expected, song3, show.frames()));
        std::cout << "[ figures  ] go: " << double(go.hostTime - go.commandHostTime) / 1e6
                  << " ms from the command to the first frame of song 3; the jump's refill wait "
                  << jump.refillMilliseconds << " ms, go's " << go.refillMilliseconds << " ms\n";
        return match;
    });
}

} // namespace
} // namespace lumetra
