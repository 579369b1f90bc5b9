// The show-package writer that the package and entry tests build their
// packages with: its WAV bytes, manifest and checksums must be exactly what
// the player reads.

#include "tools/showwriter/show_writer.h"

#include "support/test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <tuple>

namespace {

namespace sw = lumetra::showwriter;
using lumetra::testing::TemporaryFolder;
using nlohmann::json;
using Bytes = std::vector<uint8_t>;

// Works from the highest byte down, shifting the earlier ones up: bytes 2C 01 with width 2 give 1,
// then 1 * 256 + 44 = 300. A width of up to 8 fits the result. Reading past the end throws through
// at() instead of returning a wrong number.
uint64_t littleEndianAt(const Bytes& bytes, size_t offset, int width) {
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
        value = (value << 8) | bytes.at(offset + static_cast<size_t>(i));
    }
    return value;
}

// The default length is that of a RIFF chunk id. Unlike littleEndianAt, the range is not checked,
// so offset + length must lie within the bytes; callers establish the size first.
std::string textAt(const Bytes& bytes, size_t offset, size_t length = 4) {
    return {bytes.begin() + static_cast<std::ptrdiff_t>(offset),
            bytes.begin() + static_cast<std::ptrdiff_t>(offset + length)};
}

// Locates a chunk inside the buffer it was read from: body is the offset of the first byte after
// the 8-byte chunk header, and size is the stored size, which leaves out both that header and any
// pad byte.
struct Chunk {
    std::string id;
    size_t body;
    uint32_t size;
};

// The chunks after the RIFF header, each followed by its pad byte when odd.
std::vector<Chunk> chunksOf(const Bytes& bytes) {
    std::vector<Chunk> chunks;
    // The first 12 bytes are "RIFF", the file size and "WAVE". The loop goes on only while a whole
    // 8-byte chunk header remains, so the id and the size can be read.
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const auto size = static_cast<uint32_t>(littleEndianAt(bytes, at + 4, 4));
        chunks.push_back({textAt(bytes, at), at + 8, size});
        // The pad byte is skipped but not counted in the size. For a 15-byte data chunk at 36, the
        // next position is 36 + 8 + 15 + 1 = 60; without the last term every chunk after an odd
        // one would be read one byte early.
        at += 8 + size + size % 2;
    }
    return chunks;
}

Bytes fileBytes(const std::filesystem::path& path) {
    const std::string text = lumetra::testing::fileText(path);
    return {text.begin(), text.end()};
}

// Returns the body of the first data chunk without its pad byte. A file with no such chunk gives
// an empty result, which then fails the comparison with the expected samples.
Bytes dataOf(const Bytes& wav) {
    for (const Chunk& chunk : chunksOf(wav)) {
        if (chunk.id == "data") {
            return {wav.begin() + static_cast<std::ptrdiff_t>(chunk.body),
                    wav.begin() + static_cast<std::ptrdiff_t>(chunk.body + chunk.size)};
        }
    }
    return {};
}

