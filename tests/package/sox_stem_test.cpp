// Stems saved again by sox, as a new user would with "sox in.wav -b 24
// out.wav": sox writes 24- and 32-bit integer files as WAVE_FORMAT_EXTENSIBLE
// (a 40-byte "fmt " with a sub-format GUID, and a "fact" chunk) and float
// files with an 18-byte "fmt " and a "fact" chunk. Each must load and read
// back exactly the samples of the file it was made from.
#include "support/test_files.h"
#include "package/playback_timeline.h"
#include "package/timeline_reader.h"
#include "package/wav_header.h"

#include "tools/showwriter/show_writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace lumetra {
namespace {

using namespace lumetra::testing;
namespace sw = lumetra::showwriter;

constexpr int64_t songFrames = 4800;

// Re-saves `file` with sox in the same sample format, no dither.
void resaveWithSox(const std::filesystem::path& file, const std::string& soxFormat) {
    const std::filesystem::path saved = file.string() + ".sox.wav";
    const std::string command = "sox -D '" + file.string() + "' " + soxFormat + " '" + saved.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::filesystem::rename(saved, file);
}

TEST(SoxStems, StemsSoxSavesAgainLoadAndReadBackExactly) {
    struct Case {
        const char* name;
        sw::SampleFormat format;    // of the file sox reads
        const char* soxFormat;      // what sox writes
        int channels;
        bool extensible;  // what sox is known to write for it
    };
    const Case cases[] = {
        {"16-bit mono", sw::SampleFormat::int16, "-e signed-integer -b 16", 1, false},
        {"16-bit stereo", sw::SampleFormat::int16, "-e signed-integer -b 16", 2, false},
        {"24-bit mono", sw::SampleFormat::int24, "-e signed-integer -b 24", 1, true},
        {"24-bit stereo", sw::SampleFormat::int24, "-e signed-integer -b 24", 2, true},
        {"32-bit mono", sw::SampleFormat::int32, "-e signed-integer -b 32", 1, true},
        {"32-bit stereo", sw::SampleFormat::int32, "-e signed-integer -b 32", 2, true},
        // sox carries samples as 32-bit integers, so a float file it writes
        // holds exactly what it read only when that had at most 24 bits.
        {"float mono from 24-bit", sw::SampleFormat::int24, "-e floating-point -b 32", 1, false},
        {"float stereo from 24-bit", sw::SampleFormat::int24, "-e floating-point -b 32", 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TemporaryFolder folder;
        const auto ours = folder.path() / "ours";
        const auto resaved = folder.path() / "resaved";
        sw::ShowSpec show = sw::minimalShow(songFrames);
        show.songs[0].stems = {{.role = "music", .channels = c.channels, .format = c.format}};
        show.patch = {{"music", "FOH", c.channels == 1 ? std::vector<int64_t>{1} : std::vector<int64_t>{1, 2}},
                      {"click", "IEM", {3}}};
        const auto manifest = sw::writeShow(ours, show);
        std::filesystem::copy(ours, resaved, std::filesystem::copy_options::recursive);
        resaveWithSox(resaved / "song1/music.wav", c.soxFormat);
        sw::writeManifest(resaved, sw::rehashMedia(resaved, manifest));

        const auto header = WAVFileHeaderReader::read((resaved / "song1/music.wav").string(), 1 << 20);
        ASSERT_TRUE(header.result.format);
        EXPECT_EQ(header.result.format->audioFormat == 0xFFFE, c.extensible) << "sox's layout changed";
        EXPECT_EQ(header.result.formatExtension.has_value(), c.extensible);

        const auto expected = PlaybackTimeline::load(ours);
        const auto timeline = PlaybackTimeline::load(resaved);
        const auto want = TimelineReader(expected, 0).read(0, songFrames);
        const auto got = TimelineReader(timeline, 0).read(0, songFrames);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(std::bit_cast<uint32_t>(got[i]), std::bit_cast<uint32_t>(want[i])) << "sample " << i;
        }
    }
}

} // namespace
} // namespace lumetra
