// Throughput of the timeline reader on one core: a 64-port show of one
// 60-second song at 48 kHz with 40 stems (24 stereo, 15 mono and the click,
// all 24-bit), read span after span into one reused block as the playback
// run's disk queue does. "realtime" is seconds of show read per second of
// time: the multiple of real time. Beside it, the timecode signal written
// into the lane of an LTC port of the same block, span after span, as the
// disk queue does after each read: its multiple of real time against the
// reader's is its share of the disk side's work.
#include "package/playback_timeline.h"
#include "package/timecode_signal.h"
#include "package/timeline_reader.h"

#include "tools/showwriter/show_writer.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace sw = lumetra::showwriter;

constexpr int64_t rate = 48000;
constexpr int64_t songFrames = 60 * rate;

sw::ShowSpec benchShow() {
    sw::ShowSpec show;
    show.sampleRate = rate;
    sw::SongSpec song{.id = "song-1", .title = "Song 1", .folder = "song1", .frames = songFrames};
    int64_t port = 1;
    for (int i = 0; i < 39; ++i) {
        const bool stereo = i < 24;
        const std::string role = (stereo ? "stereo" : "mono") + std::to_string(i);
        song.stems.push_back({.role = role, .channels = stereo ? 2 : 1,
                              .format = sw::SampleFormat::int24});
        std::vector<int64_t> ports{port++};
        if (stereo) {
            ports.push_back(port++);
        }
        // Half of the stems go front of house, so the preview is mixed too.
        show.patch.push_back({role, i % 2 == 0 ? "FOH" : "IEM", ports});
    }
    show.patch.push_back({"click", "IEM", {port}});
    show.songs.push_back(song);
    return show;
}

// The package, written once for the whole process and removed at exit.
class BenchPackage {
public:
    BenchPackage() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "lumetra-reader-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a temporary folder");
        }
        folder_ = pattern;
        sw::writeShow(folder_ / "package", benchShow());
        timeline_ = lumetra::PlaybackTimeline::load(folder_ / "package");
    }
    ~BenchPackage() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    BenchPackage(const BenchPackage&) = delete;
    BenchPackage& operator=(const BenchPackage&) = delete;

    [[nodiscard]] const lumetra::PlaybackTimeline& timeline() const { return timeline_; }

private:
    std::filesystem::path folder_;
    lumetra::PlaybackTimeline timeline_;
};

const BenchPackage& package() {
    static const BenchPackage shared;
    return shared;
}

void readSpans(benchmark::State& state) {
    const auto& timeline = package().timeline();
    const int64_t span = state.range(0);
    lumetra::TimelineReader reader(timeline, 0);
    std::vector<float> block(size_t(span * reader.lanes()));
    int64_t from = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        reader.read(from, span, block);
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
        frames += span;
        from += span;
        if (from + span > timeline.frames()) {
            from = 0;
        }
    }
    state.SetItemsProcessed(frames);
    state.counters["realtime"] =
        benchmark::Counter(double(frames) / double(rate), benchmark::Counter::kIsRate);
    state.counters["lanes"] = double(reader.lanes());
    state.counters["clips"] = double(timeline.clips.size());
}

BENCHMARK(readSpans)->Arg(4096)->Arg(1024)->Unit(benchmark::kMicrosecond)->UseRealTime();

void timecodeSpans(benchmark::State& state) {
    const auto& timeline = package().timeline();
    const int64_t span = state.range(0);
    lumetra::ShowManifest manifest = timeline.manifest;
    manifest.timecodeFPS = 25;
    lumetra::TimecodeSignal signal(manifest, 0.125);
    const int64_t lanes = timeline.lanes();
    std::vector<float> block(size_t(span * lanes));
    const int64_t lane = lanes - 3;  // the last port
    int64_t from = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        signal.render(from, span, block.data(), lanes, {&lane, 1});
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
        frames += span;
        from += span;
        if (from + span > timeline.frames()) {
            from = 0;
        }
    }
    state.SetItemsProcessed(frames);
    state.counters["realtime"] =
        benchmark::Counter(double(frames) / double(rate), benchmark::Counter::kIsRate);
}

BENCHMARK(timecodeSpans)->Arg(1024)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