// Reads fixed offsets instead of using chunksOf, since with no optional chunks the layout is fully
// determined: a 12-byte RIFF header, a 24-byte format chunk and an 8-byte data header put the
// first sample at byte 44.
TEST(WavWriter, WritesTheCanonicalHeaderForEveryFormat) {
    struct Case {
        const char* name;
        sw::SampleFormat format;
        int channels;
        uint16_t audioFormat;
        uint16_t bits;
        uint16_t blockAlign;
        uint32_t dataSize; // 5 frames
        size_t fileSize;
    };
    // Block align is channels times bytes per sample, so 24-bit stereo gives 2 * 3 = 6, five
    // frames take 30 bytes and the file 44 + 30 = 74. The mono 24-bit row has 15 data bytes and
    // one pad byte, hence 60. Audio format 1 is integer PCM and 3 is IEEE float.
    const Case cases[] = {
        {"int16 mono", sw::SampleFormat::int16, 1, 1, 16, 2, 10, 54},
        {"int24 mono, odd data size padded", sw::SampleFormat::int24, 1, 1, 24, 3, 15, 60},
        {"int24 stereo", sw::SampleFormat::int24, 2, 1, 24, 6, 30, 74},
        {"int32 stereo", sw::SampleFormat::int32, 2, 1, 32, 8, 40, 84},
        {"float32 mono", sw::SampleFormat::float32, 1, 3, 32, 4, 20, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = sw::wavBytes({.channels = c.channels, .sampleRate = 44100, .format = c.format, .frames = 5});
        ASSERT_EQ(bytes.size(), c.fileSize);
        EXPECT_EQ(textAt(bytes, 0), "RIFF");
        // The RIFF size leaves out its own 8-byte header but includes the pad byte: 52 for the
        // 60-byte file.
        EXPECT_EQ(littleEndianAt(bytes, 4, 4), c.fileSize - 8);
        EXPECT_EQ(textAt(bytes, 8), "WAVE");
        EXPECT_EQ(textAt(bytes, 12), "fmt ");
        EXPECT_EQ(littleEndianAt(bytes, 16, 4), 16u);
        EXPECT_EQ(littleEndianAt(bytes, 20, 2), c.audioFormat);
        EXPECT_EQ(littleEndianAt(bytes, 22, 2), static_cast<uint64_t>(c.channels));
        EXPECT_EQ(littleEndianAt(bytes, 24, 4), 44100u);
        EXPECT_EQ(littleEndianAt(bytes, 28, 4), 44100u * c.blockAlign);
        EXPECT_EQ(littleEndianAt(bytes, 32, 2), c.blockAlign);
        EXPECT_EQ(littleEndianAt(bytes, 34, 2), c.bits);
        EXPECT_EQ(textAt(bytes, 36), "data");
        // The stored data size stays odd when the data is padded, so a reader does not take the
        // pad byte for a sample.
        EXPECT_EQ(littleEndianAt(bytes, 40, 4), c.dataSize);
        if (c.dataSize % 2 != 0) {
            EXPECT_EQ(bytes.back(), 0) << "pad byte";
        }
    }
}

TEST(WavWriter, PlacesBextAndExtraChunksBeforeDataWithPadding) {
    const uint64_t timeReference = 0x0123456789ABCDEFULL; // both 32-bit halves matter
    const Bytes bytes = sw::wavBytes({.channels = 1,
                                      .format = sw::SampleFormat::int16,
                                      .frames = 3,
                                      .bextTimeReference = timeReference,
                                      .extraChunks = {"LIST", "JUNK"}});
    const std::vector<Chunk> chunks = chunksOf(bytes);
    // An assertion rather than an expectation, because the chunks are picked by index below.
    ASSERT_EQ(chunks.size(), 5u);
    std::vector<std::string> ids;
    for (const Chunk& chunk : chunks) {
        ids.push_back(chunk.id);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"fmt ", "bext", "LIST", "JUNK", "data"}));

    const Chunk& bext = chunks[1];
    // 602 bytes is the fixed part of a bext chunk with no coding history after it. The 64-bit time
    // reference starts at byte 338 of the body, and the version follows it at 346.
    EXPECT_EQ(bext.size, 602u);
    EXPECT_EQ(littleEndianAt(bytes, bext.body + 338, 8), timeReference);
    EXPECT_EQ(littleEndianAt(bytes, bext.body + 346, 2), 1u) << "BWF version";

    const Chunk& list = chunks[2];
    EXPECT_EQ(textAt(bytes, list.body), "INFO");
    // The list body begins with the four letters INFO, then one item with a 4-byte id and a 4-byte
    // size, so the item's size is at offset 8.
    const auto subSize = static_cast<uint32_t>(littleEndianAt(bytes, list.body + 8, 4));
    EXPECT_EQ(4 + 8 + subSize + subSize % 2, list.size) << "the INFO item fills the list exactly";

    const Chunk& junk = chunks[3];
    // The chunk must have an odd size, or there would be no pad byte for the next check to look
    // at.
    ASSERT_EQ(junk.size % 2, 1u);
    EXPECT_EQ(bytes[junk.body + junk.size], 0) << "pad byte";

    const Chunk& data = chunks[4];
    EXPECT_EQ(data.size, 6u);
    // Data comes last, and three 16-bit mono frames make an even 6 bytes, so the file ends exactly
    // where the data does.
    EXPECT_EQ(data.body + data.size, bytes.size());
    EXPECT_EQ(littleEndianAt(bytes, 4, 4), bytes.size() - 8);
}

