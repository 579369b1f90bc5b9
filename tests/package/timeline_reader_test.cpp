#include "support/test_files.h"
#include "package/playback_timeline.h"
#include "package/timeline_reader.h"

#include "tools/showwriter/sample_encoding.h"
#include "tools/showwriter/show_writer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace lumetra {
namespace {

using namespace lumetra::testing;
namespace sw = lumetra::showwriter;

// The float nearest to one over the square root of two. Sent to both preview lanes at this gain, a
// mono clip keeps its power, as 0.7071² + 0.7071² = 1. Results are compared exactly, so a shorter
// constant such as 0.707f would fail.
constexpr float minus3dB = 0.70710677f;

// The float a stem sample of the writer's test signal must become: the
// integer the writer stored, divided by full scale, or the float it stored.
float storedSample(sw::SampleFormat format, int64_t frame, int channel) {
    const double value = sw::testSignal(frame, channel);
    if (format == sw::SampleFormat::float32) {
        return static_cast<float>(value);
    }
    const int bits = sw::bitsPerSample(format);
    const double integer = static_cast<double>(sw::integerSample(value, bits));
    // Scaling by a power of two is exact in double, so the cast to float is the only rounding.
    // That matters for 32-bit stems, whose integers can need more than the 24 significant bits of
    // a float. For 16 bits, -32768 times 2^-15 gives exactly -1.
    return static_cast<float>(std::ldexp(integer, -(bits - 1)));
}

// The clips get a signal of their own, so that a click in a music lane shows.
double clickSignal(int64_t frame, int) { return sw::testSignal(frame + 100'000, 3); }

// Holds for clicks stored as 24-bit integers, hence the fixed 2^-23. The preview test stores its
// click as float32 and so states its expected value itself.
float storedClick(int64_t frame) {
    const double integer = static_cast<double>(sw::integerSample(clickSignal(frame, 0), 24));
    return static_cast<float>(std::ldexp(integer, -23));
}

// The sample of show frame `frame` in `lane` of a block read from `from`.
float at(const std::vector<float>& block, int64_t lanes, int64_t from, int64_t frame, int64_t lane) {
    // With 7 lanes and a block read from 850, lane 3 of frame 900 is at 50 * 7 + 3 = 353. An index
    // outside the block throws instead of reading past it, but a lane number that is too large
    // lands in the next frame unnoticed.
    return block.at(size_t((frame - from) * lanes + lane));
}

// Two songs of 1000 frames; the second begins 100 frames before the first
// ends. Music (stereo, front of house) on ports 1-2, click on 3, guide (mono,
// in-ear) on 4, and an LTC port 5 that never carries a stem.
sw::ShowSpec overlappingShow() {
    sw::ShowSpec show;
    for (int i = 0; i < 2; ++i) {
        sw::SongSpec song;
        song.id = "entry-" + std::to_string(i + 1);
        song.title = "Song " + std::to_string(i + 1);
        song.folder = "song" + std::to_string(i + 1);
        song.frames = 1000;
        // The overlap is set on the later song, which moves its start to 1000 - 100 = 900 and the
        // end of the show to 1900. The frame numbers in the tests below are derived from these
        // values.
        song.overlapFrames = i == 0 ? 0 : 100;
        song.stems = {{"music", 2, sw::SampleFormat::int24}, {"guide", 1, sw::SampleFormat::int16}};
        song.click.signal = clickSignal;
        show.songs.push_back(song);
    }
    // Ports 1-5 become lanes 0-4 and the preview follows on lanes 5 and 6, so a block of this show
    // has 7 lanes.
    show.patch = {{"music", "FOH", {1, 2}}, {"click", "IEM", {3}}, {"guide", "IEM", {4}},
                  {"ltc", "CONTROL", {5}}};
    return show;
}

// Descriptors this process holds open.
size_t openDescriptors() {
    // Listing the folder takes a descriptor too, and it is counted here. Only the difference
    // between two calls means something, not the number itself.
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// GoogleTest builds a new fixture for each test, so tests never see each other's package. Cases
// looped within one test do share the folder.
class TimelineReaderTest : public ::testing::Test {
protected:
    // Lies below the temporary folder, so a test can remove the whole package between cases while
    // folder_ stays in place.
    std::filesystem::path package() const { return folder_.path() / "package"; }

    // The timeline refers to the stems by path and the reader opens them later, so the package
    // must stay on disk for as long as a test reads from it.
    PlaybackTimeline write(const sw::ShowSpec& show) {
        sw::writeShow(package(), show);
        return PlaybackTimeline::load(package());
    }

    // Overwrites bytes of a stem's audio and lists the new checksums, so the
    // package still loads with exactly these samples.
    void patchAudio(const PlaybackTimeline& timeline, size_t clip, int64_t byteOffset,
                    const std::string& bytes) {
        // The offset given counts from the first audio byte, while dataOffset counts from the
        // start of the file, hence the sum. The timeline passed in was loaded before the change,
        // so the caller has to load the package again before reading.
        const auto& audio = timeline.clips.at(clip).audio;
        patchBytes(timeline.clips.at(clip).url, int64_t(*audio.dataOffset) + byteOffset, bytes);
        const auto manifest = nlohmann::json::parse(fileText(package() / "show.json"));
        sw::writeManifest(package(), sw::rehashMedia(package(), manifest));
    }

    TemporaryFolder folder_;
};

// --- Sample conversion ------------------------------------------------------

TEST_F(TimelineReaderTest, ConvertsEveryFormatExactlyIntoThePatchedLanes) {
    struct Case {
        const char* name;
        sw::SampleFormat format;
        int channels;
    };
    const Case cases[] = {
        {"int16 mono", sw::SampleFormat::int16, 1},     {"int16 stereo", sw::SampleFormat::int16, 2},
        {"int24 mono", sw::SampleFormat::int24, 1},     {"int24 stereo", sw::SampleFormat::int24, 2},
        {"int32 mono", sw::SampleFormat::int32, 1},     {"int32 stereo", sw::SampleFormat::int32, 2},
        {"float32 mono", sw::SampleFormat::float32, 1}, {"float32 stereo", sw::SampleFormat::float32, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes another show to the same place, so the files of the case before must go
        // first.
        std::filesystem::remove_all(package());
        // The stem goes to the in-ears on ports 4(-5), the click to port 2;
        // ports 1 and 3 carry nothing.
        sw::ShowSpec show;
        sw::SongSpec song{.id = "s", .title = "S", .folder = "s", .frames = 300};
        song.stems.push_back({.role = "stem", .channels = c.channels, .format = c.format});
        song.click.signal = clickSignal;
        show.songs.push_back(song);
        const std::vector<int64_t> ports = c.channels == 1 ? std::vector<int64_t>{4}
                                                           : std::vector<int64_t>{4, 5};
        show.patch = {{"stem", "IEM", ports}, {"click", "IEM", {2}}};
        const auto timeline = write(show);
        const int64_t lanes = timeline.lanes();
        // The highest port plus the two preview lanes: 4 + 2 = 6 for the mono stem and 5 + 2 = 7
        // for the stereo one.
        ASSERT_EQ(lanes, int64_t(ports.back()) + 2);

        TimelineReader reader(timeline, 0);
        const auto block = reader.read(0, 300);
        ASSERT_EQ(block.size(), size_t(300 * lanes));
        for (int64_t frame = 0; frame < 300; ++frame) {
            for (int channel = 0; channel < c.channels; ++channel) {
                // Ports count from 1 and lanes from 0, so port 4 is lane 3.
                ASSERT_EQ(at(block, lanes, 0, frame, ports[size_t(channel)] - 1),
                          storedSample(c.format, frame, channel))
                    << "frame " << frame << " channel " << channel;
            }
            ASSERT_EQ(at(block, lanes, 0, frame, 1), storedClick(frame));
            // Lanes 0 and 2 belong to the unpatched ports 1 and 3. The last two are the preview,
            // which stays silent because both the stem and the click go to the in-ears.
            for (const int64_t silent : {int64_t(0), int64_t(2), lanes - 2, lanes - 1}) {
                ASSERT_EQ(at(block, lanes, 0, frame, silent), 0.0f) << "frame " << frame;
            }
        }
    }
}

TEST_F(TimelineReaderTest, SpansOfAnySizeReadALongStemExactlyAcrossItsReadAheadEdges) {
    // 24-bit stereo, 6 bytes a frame: 100 000 frames are more than two
    // read-ahead buffers, so the spans below cross their edges at odd
    // frames, and one span is larger than a whole buffer.
    constexpr int64_t frames = 100'000;
    // Keeps the premise of the test true: should the read-ahead buffer grow to 300 000 bytes or
    // more, this stops the build instead of letting the spans miss the edges they are meant to
    // cross.
    static_assert(frames * 6 > 2 * int64_t(TimelineReader::readAheadBytes));
    sw::ShowSpec show;
    sw::SongSpec song{.id = "long", .title = "Long", .folder = "long", .frames = frames};
    song.stems.push_back({.role = "stem", .channels = 2, .format = sw::SampleFormat::int24});
    song.click.signal = clickSignal;
    show.songs.push_back(song);
    show.patch = {{"stem", "IEM", {1, 2}}, {"click", "IEM", {3}}};
    const auto timeline = write(show);
    const int64_t lanes = timeline.lanes();

    TimelineReader reader(timeline, 0);
    // The reader is shared by the spans, so each one starts from the buffers the last one left. A
    // failed ASSERT leaves only this lambda, and the spans after it still run.
    const auto expectSpan = [&](int64_t from, int64_t count) {
        const auto block = reader.read(from, count);
        for (int64_t frame = from; frame < from + count; ++frame) {
            for (int channel = 0; channel < 2; ++channel) {
                ASSERT_EQ(at(block, lanes, from, frame, channel), storedSample(sw::SampleFormat::int24, frame, channel))
                    << "frame " << frame << " channel " << channel << " of the span from " << from;
            }
            ASSERT_EQ(at(block, lanes, from, frame, 2), storedClick(frame)) << "frame " << frame;
        }
    };
    int64_t from = 0;
    for (const int64_t count : {4093, 4096, 17, 40'000, 1, 4096, 50'000}) {
        SCOPED_TRACE("span from " + std::to_string(from));
        // The first six counts add up to 52 303, so the last span of 50 000 would run past the
        // stem and is cut to the 47 697 frames that remain.
        expectSpan(from, std::min(count, frames - from));
        from += count;
    }
    SCOPED_TRACE("back to the start, and across the end");
    // The reader has just reached the end of the stem, so its buffers hold late frames. Jumping
    // back must drop them, and the jump forward after it must do the same for the early ones.
    expectSpan(0, 4096);
    expectSpan(frames - 4000, 4000);
}

TEST_F(TimelineReaderTest, ConvertsExtremeSamplesToTheirExactValues) {
    auto floatBytes = [](float value) { return littleEndian(std::bit_cast<uint32_t>(value), 4); };
    struct Case {
        const char* name;
        sw::SampleFormat format;
        std::string bytes;  // one stored sample
        float expected;
    };
    const Case cases[] = {
        {"int16 most negative", sw::SampleFormat::int16, littleEndian(0x8000, 2), -1.0f},
        {"int16 most positive", sw::SampleFormat::int16, littleEndian(0x7FFF, 2), 32767.0f / 32768.0f},
        {"int16 minus one step", sw::SampleFormat::int16, littleEndian(0xFFFF, 2), -1.0f / 32768.0f},
        {"int16 zero", sw::SampleFormat::int16, littleEndian(0, 2), 0.0f},
        {"int24 most negative", sw::SampleFormat::int24, littleEndian(0x800000, 3), -1.0f},
        {"int24 most positive", sw::SampleFormat::int24, littleEndian(0x7FFFFF, 3), 8388607.0f / 8388608.0f},
        {"int24 minus one step", sw::SampleFormat::int24, littleEndian(0xFFFFFF, 3), -0x1p-23f},
        {"int32 most negative", sw::SampleFormat::int32, littleEndian(0x80000000, 4), -1.0f},
        // 2147483647 / 2^31 lies closer to 1.0 than to any other float.
        {"int32 most positive", sw::SampleFormat::int32, littleEndian(0x7FFFFFFF, 4), 1.0f},
        {"int32 smallest step", sw::SampleFormat::int32, littleEndian(1, 4), 0x1p-31f},
        // 2^24 + 1 steps: needs rounding to 2^24 steps (ties to even).
        {"int32 rounded", sw::SampleFormat::int32, littleEndian(0x01000001, 4), 0x1p-7f},
        {"float in range", sw::SampleFormat::float32, floatBytes(-0.3f), -0.3f},
        {"float above limit", sw::SampleFormat::float32, floatBytes(12.5f), 8.0f},
        {"float below limit", sw::SampleFormat::float32, floatBytes(-20.0f), -8.0f},
        {"float at limit", sw::SampleFormat::float32, floatBytes(8.0f), 8.0f},
        {"float subnormal", sw::SampleFormat::float32, floatBytes(1e-40f), 1e-40f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(package());
        // One mono stem on port 1, in-ear so that only its own lane carries it.
        sw::ShowSpec show;
        sw::SongSpec song{.id = "s", .title = "S", .folder = "s", .frames = 16};
        song.stems.push_back({.role = "stem", .channels = 1, .format = c.format,
                              .signal = [](int64_t, int) { return 0.0; }});
        show.songs.push_back(song);
        show.patch = {{"stem", "IEM", {1}}, {"click", "IEM", {2}}};
        auto timeline = write(show);
        const int64_t width = int64_t(c.bytes.size());
        patchAudio(timeline, 0, 5 * width, c.bytes);
        timeline = PlaybackTimeline::load(package());

        TimelineReader reader(timeline, 0);
        const auto block = reader.read(0, 16);
        for (int64_t frame = 0; frame < 16; ++frame) {
            EXPECT_EQ(at(block, timeline.lanes(), 0, frame, 0), frame == 5 ? c.expected : 0.0f)
                << "frame " << frame;
        }
    }
}

// --- Routing and the stereo preview -------------------------------------------

TEST_F(TimelineReaderTest, FrontOfHouseClipsAloneFeedThePreview) {
    // Constant float signals, so every expected sum is a plain float sum.
    auto constant = [](double left, double right) {
        // Captures by copy because the signal is kept in the spec and called only when the show is
        // written, after the parameters are gone.
        return [=](int64_t, int channel) { return channel == 0 ? left : right; };
    };
    sw::ShowSpec show;
    sw::SongSpec song{.id = "s", .title = "S", .folder = "s", .frames = 64};
    song.stems = {
        {.role = "vocal", .channels = 1, .format = sw::SampleFormat::float32, .signal = constant(1.0, 0)},
        {.role = "band", .channels = 2, .format = sw::SampleFormat::float32, .signal = constant(0.5, -0.25)},
        {.role = "guide", .channels = 1, .format = sw::SampleFormat::float32, .signal = constant(0.125, 0)},
        {.role = "lights", .channels = 2, .format = sw::SampleFormat::float32, .signal = constant(0.375, -0.75)},
    };
    song.click.signal = constant(-0.5, 0);
    song.click.format = sw::SampleFormat::float32;
    show.songs.push_back(song);
    // The patch lists the roles in another order than the stems, so the lanes can come out right
    // only if the port numbers decide.
    show.patch = {{"band", "FOH", {5, 6}}, {"vocal", "FOH", {2}},   {"guide", "IEM", {1}},
                  {"click", "IEM", {3}},   {"lights", "CONTROL", {7, 8}}, {"ltc", "CONTROL", {4}}};
    const auto timeline = write(show);
    ASSERT_EQ(timeline.lanes(), 10);

    TimelineReader reader(timeline, 0);
    const auto block = reader.read(0, 64);
    // Lanes 0-7 are ports 1-8; lanes 8 and 9 the preview. Port 4 is the LTC
    // port without a stem.
    const float left = 0.0f + minus3dB + 0.5f;
    const float right = 0.0f + minus3dB - 0.25f;
    // The vocal adds minus3dB to both sides and the band adds 0.5 on the left and -0.25 on the
    // right, which makes about 1.2071 and 0.4571. Guide, click and lights appear on their own
    // ports only; the lights are stereo as well, but their destination keeps them out of the
    // preview.
    const std::vector<float> frame = {0.125f, 1.0f, -0.5f, 0.0f, 0.5f, -0.25f, 0.375f, -0.75f, left, right};
    for (int64_t k = 0; k < 64; ++k) {
        const std::vector<float> got(block.begin() + k * 10, block.begin() + (k + 1) * 10);
        ASSERT_EQ(got, frame) << "frame " << k;
    }
}

TEST_F(TimelineReaderTest, AMonoFrontOfHouseClipFeedsBothPreviewLanesAtMinus3dB) {
    sw::ShowSpec show;
    sw::SongSpec song{.id = "s", .title = "S", .folder = "s", .frames = 32};
    song.stems = {{.role = "vocal", .channels = 1, .format = sw::SampleFormat::int24}};
    show.songs.push_back(song);
    show.patch = {{"vocal", "FOH", {1}}, {"click", "IEM", {2}}};
    const auto timeline = write(show);

    TimelineReader reader(timeline, 0);
    const auto block = reader.read(0, 32);
    for (int64_t k = 0; k < 32; ++k) {
        const float sample = storedSample(sw::SampleFormat::int24, k, 0);
        // Held in a float so that the product is rounded to float precision before the exact
        // comparison.
        const float scaled = sample * minus3dB;
        // Two patched ports make four lanes: the vocal on 0, the click on 1 and the preview on 2
        // and 3.
        ASSERT_EQ(at(block, 4, 0, k, 0), sample);
        ASSERT_EQ(at(block, 4, 0, k, 2), scaled);
        ASSERT_EQ(at(block, 4, 0, k, 3), scaled);
    }
}

// --- Spans, overlaps and the floor ----------------------------------------------

TEST_F(TimelineReaderTest, SpansAroundTheShowHoldTheClipsWhereTheySound) {
    sw::ShowSpec show = sw::minimalShow(300);  // music on 1-2 (FOH), click on 3
    show.songs[0].click.signal = clickSignal;
    const auto timeline = write(show);
    const int64_t lanes = timeline.lanes();
    // Every lane of show frame `frame`, from the writer's signal.
    auto expectedFrame = [](int64_t frame) {
        if (frame < 0 || frame >= 300) {
            return std::vector<float>(5, 0.0f);
        }
        const float left = storedSample(sw::SampleFormat::int24, frame, 0);
        const float right = storedSample(sw::SampleFormat::int24, frame, 1);
        const float click = storedClick(frame);
        // A stereo front-of-house stem enters the preview at full level, so lanes 3 and 4 repeat
        // lanes 0 and 1 without the gain a mono clip gets.
        return std::vector<float>{left, right, click, left, right};
    };
    struct Case {
        const char* name;
        int64_t from;
        int64_t count;
    };
    const Case cases[] = {
        {"entirely before the show", -100, 50}, {"ten frames before the start", -10, 30},
        {"inside the song", 123, 45},           {"one frame", 299, 1},
        {"across the show end", 290, 20},       {"entirely after the show", 400, 50},
        {"the whole show and more", -7, 320},
    };
    // One reader takes the cases in turn, so its position jumps both ways, for example from 400
    // back to -7. The result of a read must depend on its span alone.
    TimelineReader reader(timeline, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto block = reader.read(c.from, c.count);
        ASSERT_EQ(block.size(), size_t(c.count * lanes));
        for (int64_t k = 0; k < c.count; ++k) {
            const std::vector<float> got(block.begin() + k * lanes, block.begin() + (k + 1) * lanes);
            ASSERT_EQ(got, expectedFrame(c.from + k)) << "frame " << c.from + k;
        }
    }
}

TEST_F(TimelineReaderTest, OverlappingSongsSumFrontOfHouseWhileInEarsCarryOnlyTheLaterSong) {
    const auto timeline = write(overlappingShow());
    const int64_t lanes = timeline.lanes();
    ASSERT_EQ(lanes, 7);
    const auto i24 = sw::SampleFormat::int24;
    const auto i16 = sw::SampleFormat::int16;

    TimelineReader reader(timeline, 0);
    EXPECT_EQ(reader.floor(), 0);
    // The block covers 50 frames of the first song alone, the 100 frames of the overlap and 50
    // frames of the second song alone.
    const int64_t from = 850;
    const auto block = reader.read(from, 200);
    for (int64_t frame = from; frame < from + 200; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        const bool first = frame < 1000;
        const bool second = frame >= 900;
        for (int channel = 0; channel < 2; ++channel) {
            // Built up in song order, as floats. At frame 950 the music lanes hold sample 950 of
            // the first song plus sample 50 of the second, while the in-ears hold only sample 50
            // of the second.
            float music = 0.0f;
            if (first) {
                music += storedSample(i24, frame, channel);
            }
            if (second) {
                music += storedSample(i24, frame - 900, channel);
            }
            ASSERT_EQ(at(block, lanes, from, frame, channel), music);
            ASSERT_EQ(at(block, lanes, from, frame, 5 + channel), music);
        }
        // The in-ears carry the first song up to 900, then only the second.
        const int64_t inEar = second ? frame - 900 : frame;
        ASSERT_EQ(at(block, lanes, from, frame, 2), storedClick(inEar));
        ASSERT_EQ(at(block, lanes, from, frame, 3), storedSample(i16, inEar, 0));  // guide
        ASSERT_EQ(at(block, lanes, from, frame, 4), 0.0f);                         // ltc
    }
}

TEST_F(TimelineReaderTest, TheFloorIsTheStartOfTheSongPlayingAtTheStartFrame) {
    const auto timeline = write(overlappingShow());  // songs at 0-1000 and 900-1900
    struct Case {
        const char* name;
        int64_t startingAt;
        int64_t floor;
    };
    // Where both songs sound, the later one counts: starting at 950 gives 900, not 0. Frame 1900
    // is one past the last frame, so no song plays there and the floor is 0, as it is before the
    // show.
    const Case cases[] = {
        {"show start", 0, 0},
        {"inside the first song", 500, 0},
        {"last frame before the overlap", 899, 0},
        {"first frame of the overlap", 900, 900},
        {"inside the overlap", 950, 900},
        {"after the overlap", 1000, 900},
        {"last frame of the show", 1899, 900},
        {"at the show end", 1900, 0},
        {"before the show", -5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TimelineReader(timeline, c.startingAt).floor(), c.floor);
    }
}

TEST_F(TimelineReaderTest, AReaderStartedInsideAnOverlapNeverPlaysTheEarlierSong) {
    const auto timeline = write(overlappingShow());
    const int64_t lanes = timeline.lanes();
    TimelineReader reader(timeline, 950);
    ASSERT_EQ(reader.floor(), 900);

    // These frames lie below the floor, so the reader must return silence without opening a file,
    // although the first song has audio there.
    const auto early = reader.read(0, 900);
    EXPECT_EQ(early, std::vector<float>(size_t(900 * lanes), 0.0f));
    EXPECT_EQ(reader.openFileCount(), 0u);

    const auto overlap = reader.read(900, 100);
    for (int64_t frame = 900; frame < 1000; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        // The first song runs until frame 1000, so a reader started at 0 would add its music here.
        // This one must give the second song's sample alone, in the port's lane and in the
        // preview.
        const float left = storedSample(sw::SampleFormat::int24, frame - 900, 0);
        ASSERT_EQ(at(overlap, lanes, 900, frame, 0), left);
        ASSERT_EQ(at(overlap, lanes, 900, frame, 5), left);
        ASSERT_EQ(at(overlap, lanes, 900, frame, 3), storedSample(sw::SampleFormat::int16, frame - 900, 0));
    }
    EXPECT_EQ(reader.openFileCount(), 3u);  // only the second song's files
}

TEST_F(TimelineReaderTest, ACallerOwnedBlockIsOverwrittenNotAddedTo) {
    const auto timeline = write(overlappingShow());
    TimelineReader reader(timeline, 0);
    const int64_t lanes = reader.lanes();
    // The filler is no value the show produces, so a sample left over or added to instead of
    // replaced stands out.
    std::vector<float> reused(size_t(256 * lanes), 42.0f);
    struct Case {
        const char* name;
        int64_t from;
    };
    // The span from 1850 passes the end of the show at 1900, so 206 of its 256 frames have no clip
    // to fill them. They must be cleared, not left holding the block read before.
    const Case cases[] = {{"first song", 100}, {"overlap", 880}, {"repeated span", 880},
                          {"after the show", 1850}, {"skipped back", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reader.read(c.from, 256, reused);
        EXPECT_EQ(reused, TimelineReader(timeline, 0).read(c.from, 256));
    }
}

// --- Open files ------------------------------------------------------------------

TEST_F(TimelineReaderTest, FilesStayOpenWhileNeededAndCloseOnTheFirstReadThatIsNot) {
    const auto timeline = write(overlappingShow());
    TimelineReader reader(timeline, 0);  // holds the package folder from here on
    const size_t before = openDescriptors();
    struct Step {
        const char* name;
        int64_t from;
        size_t open;  // music, click and guide of each song that sounds
    };
    // At 950 the first song's click and guide have been over since frame 900, but its music still
    // sounds, so one file of the first song and three of the second make 4. The last step opens
    // files again that were closed earlier.
    const Step steps[] = {
        {"first song", 0, 3},
        {"still the first song", 500, 3},
        {"overlap: first song's in-ears stopped", 950, 4},
        {"second song only", 1000, 3},
        {"after the show", 1900, 0},
        {"back to the first song", 10, 3},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        (void)reader.read(step.from, 10);
        EXPECT_EQ(reader.openFileCount(), step.open);
        // Checks the reader's own count against the process, so a file that is dropped from the
        // count but never closed is noticed.
        EXPECT_EQ(openDescriptors(), before + step.open);
    }
}

TEST_F(TimelineReaderTest, AnOpenFileIsReadThroughItsHandleEvenAfterItIsRemoved) {
    const auto timeline = write(overlappingShow());
    TimelineReader reader(timeline, 0);
    const auto first = reader.read(0, 100);
    // Removing a file takes away only its name. The data lives on while a descriptor is open, so
    // the reader must not go back to the path.
    std::filesystem::remove(timeline.clips[0].url);  // song 1 music
    EXPECT_EQ(reader.read(0, 100), first);
}

// --- Failures ----------------------------------------------------------------------

TEST_F(TimelineReaderTest, AClipWithoutFormatOrDataOffsetIsRefusedInBothLanguages) {
    struct Case {
        const char* name;
        std::function<void(PlaybackTimeline&)> damage;
    };
    const Case cases[] = {
        {"clip without a format", [](PlaybackTimeline& t) { t.clips[1].audio.format.reset(); }},
        {"clip without a data offset", [](PlaybackTimeline& t) { t.clips[2].audio.dataOffset.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto timeline = write(overlappingShow());
        // Changes only the loaded timeline, since the files on disk are fine. The show is written
        // and loaded anew for each case because the change would otherwise carry over to the next.
        c.damage(timeline);
        for (const char* language : {"zh", "en"}) {
            SCOPED_TRACE(language);
            LanguageScope scope(language);
            // The reader is built outside errorText, so the refusal has to come from the read and
            // not from the constructor.
            TimelineReader reader(timeline, 0);
            EXPECT_EQ(errorText([&] { (void)reader.read(0, 20); }),
                      std::string(language) == "en" ? "Could not read the audio." : "無法讀取音訊。");
        }
    }
}

// Song 1 alone plays in frames 0-899: its music on lanes 0-1 and the
// preview (5-6), its click on lane 2 and its guide on lane 3.
const std::vector<int64_t> musicLanes{0, 1, 5, 6};
// Lane 4, the LTC port, is silent in the intact block too, so listing it here changes nothing.
const std::vector<int64_t> everyLane{0, 1, 2, 3, 4, 5, 6};

// Frames `from` … of `block` are silent in `silentLanes` and hold every
// other lane exactly as in `intact`, a block read from frame 0.
void expectSilentIn(const std::vector<float>& block, const std::vector<float>& intact, int64_t lanes, int64_t from,
                    const std::vector<int64_t>& silentLanes) {
    // The intact block starts at frame 0, so show frames index it directly. The span must end
    // within it, or the lookup throws.
    const int64_t frames = int64_t(block.size()) / lanes;
    for (int64_t k = 0; k < frames; ++k) {
        for (int64_t lane = 0; lane < lanes; ++lane) {
            const bool silent = std::find(silentLanes.begin(), silentLanes.end(), lane) != silentLanes.end();
            const float expected = silent ? 0.0f : at(intact, lanes, 0, from + k, lane);
            // Comparing bits is stricter than comparing floats: a silent lane must hold +0.0, and
            // -0.0 would fail.
            ASSERT_EQ(std::bit_cast<uint32_t>(block[size_t(k * lanes + lane)]), std::bit_cast<uint32_t>(expected))
                << "frame " << from + k << " lane " << lane;
        }
    }
}

// Covers the whole block, not just the music. Without silence expected, each lane must match the
// intact block; otherwise lanes 0, 1, 5 and 6 must be zero and the others unchanged.
void expectMusic(const std::vector<float>& block, const std::vector<float>& intact, int64_t lanes, int64_t from,
                 bool musicSilent) {
    expectSilentIn(block, intact, lanes, from, musicSilent ? musicLanes : std::vector<int64_t>{});
}

// Overwrites bytes of a file in place and sets its content time back to what
// it was, as a careless copy tool or a deliberate `touch -r` would.
void rewriteKeepingContentTime(const std::filesystem::path& file, int64_t offset, const std::string& bytes) {
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a status time of its own
    patchBytes(file, offset, bytes);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_F(TimelineReaderTest, ADamagedStemGoesSilentFromTheFailingSpanWhileTheOthersPlayOn) {
    struct Case {
        const char* name;
        bool whileOpen;  // damaged after the reader opened it, or before
        bool wholeFolder = false;  // every stem of song 1, not only its music
        std::function<void(const PlaybackTimeline&, const std::filesystem::path& package)> damage;
    };
    const auto music = [](const PlaybackTimeline& t) { return t.clips[0].url; };
    const Case cases[] = {
        {"cut short while open", true, false,
         [&](const PlaybackTimeline& t, auto&) {
             std::filesystem::resize_file(music(t), *t.clips[0].audio.dataOffset + 100 * 6);
         }},
        {"emptied while open", true, false,
         [&](const PlaybackTimeline& t, auto&) { std::filesystem::resize_file(music(t), 0); }},
        {"one sample rewritten in place while open", true, false,
         [&](const PlaybackTimeline& t, auto&) {
             std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a content time of its own
             patchBytes(music(t), int64_t(*t.clips[0].audio.dataOffset) + 600, "\x01");
         }},
        {"one sample rewritten in place while open, its content time set back", true, false,
         [&](const PlaybackTimeline& t, auto&) {
             rewriteKeepingContentTime(music(t), int64_t(*t.clips[0].audio.dataOffset) + 600, "\x01");
         }},
        {"one sample rewritten in place before it was opened, its content time set back", false, false,
         [&](const PlaybackTimeline& t, auto&) {
             rewriteKeepingContentTime(music(t), int64_t(*t.clips[0].audio.dataOffset) + 600, "\x01");
         }},
        {"removed before it was opened", false, false, [&](const PlaybackTimeline& t, auto&) { std::filesystem::remove(music(t)); }},
        {"replaced by a named pipe", false, false,
         [&](const PlaybackTimeline& t, auto&) {
             std::filesystem::remove(music(t));
             ASSERT_EQ(::mkfifo(music(t).c_str(), 0600), 0);
         }},
        {"replaced by a rename over it, same bytes", false, false,
         [&](const PlaybackTimeline& t, auto&) {
             const auto copy = music(t).string() + ".new";
             std::filesystem::copy_file(music(t), copy);
             std::filesystem::rename(copy, music(t));
         }},
        {"replaced by a link to a copy", false, false,
         [&](const PlaybackTimeline& t, auto&) {
             const auto copy = music(t).string() + ".copy";
             std::filesystem::copy_file(music(t), copy);
             std::filesystem::remove(music(t));
             std::filesystem::create_symlink(copy, music(t));
         }},
        {"its folder replaced by a link to a copy", false, true,
         [&](const PlaybackTimeline&, const std::filesystem::path& package) {
             std::filesystem::rename(package / "song1", package / "song1-moved");
             std::filesystem::create_directory_symlink(package / "song1-moved", package / "song1");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(package());
        const auto timeline = write(overlappingShow());
        const int64_t lanes = timeline.lanes();
        const auto intact = TimelineReader(timeline, 0).read(0, 900);

        TimelineReader reader(timeline, 0);
        if (c.whileOpen) {
            expectMusic(reader.read(0, 90), intact, lanes, 0, false);
        }
        c.damage(timeline, package());
        if (c.whileOpen) {
            // The bytes read ahead before the change were what was hashed and
            // may play until the next check of the open file.
            std::this_thread::sleep_for(TimelineReader::changeCheckPeriod);
        }
        // A stem damaged while open had every one of its 1000 frames read
        // ahead and checked before the change: they are what was hashed,
        // so they all play, and the damage is still reported, from the
        // first frame the reader did not hold: the stem's end.
        const auto& silent = c.wholeFolder ? everyLane : musicLanes;
        const auto& silentHere = c.whileOpen ? std::vector<int64_t>{} : silent;
        expectSilentIn(reader.read(90, 20), intact, lanes, 90, silentHere);
        expectSilentIn(reader.read(110, 400), intact, lanes, 110, silentHere);
        const std::vector<std::string> damaged =
            c.wholeFolder ? std::vector<std::string>{"song1/music.wav", "song1/guide.wav", "song1/click.wav"}
                          : std::vector<std::string>{"song1/music.wav"};
        ASSERT_EQ(reader.damage().size(), damaged.size());
        for (size_t i = 0; i < damaged.size(); ++i) {
            EXPECT_EQ(reader.damage()[i].media, damaged[i]);
            EXPECT_EQ(reader.damage()[i].fromFrame, c.whileOpen ? 1000 : 90);
        }
        EXPECT_EQ(reader.openFileCount(), 3u - damaged.size()) << "a damaged stem's descriptor is closed";
    }
}

TEST_F(TimelineReaderTest, AStemChangedUnderTheReaderPlaysEveryFrameItHeldAndIsSilentFromTheFirstItDidNot) {
    // 24-bit stereo, 6 bytes a frame, read in the playback run's spans of
    // 4096 frames. The first span reads the first read-ahead's whole frames
    // and checks the file after it; every change below comes after that.
    constexpr int64_t frames = 100'000;
    constexpr int64_t span = 4096;
    constexpr int64_t held = int64_t(TimelineReader::readAheadBytes) / 6;
    static_assert(held % span != 0, "the held frames end inside a span");
    sw::ShowSpec show;
    sw::SongSpec song{.id = "long", .title = "Long", .folder = "long", .frames = frames};
    song.stems.push_back({.role = "stem", .channels = 2, .format = sw::SampleFormat::int24});
    song.click.signal = clickSignal;
    show.songs.push_back(song);
    show.patch = {{"stem", "IEM", {1, 2}}, {"click", "IEM", {3}}};

    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& stem, int64_t dataOffset)> change;
        bool waitForTheCheck;  // let the periodic check of the open stem find the change first
    };
    const Case cases[] = {
        {"cut short well after the frames held",
         [](const std::filesystem::path& stem, int64_t data) { std::filesystem::resize_file(stem, data + 6 * 70'000); },
         false},
        {"cut short inside the frames held",
         [](const std::filesystem::path& stem, int64_t data) { std::filesystem::resize_file(stem, data + 6 * 20'000); },
         false},
        {"cut short, found by the check of the open stem",
         [](const std::filesystem::path& stem, int64_t data) { std::filesystem::resize_file(stem, data + 6 * 70'000); },
         true},
        {"rewritten in place after the frames held, its content time set back",
         [](const std::filesystem::path& stem, int64_t data) {
             rewriteKeepingContentTime(stem, data + 6 * (held + 10), std::string(6 * 30'000, '\x55'));
         },
         false},
        {"rewritten in place, its content time set back, found by the check",
         [](const std::filesystem::path& stem, int64_t data) {
             rewriteKeepingContentTime(stem, data + 6 * (held + 10), std::string(6 * 30'000, '\x55'));
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(package());
        const auto timeline = write(show);
        const int64_t lanes = timeline.lanes();
        TimelineReader reader(timeline, 0);
        std::vector<float> heard;
        const auto readSpan = [&](int64_t from) {
            const auto block = reader.read(from, std::min(span, frames - from));
            heard.insert(heard.end(), block.begin(), block.end());
        };
        readSpan(0);
        c.change(timeline.clips[0].url, int64_t(*timeline.clips[0].audio.dataOffset));
        if (c.waitForTheCheck) {
            std::this_thread::sleep_for(TimelineReader::changeCheckPeriod);
            readSpan(span);
            ASSERT_EQ(reader.damage().size(), 1u) << "the check of the open stem found nothing";
            EXPECT_EQ(reader.damage()[0].fromFrame, held) << "reported before any frame was silent";
        }
        for (int64_t from = int64_t(heard.size()) / lanes; from < frames; from += span) {
            readSpan(from);
        }

        // Every frame held plays exactly, not one more; the click plays on.
        for (int64_t frame = 0; frame < frames; ++frame) {
            for (int channel = 0; channel < 2; ++channel) {
                const float expected = frame < held ? storedSample(sw::SampleFormat::int24, frame, channel) : 0.0f;
                ASSERT_EQ(std::bit_cast<uint32_t>(at(heard, lanes, 0, frame, channel)), std::bit_cast<uint32_t>(expected))
                    << "frame " << frame << " channel " << channel;
            }
            ASSERT_EQ(at(heard, lanes, 0, frame, 2), storedClick(frame)) << "frame " << frame;
        }
        ASSERT_EQ(reader.damage().size(), 1u);
        EXPECT_EQ(reader.damage()[0].media, "long/stem.wav");
        EXPECT_EQ(reader.damage()[0].fromFrame, held);
    }
}

TEST_F(TimelineReaderTest, ADamagedStemIsTriedOncePerSecondAndPlaysAgainOnlyAsTheFileThatWasHashed) {
    const auto timeline = write(overlappingShow());
    const int64_t lanes = timeline.lanes();
    const auto intact = TimelineReader(timeline, 0).read(0, 900);
    const auto song1 = package() / "song1";
    const auto away = package() / "away";

    {
        SCOPED_TRACE("the folder moved away and back: the very same files");
        TimelineReader reader(timeline, 0);
        // Moved before the first read, so no file of the song can be opened and its three stems
        // fail at frame 0.
        std::filesystem::rename(song1, away);
        expectSilentIn(reader.read(0, 100), intact, lanes, 0, everyLane);
        std::filesystem::rename(away, song1);
        expectSilentIn(reader.read(100, 100), intact, lanes, 100, everyLane);  // not tried again yet
        // The wait before another try is measured in real time, not in show frames, so reading on
        // does not shorten it. The pause is a little longer than the one second it takes.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        expectMusic(reader.read(200, 100), intact, lanes, 200, false);
        expectMusic(reader.read(300, 100), intact, lanes, 300, false);
        // Stems that play again stay on the damage list, which records what happened and not the
        // present state.
        ASSERT_EQ(reader.damage().size(), 3u);
        EXPECT_EQ(reader.damage()[0].fromFrame, 0);
    }
    {
        // This block uses a new reader, whose damage list starts empty.
        SCOPED_TRACE("the file replaced by a copy of the same bytes stays silent");
        TimelineReader reader(timeline, 0);
        const auto file = timeline.clips[0].url;
        std::filesystem::rename(file, file.string() + ".kept");
        expectMusic(reader.read(0, 100), intact, lanes, 0, true);
        // Puts the same bytes back under the old name, but as a new file. The next try finds it
        // and must still refuse it, unlike the folder above, whose files were only moved.
        std::filesystem::copy_file(file.string() + ".kept", file);
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        expectMusic(reader.read(100, 100), intact, lanes, 100, true);
        // The second failed try adds no second entry for the same stem.
        EXPECT_EQ(reader.damage().size(), 1u);
    }
}

} // namespace
} // namespace lumetra