// Feeds one value per frame and compares raw bytes. The integer formats scale symmetrically, so
// -1.0 becomes -32767 (01 80) in 16 bits and not -32768. A value of 0.5 gives 16383.5, which is
// expected as 16384 (00 40). Values beyond full scale are held at the limit for integers, while
// float32 keeps 1.5 as it is.
TEST(WavWriter, ConvertsSampleValuesAtTheExtremes) {
    const std::vector<double> values{-1.0, 0.0, 1.0, 0.5, 1.5, -1.5};
    struct Case {
        const char* name;
        sw::SampleFormat format;
        std::vector<Bytes> expected; // one per value
    };
    const Case cases[] = {
        {"int16",
         sw::SampleFormat::int16,
         {{0x01, 0x80}, {0x00, 0x00}, {0xFF, 0x7F}, {0x00, 0x40}, {0xFF, 0x7F}, {0x01, 0x80}}},
        {"int24",
         sw::SampleFormat::int24,
         {{0x01, 0x00, 0x80},
          {0x00, 0x00, 0x00},
          {0xFF, 0xFF, 0x7F},
          {0x00, 0x00, 0x40},
          {0xFF, 0xFF, 0x7F},
          {0x01, 0x00, 0x80}}},
        {"int32",
         sw::SampleFormat::int32,
         {{0x01, 0x00, 0x00, 0x80},
          {0x00, 0x00, 0x00, 0x00},
          {0xFF, 0xFF, 0xFF, 0x7F},
          {0x00, 0x00, 0x00, 0x40},
          {0xFF, 0xFF, 0xFF, 0x7F},
          {0x01, 0x00, 0x00, 0x80}}},
        {"float32 (not clamped)",
         sw::SampleFormat::float32,
         {{0x00, 0x00, 0x80, 0xBF},
          {0x00, 0x00, 0x00, 0x00},
          {0x00, 0x00, 0x80, 0x3F},
          {0x00, 0x00, 0x00, 0x3F},
          {0x00, 0x00, 0xC0, 0x3F},
          {0x00, 0x00, 0xC0, 0xBF}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The frame number is the index into the values, and at() throws if the writer asks for a
        // frame beyond the requested count.
        const Bytes data = dataOf(sw::wavBytes({.format = c.format,
                                                .frames = static_cast<int64_t>(values.size()),
                                                .signal = [&](int64_t frame, int) { return values.at(frame); }}));
        // The per-value rows are joined into one run of bytes, since the data chunk has no
        // separators between samples.
        Bytes expected;
        for (const Bytes& sample : c.expected) {
            expected.insert(expected.end(), sample.begin(), sample.end());
        }
        EXPECT_EQ(data, expected);
    }
}

// The left channel changes from 1.0 to 0.0 while the right stays at -1.0, so the order shows in
// the bytes. Interleaved output is FF 7F, 01 80, 00 00, 01 80; writing one channel after the other
// would put 00 00 second.
TEST(WavWriter, InterleavesChannelsFrameByFrame) {
    const Bytes data = dataOf(sw::wavBytes({.channels = 2,
                                            .format = sw::SampleFormat::int16,
                                            .frames = 2,
                                            .signal = [](int64_t frame, int channel) {
                                                return channel == 0 ? (frame == 0 ? 1.0 : 0.0) : -1.0;
                                            }}));
    EXPECT_EQ(data, (Bytes{0xFF, 0x7F, 0x01, 0x80, 0x00, 0x00, 0x01, 0x80}));
}

// The digests are the well-known SHA-256 values of the empty string and of "abc", so the hash is
// checked against something other than the writer's own output. The empty case also covers a file
// with nothing to read.
TEST(Sha256, HashesFileBytesAsLowercaseHex) {
    struct Case {
        const char* name;
        std::string content;
        std::string digest;
    };
    const Case cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    TemporaryFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = folder.path() / c.name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the file is hashed.
        std::ofstream(path, std::ios::binary) << c.content;
        EXPECT_EQ(sw::sha256OfFile(path), c.digest);
    }
}

// Three songs of 1000, 800 and 600 frames; the second overlaps the first by
// 100 frames, the third the second by 250.
sw::ShowSpec overlappingShow() {
    sw::ShowSpec show;
    const int64_t frames[] = {1000, 800, 600};
    const int64_t overlaps[] = {0, 100, 250};
    for (int i = 0; i < 3; ++i) {
        const std::string number = std::to_string(i + 1);
        sw::SongSpec song{.id = "id-" + number,
                          .title = "歌 Song " + number,
                          .folder = "songs/s" + number,
                          .frames = frames[i],
                          .overlapFrames = overlaps[i]};
        // The guide gives no channel count and the music no sample format, so the tests that use
        // this show also fix those defaults: one channel and 24 bits.
        song.stems = {{.role = "music", .channels = 2}, {.role = "guide", .format = sw::SampleFormat::int16}};
        show.songs.push_back(song);
    }
    // Only this stem gets a time reference, so a test can check both that it is written where
    // asked for and that it is absent elsewhere.
    show.songs[1].stems[0].bextTimeReference = 900;
    // The click has a patch row although it is not among the stems: the writer makes a click file
    // for each song on its own.
    show.patch = {{"music", "FOH", {1, 2}}, {"guide", "IEM", {3}}, {"click", "IEM", {4}}};
    return show;
}

TEST(ShowWriter, WritesTheManifestWithEveryKeyAndType) {
    TemporaryFolder folder;
    const json manifest = sw::writeShow(folder.path(), overlappingShow());
    // The returned manifest must equal what was written to disk, so the checks below on the
    // returned value hold for the file as well.
    EXPECT_EQ(json::parse(lumetra::testing::fileText(folder.path() / "show.json")), manifest);

    EXPECT_EQ(manifest.at("schema"), 1);
    // The type is checked apart from the value because the JSON library treats 1 and 1.0 as equal,
    // so the comparison above would also accept a floating-point number.
    EXPECT_TRUE(manifest.at("schema").is_number_integer());
    EXPECT_TRUE(manifest.at("title").is_string());
    EXPECT_EQ(manifest.at("sampleRate"), 48000);
    EXPECT_TRUE(manifest.at("sampleRate").is_number_integer());
    EXPECT_TRUE(manifest.at("timecodeFPS").is_number_integer());
    ASSERT_TRUE(manifest.at("media").is_object());

    const json& setlist = manifest.at("setlist");
    ASSERT_EQ(setlist.size(), 3u);
    for (const json& song : setlist) {
        SCOPED_TRACE(song.dump());
        for (const char* key : {"id", "song", "revision"}) {
            EXPECT_TRUE(song.at("entry").at(key).is_string()) << key;
        }
        EXPECT_TRUE(song.at("entry").at("overlapFrames").is_number_integer());
        EXPECT_TRUE(song.at("entry").at("timecodeStartFrame").is_number_integer());
        for (const char* key : {"title", "revisionTitle", "folder"}) {
            EXPECT_TRUE(song.at(key).is_string()) << key;
        }
        EXPECT_TRUE(song.at("startFrame").is_number_integer());
        EXPECT_TRUE(song.at("endFrame").is_number_integer());
        // The click is left out of the stems list even though its file is written, and the mono
        // default appears as an explicit channel count.
        EXPECT_EQ(song.at("stems"), json::parse(R"([{"role":"music","channels":2},{"role":"guide","channels":1}])"));
    }
    EXPECT_EQ(setlist[1].at("entry").at("id"), "id-2");
    EXPECT_EQ(setlist[1].at("title"), "歌 Song 2");
    EXPECT_EQ(setlist[1].at("folder"), "songs/s2");
    EXPECT_EQ(manifest.at("patch"), json::parse(R"([{"role":"music","destination":"FOH","ports":[1,2]},
                                                    {"role":"guide","destination":"IEM","ports":[3]},
                                                    {"role":"click","destination":"IEM","ports":[4]}])"));
}

TEST(ShowWriter, LaysSongsEndToEndWithTheirOverlaps) {
    TemporaryFolder folder;
    const json setlist = sw::writeShow(folder.path(), overlappingShow()).at("setlist");
    struct Expected {
        int64_t overlap;
        int64_t start;
        int64_t end;
    };
    // Each song starts at the end of the one before minus its own overlap. The second starts at
    // 1000 - 100 = 900 and ends at 900 + 800 = 1700; the third starts at 1700 - 250 = 1450 and
    // ends at 2050.
    const Expected expected[] = {{0, 0, 1000}, {100, 900, 1700}, {250, 1450, 2050}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("song " + std::to_string(i + 1));
        EXPECT_EQ(setlist[i].at("entry").at("overlapFrames"), expected[i].overlap);
        EXPECT_EQ(setlist[i].at("startFrame"), expected[i].start);
        EXPECT_EQ(setlist[i].at("endFrame"), expected[i].end);
    }
}

// Compares three sets of names: those expected, those listed in the manifest and those found on
// disk. A file that is listed but not written, or written but not listed, therefore fails.
TEST(ShowWriter, ListsEveryWrittenFileWithItsChecksum) {
    TemporaryFolder folder;
    const json media = sw::writeShow(folder.path(), overlappingShow()).at("media");

    std::set<std::string> expected;
    for (const char* song : {"songs/s1/", "songs/s2/", "songs/s3/"}) {
        for (const char* file : {"music.wav", "guide.wav", "click.wav", "tempo.mid", "tempo.json"}) {
            expected.insert(std::string(song) + file);
        }
    }
    std::set<std::string> listed;
    for (const auto& [path, checksum] : media.items()) {
        listed.insert(path);
        SCOPED_TRACE(path);
        EXPECT_TRUE(std::regex_match(checksum.get<std::string>(), std::regex("[0-9a-f]{64}")));
        // The checksum is computed again from the file on disk, so it must describe the final
        // bytes and not an earlier state of them.
        EXPECT_EQ(checksum, sw::sha256OfFile(folder.path() / path));
    }
    EXPECT_EQ(listed, expected);

    std::set<std::string> written;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path())) {
        if (entry.is_regular_file()) {
            // Paths are made relative with forward slashes, the form the manifest uses for its
            // keys.
            written.insert(std::filesystem::relative(entry.path(), folder.path()).generic_string());
        }
    }
    // The manifest file is on disk but not in its own media list, so its name joins the expected
    // set only after the listed names have been compared.
    expected.insert("show.json");
    EXPECT_EQ(written, expected);
}

TEST(ShowWriter, WritesStemsAtTheShowRateAndSongLength) {
    TemporaryFolder folder;
    sw::writeShow(folder.path(), overlappingShow());
    struct Case {
        const char* path;
        uint16_t channels;
        uint16_t bits;
        uint32_t dataSize;
        std::optional<uint64_t> timeReference;
    };
    // Data sizes are frames times channels times bytes per sample: 800 * 2 * 3 = 4800 for the
    // stereo music, 800 * 2 = 1600 for the 16-bit guide, and 600 * 3 = 1800 for the mono click.
    const Case cases[] = {
        {"songs/s2/music.wav", 2, 24, 800 * 6, 900},
        {"songs/s2/guide.wav", 1, 16, 800 * 2, std::nullopt},
        {"songs/s3/click.wav", 1, 24, 600 * 3, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Bytes bytes = fileBytes(folder.path() / c.path);
        // Stays empty unless a bext chunk is found, so the comparison after the loop also checks
        // that files without a time reference have no such chunk.
        std::optional<uint64_t> timeReference;
        for (const Chunk& chunk : chunksOf(bytes)) {
            if (chunk.id == "fmt ") {
                EXPECT_EQ(littleEndianAt(bytes, chunk.body + 2, 2), c.channels);
                EXPECT_EQ(littleEndianAt(bytes, chunk.body + 4, 4), 48000u);
                EXPECT_EQ(littleEndianAt(bytes, chunk.body + 14, 2), c.bits);
            } else if (chunk.id == "bext") {
                timeReference = littleEndianAt(bytes, chunk.body + 338, 8);
            } else if (chunk.id == "data") {
                EXPECT_EQ(chunk.size, c.dataSize);
            }
        }
        EXPECT_EQ(timeReference, c.timeReference);
    }
}

TEST(ShowWriter, WritesTheTempoAsMidiAndJson) {
    TemporaryFolder folder;
    sw::ShowSpec show = sw::minimalShow(100);
    show.songs[0].tempoBPM = 120.0;
    sw::writeShow(folder.path(), show);

    const Bytes midi = fileBytes(folder.path() / "song1/tempo.mid");
    // A MIDI header chunk takes 14 bytes and a track header 8, so 22 bytes are needed before the
    // two ids can be read without running past the end.
    ASSERT_GE(midi.size(), 22u);
    EXPECT_EQ(textAt(midi, 0), "MThd");
    EXPECT_EQ(textAt(midi, 14), "MTrk");
    const Bytes tempoEvent{0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}; // 500,000 µs per quarter note
    // The event is searched for because its place in the track is not part of the check. At 120
    // BPM a quarter note lasts 60,000,000 / 120 = 500,000 µs, which is 07 A1 20 in hexadecimal,
    // highest byte first.
    EXPECT_NE(std::search(midi.begin(), midi.end(), tempoEvent.begin(), tempoEvent.end()), midi.end());
    const Bytes endOfTrack{0xFF, 0x2F, 0x00};
    // The end-of-track event must be the very last thing in the file, with no bytes after it.
    EXPECT_TRUE(std::equal(endOfTrack.begin(), endOfTrack.end(), midi.end() - 3));

    const json tempo = json::parse(lumetra::testing::fileText(folder.path() / "song1/tempo.json"));
    EXPECT_EQ(tempo.at("events").at(0).at("bpm"), 120.0);
}

TEST(ShowWriter, RehashMediaFollowsChangedFilesWithoutWriting) {
    TemporaryFolder folder;
    const json written = sw::writeShow(folder.path(), sw::minimalShow(100));
    // Replaces the click with silence of the same length, so the content changes while the
    // manifest on disk still holds the old checksum.
    sw::writeWav(folder.path() / "song1/click.wav", {.frames = 100, .signal = [](int64_t, int) { return 0.0; }});

    const json rehashed = sw::rehashMedia(folder.path(), written);
    EXPECT_NE(rehashed.at("media").at("song1/click.wav"), written.at("media").at("song1/click.wav"));
    EXPECT_EQ(rehashed.at("media").at("song1/click.wav"), sw::sha256OfFile(folder.path() / "song1/click.wav"));
    // Putting the one old checksum back must give the original manifest again, which shows that
    // rehashing changed no other key.
    json unchanged = rehashed;
    unchanged["media"]["song1/click.wav"] = written.at("media").at("song1/click.wav");
    EXPECT_EQ(unchanged, written);
    // The file on disk still holds the old manifest: rehashMedia returns its result and leaves
    // saving it to the caller.
    EXPECT_EQ(json::parse(lumetra::testing::fileText(folder.path() / "show.json")), written);
}

TEST(ShowDescription, BuildsSignalsAndADefaultPatch) {
    const sw::ShowSpec show = sw::showSpecFromJSON(json::parse(R"({
        "title": "Described",
        "songs": [{"frames": 100, "stems": [
            {"role": "drums", "instrument": "drums"},
            {"role": "tone", "signal": "sine:1000", "format": "float32"},
            {"role": "guide", "signal": "silence"}]}]})"));
    EXPECT_EQ(show.title, "Described");
    ASSERT_EQ(show.songs.size(), 1u);
    const sw::SongSpec& song = show.songs[0];
    // The description names neither id nor folder, so both are derived from the song's position,
    // counted from 1.
    EXPECT_EQ(song.id, "song-1");
    EXPECT_EQ(song.folder, "song-1");
    EXPECT_EQ(song.frames, 100);
    ASSERT_EQ(song.stems.size(), 3u);
    // No channel count is given either; the drums instrument comes out as stereo, which is why it
    // takes two ports below.
    EXPECT_EQ(song.stems[0].channels, 2);
    EXPECT_EQ(song.stems[1].format, sw::SampleFormat::float32);
    // 1 kHz at 48 kHz peaks at frame 12.
    EXPECT_DOUBLE_EQ(song.stems[1].signal(12, 0), 0.5);
    EXPECT_EQ(song.stems[2].signal(50, 0), 0.0);

    // Copied into tuples so that the whole patch can be compared in one step, including its order.
    std::vector<std::tuple<std::string, std::string, std::vector<int64_t>>> patch;
    for (const sw::PatchSpec& routing : show.patch) {
        patch.emplace_back(routing.role, routing.destination, routing.ports);
    }
    using Routing = std::tuple<std::string, std::string, std::vector<int64_t>>;
    // Ports are handed out in sequence, one per channel: drums take 1 and 2, tone 3, guide 4. The
    // click gets the last row although the description does not mention it. Guide and click go to
    // IEM and the rest to FOH.
    EXPECT_EQ(patch, (std::vector<Routing>{Routing{"drums", "FOH", {1, 2}}, Routing{"tone", "FOH", {3}},
                                           Routing{"guide", "IEM", {4}}, Routing{"click", "IEM", {5}}}));
}

TEST(ShowDescription, RefusesUnknownNames) {
    struct Case {
        const char* name;
        const char* stem;
        std::string zh;
        std::string en;
    };
    // The signal case has a known kind with a frequency that is not a number; the message must
    // quote the whole text, not just the bad part.
    const Case cases[] = {
        {"format", R"({"role":"a","format":"int8"})", "不明的取樣格式「int8」。", "Unknown sample format \"int8\"."},
        {"signal", R"({"role":"a","signal":"sine:fast"})", "不明的訊號「sine:fast」。",
         "Unknown signal \"sine:fast\"."},
        {"instrument", R"({"role":"a","instrument":"tuba"})", "不明的樂器「tuba」。", "Unknown instrument \"tuba\"."},
    };
    for (const Case& c : cases) {
        for (const char* language : {"zh", "en"}) {
            SCOPED_TRACE(std::string(c.name) + " " + language);
            // The language has to be set before the call below, since the message is built when
            // the error is raised.
            const lumetra::testing::LanguageScope scope(language);
            const json description = {{"songs", {{{"frames", 10}, {"stems", {json::parse(c.stem)}}}}}};
            EXPECT_EQ(lumetra::testing::errorText([&] { (void)sw::showSpecFromJSON(description); }),
                      std::string(language) == "en" ? c.en : c.zh);
        }
    }
}

TEST(DemoShow, IsAThreeSongShowWithOneOverlapAndSafeRouting) {
    const sw::ShowSpec show = sw::demoShow();
    EXPECT_EQ(show.sampleRate, 48000);
    ASSERT_EQ(show.songs.size(), 3u);

    std::map<std::string, sw::PatchSpec> patch;
    std::set<int64_t> ports;
    // Counts ports with repeats while the set keeps each number once, so the two totals differ as
    // soon as a port is used twice, within a row or across rows.
    size_t portCount = 0;
    for (const sw::PatchSpec& routing : show.patch) {
        patch[routing.role] = routing;
        ports.insert(routing.ports.begin(), routing.ports.end());
        portCount += routing.ports.size();
    }
    EXPECT_EQ(ports.size(), portCount) << "no port used twice";
    // Checked before the lookups below, because operator[] on a map would insert an empty row for
    // a missing role instead of failing.
    ASSERT_TRUE(patch.contains("ltc") && patch.contains("click") && patch.contains("guide"));
    EXPECT_EQ(patch["ltc"].destination, "CONTROL");
    EXPECT_EQ(patch["click"].destination, "IEM");
    EXPECT_EQ(patch["click"].ports.size(), 1u);
    EXPECT_EQ(patch["guide"].destination, "IEM");

    std::set<std::string> ids;
    int overlaps = 0;
    for (size_t i = 0; i < show.songs.size(); ++i) {
        const sw::SongSpec& song = show.songs[i];
        SCOPED_TRACE(song.id);
        ids.insert(song.id);
        if (song.overlapFrames > 0) {
            ++overlaps;
            // The first song has nothing to overlap. The assertion also protects the next line,
            // where i - 1 would wrap around to a huge index if i were 0.
            ASSERT_GT(i, 0u);
            EXPECT_LT(song.overlapFrames, show.songs[i - 1].frames);
        }
        // The click is stored apart from the stems, so it is added to a copy and goes through the
        // same checks.
        std::vector<sw::StemSpec> files = song.stems;
        files.push_back(song.click);
        for (const sw::StemSpec& stem : files) {
            SCOPED_TRACE(stem.role);
            // The ltc role has a patch row but must not be a file in the show.
            EXPECT_NE(stem.role, "ltc");
            EXPECT_EQ(stem.format, sw::SampleFormat::int24);
            ASSERT_TRUE(patch.contains(stem.role));
            // Each channel needs a port of its own: a stereo stem must have exactly two.
            EXPECT_EQ(patch[stem.role].ports.size(), static_cast<size_t>(stem.channels));
            // Scans every frame of every channel for the largest absolute value. It must lie
            // between 0.1 and 0.9, so no file is silent or nearly so, and none comes close to full
            // scale at 1.0.
            double peak = 0.0;
            for (int64_t frame = 0; frame < song.frames; ++frame) {
                for (int channel = 0; channel < stem.channels; ++channel) {
                    peak = std::max(peak, std::fabs(stem.signal(frame, channel)));
                }
            }
            EXPECT_GT(peak, 0.1);
            EXPECT_LT(peak, 0.9);
        }
    }
    // The set drops repeats, so three entries mean that all three songs have different ids.
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_EQ(overlaps, 1);
}

} // namespace
