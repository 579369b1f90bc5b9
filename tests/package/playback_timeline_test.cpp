#include "support/test_files.h"
#include "package/playback_timeline.h"

#include "tools/showwriter/sha256.h"
#include "tools/showwriter/show_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <poll.h>
#include <sys/stat.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

namespace lumetra {
namespace {

using nlohmann::json;
using namespace lumetra::testing;
namespace sw = lumetra::showwriter;

// Two songs of 1000 frames; the second begins 100 frames before the first
// ends. Music goes front of house, click and guide to the in-ears, and an LTC
// port is patched but never carries a stem.
sw::ShowSpec overlappingShow() {
    sw::ShowSpec show;
    show.title = "巡演 Tour";
    for (int i = 0; i < 2; ++i) {
        sw::SongSpec song;
        song.id = "entry-" + std::to_string(i + 1);
        song.title = i == 0 ? "開場 Opening" : "夜行 Night";
        song.folder = "songs/" + std::to_string(i + 1);
        song.frames = 1000;
        // The overlap is measured back from the previous song's end: 1000 - 100 puts the second
        // song at frame 900, and it ends at 1900.
        song.overlapFrames = i == 0 ? 0 : 100;
        // No click is listed here, yet each song gets a click.wav. The 24-bit stereo music has
        // 6-byte frames, so 1000 frames are 6000 data bytes after a 44-byte header; the byte
        // offsets and sizes in the failure cases depend on this.
        song.stems = {{"music", 2, sw::SampleFormat::int24}, {"guide", 1, sw::SampleFormat::int16}};
        show.songs.push_back(song);
    }
    // The order matters: the failure cases address these entries by index, 0 for music, 1 for
    // click, 2 for guide and 3 for ltc.
    show.patch = {{"music", "FOH", {1, 2}}, {"click", "IEM", {3}}, {"guide", "IEM", {4}}, {"ltc", "CONTROL", {5}}};
    return show;
}

// GoogleTest builds a new fixture for each test, so no package carries over from one test to the
// next.
class PlaybackTimelineTest : public ::testing::Test {
protected:
    // The package is a subfolder so that links, staged manifests and other helper files can sit
    // beside it without becoming part of it.
    std::filesystem::path package() const { return folder_.path() / "package"; }

    json write(const sw::ShowSpec& show) { return sw::writeShow(package(), show); }

    // Writes the manifest back, with every checksum recomputed when asked.
    void rewrite(json manifest, bool rehash) {
        // Without rehashing, the manifest goes out as given, which keeps deliberately wrong
        // checksums wrong.
        sw::writeManifest(package(), rehash ? sw::rehashMedia(package(), manifest) : manifest);
    }

    TemporaryFolder folder_;
};

TEST_F(PlaybackTimelineTest, LoadsASongWithItsClickAfterItsStems) {
    sw::ShowSpec show = sw::minimalShow(300);  // music on 1-2 (FOH), click on 3
    write(show);
    const auto timeline = PlaybackTimeline::load(package());
    EXPECT_EQ(timeline.root, std::filesystem::canonical(package()));
    // The identity is the SHA-256 of the manifest file's bytes, so a different layout of the same
    // JSON gives a different identity.
    EXPECT_EQ(timeline.packageID, sw::sha256OfFile(package() / "show.json"));
    EXPECT_EQ(timeline.outputChannels, 3);
    EXPECT_EQ(timeline.lanes(), 5);
    EXPECT_EQ(timeline.rate(), 48000);
    EXPECT_EQ(timeline.frames(), 300);
    // This must stop the test on a mismatch, since the lines below index into the vector.
    ASSERT_EQ(timeline.clips.size(), 2u);
    const std::string folder = show.songs[0].folder;
    EXPECT_EQ(timeline.clips[0].url, timeline.root / folder / "music.wav");
    EXPECT_EQ(timeline.clips[0].ports, (std::vector<int64_t>{1, 2}));
    EXPECT_TRUE(timeline.clips[0].foh);
    EXPECT_EQ(timeline.clips[1].url, timeline.root / folder / "click.wav");
    EXPECT_EQ(timeline.clips[1].ports, (std::vector<int64_t>{3}));
    EXPECT_FALSE(timeline.clips[1].foh);
    EXPECT_EQ(timeline.clips[0].audio.sampleCount, 300u);
}

TEST_F(PlaybackTimelineTest, InEarClipsOfASongStopWhereTheNextBegins) {
    write(overlappingShow());
    const auto timeline = PlaybackTimeline::load(package());
    // 1000 + 1000 frames less the 100 shared ones.
    EXPECT_EQ(timeline.frames(), 1900);
    // Port 5 counts towards the outputs although no clip plays on it; the clips use ports 1 to 4.
    EXPECT_EQ(timeline.outputChannels, 5);
    ASSERT_EQ(timeline.clips.size(), 6u);
    struct Expected { const char* file; int64_t from, until; bool foh; };
    // Clips come song by song, stems in their listed order and then the click. The first song's
    // music plays to its own end at 1000, while its guide and click are cut at 900 where the
    // second song starts. The last song has no successor, so its in-ear clips run to the full
    // 1900.
    const Expected expected[] = {
        {"songs/1/music.wav", 0, 1000, true},   {"songs/1/guide.wav", 0, 900, false},
        {"songs/1/click.wav", 0, 900, false},   {"songs/2/music.wav", 900, 1900, true},
        {"songs/2/guide.wav", 900, 1900, false}, {"songs/2/click.wav", 900, 1900, false},
    };
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(expected[i].file);
        EXPECT_EQ(timeline.clips[i].url, timeline.root / expected[i].file);
        EXPECT_EQ(timeline.clips[i].from, expected[i].from);
        EXPECT_EQ(timeline.clips[i].until, expected[i].until);
        EXPECT_EQ(timeline.clips[i].foh, expected[i].foh);
    }
    // These probe both sides of each boundary. Frame 899 is the last one before the second song,
    // 950 lies in both songs, and 1900 is one past the last frame because the end is exclusive.
    EXPECT_EQ(timeline.songIndex(0), 0u);
    EXPECT_EQ(timeline.songIndex(899), 0u);
    EXPECT_EQ(timeline.songIndex(950), 1u) << "inside the overlap the later song is found";
    EXPECT_EQ(timeline.songIndex(1899), 1u);
    EXPECT_EQ(timeline.songIndex(1900), std::nullopt);
    EXPECT_EQ(timeline.songIndex(-1), std::nullopt);
}

TEST_F(PlaybackTimelineTest, APackageReachedThroughALinkLoadsFromTheResolvedFolder) {
    write(sw::minimalShow(300));
    const auto link = folder_.path() / "current-show";
    // The link lives outside the package. The test fails if root keeps the link's own path instead
    // of the folder it points to.
    std::filesystem::create_directory_symlink(package(), link);
    EXPECT_EQ(PlaybackTimeline::load(link).root, std::filesystem::canonical(package()));
}

// One way to break a package, and the message each language must give.
struct Failure {
    const char* name;
    // Gets the package on disk and a manifest copy in memory. The copy is written to show.json
    // afterwards, so a change made directly to that file here would be overwritten.
    std::function<void(const std::filesystem::path& package, json& manifest)> breakIt;
    bool rehash;  // recompute the checksums afterwards, so only the intended check fails
    // Cases that must load expect "no error" in both languages; they mark the edge of what the
    // neighbouring cases refuse.
    std::string english;
    std::string chinese;
};

// Gives a canonical 44-byte-header WAV another sample format while keeping
// its 1000 frames whole, so that only the format check can fail.
void reformat(const std::filesystem::path& file, int audioFormat, int channels, int blockAlign, int bits) {
    const int64_t dataBytes = int64_t(blockAlign) * 1000;
    // Offsets in the canonical header: format tag at 20, channel count at 22, block align at 32,
    // bits per sample at 34, data size at 40. The byte rate and the RIFF size keep their old
    // values, and the 32-bit integer case still has to load that way.
    patchBytes(file, 20, littleEndian(audioFormat, 2) + littleEndian(channels, 2));
    patchBytes(file, 32, littleEndian(blockAlign, 2) + littleEndian(bits, 2));
    patchBytes(file, 40, littleEndian(uint64_t(dataBytes), 4));
    // Growing the file appends zero bytes and shrinking cuts samples off, so the length agrees
    // with the new data size. For example, a block align of 8 gives 8000 data bytes and a file of
    // 8044.
    std::filesystem::resize_file(file, uint64_t(44 + dataBytes + dataBytes % 2));
}

// Makes the stereo music stem 32-bit float: every sample 0.5 but sample
// `index` (of 2000), which gets the float bits `bits`.
void floatMusic(const std::filesystem::path& file, int64_t index, uint32_t bits) {
    reformat(file, 3, 2, 8, 32);
    std::string samples;
    for (int64_t i = 0; i < 2000; ++i) {
        samples += littleEndian(i == index ? bits : 0x3F000000u, 4);
    }
    patchBytes(file, 44, samples);
}

// A chunk as stored: identifier, little-endian size, body, pad byte.
std::string chunk(const std::string& id, const std::string& body) {
    // The size field leaves out the pad byte: a 3-byte body is stored with size 3 but takes 12
    // bytes in all, which keeps the next chunk on an even offset.
    return id + littleEndian(body.size(), 4) + body + (body.size() % 2 ? std::string(1, '\0') : "");
}

// A plain 16-byte "fmt " body.
std::string formatBody(int tag, int channels, int bits) {
    // Two channels of 24 bits give 6 bytes per frame, and so a byte rate of 48000 * 6 = 288000.
    const int blockAlign = channels * bits / 8;
    return littleEndian(uint64_t(tag), 2) + littleEndian(uint64_t(channels), 2) + littleEndian(48000, 4) +
           littleEndian(uint64_t(48000 * blockAlign), 4) + littleEndian(uint64_t(blockAlign), 2) +
           littleEndian(uint64_t(bits), 2);
}

// Adds a chunk after everything else in the file.
void appendChunk(const std::filesystem::path& file, const std::string& id, const std::string& body) {
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // its checksum is taken. The RIFF size in the header is not raised to cover the new chunk.
    std::ofstream(file, std::ios::binary | std::ios::app) << chunk(id, body);
}

// Rewrites a canonical 44-byte-header stem as WAVE_FORMAT_EXTENSIBLE, the
// way sox and many recorders write it: a 40-byte "fmt " with valid bits and
// a sub-format GUID whose first two bytes are `subFormat`, then a "fact"
// chunk; the samples stay as they are.
void makeExtensible(const std::filesystem::path& file, int subFormat, int validBits) {
    // The whole file has to be in memory first, because the stream at the end truncates this same
    // file.
    const std::string bytes = fileText(file);
    const std::string plain = bytes.substr(20, 16);
    // The explicit length is needed because the text starts with a zero byte; without it the
    // string would be empty. These 14 bytes follow the 2-byte sub-format to make up the 16-byte
    // GUID.
    const std::string guidTail("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    // Only the low byte of each 16-bit little-endian field is read, which is enough for values up
    // to 255.
    const int channels = int(uint8_t(plain[2]));
    const int blockAlign = int(uint8_t(plain[12]));
    // The extensible tag replaces the original one; the channels, rate, block align and bits are
    // carried over unchanged.
    std::string format = littleEndian(0xFFFE, 2) + plain.substr(2);
    // 22 is the size of the extension: 2 bytes of valid bits, 4 of speaker mask and 16 of GUID.
    // With the 16 plain bytes and this 2-byte field the body comes to 40. The mask is front centre
    // for mono, and front left plus front right for stereo.
    format += littleEndian(22, 2) + littleEndian(uint64_t(validBits), 2) + littleEndian(channels == 1 ? 4 : 3, 4) +
              littleEndian(uint64_t(subFormat), 2) + guidTail;
    const std::string data = bytes.substr(36);  // "data", its size, the samples
    // For the stereo 24-bit stem this is (6044 - 44) / 6 = 1000 frames.
    const uint64_t frames = (bytes.size() - 44) / uint64_t(blockAlign);
    const std::string body = "WAVE" + chunk("fmt ", format) + chunk("fact", littleEndian(frames, 4)) + data;
    // The RIFF size counts everything after the first 8 bytes of the file, which is exactly the
    // body built above.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "RIFF" + littleEndian(body.size(), 4) + body;
}

TEST_F(PlaybackTimelineTest, EveryLoadFailureHasItsMessageInBothLanguages) {
    const std::string unsupported[2] = {"This show package format or sample rate is not supported.",
                                        "演出包格式或取樣率不支援。"};
    const std::string ports[2] = {"The patch repeats a physical output or uses one out of range.",
                                  "實體輸出有重複或超出範圍。"};
    const std::string unsafe[2] = {"The show package routes Click, Guide or LTC unsafely.",
                                   "演出包有不安全的Click／Guide／LTC路由。"};
    const std::string noClick[2] = {"There is no dedicated click output.", "缺少獨立click埠。"};
    const std::string timing1[2] = {"開場 Opening has a wrong start or end.", "開場 Opening起訖有誤。"};
    const std::string timing2[2] = {"夜行 Night has a wrong start or end.", "夜行 Night起訖有誤。"};
    const std::string roles[2] = {"開場 Opening has a duplicate or reserved routing role.",
                                  "開場 Opening有重複或保留的路由角色。"};
    const std::string music[2] = {"The music WAV of 開場 Opening does not match the show format.",
                                  "開場 Opening／music的WAV規格與Show不符。"};
    const std::string twoChunks[2] = {
        "\"songs/1/music.wav\" has more than one fmt or data chunk, so its audio is ambiguous.",
        "「songs/1/music.wav」有不只一個fmt或data區塊，無法確定其音訊。"};
    const std::string notANumber[2] = {
        "\"songs/1/music.wav\" holds float samples that are not numbers (NaN or infinity).",
        "「songs/1/music.wav」含有不是數值的浮點樣本（NaN或無限大）。"};
    const auto song1 = [](json& m) -> json& { return m["setlist"][0]; };
    const auto song2 = [](json& m) -> json& { return m["setlist"][1]; };
    const auto musicFile = [](const std::filesystem::path& p) { return p / "songs/1/music.wav"; };

    const Failure failures[] = {
        {"schema 2", [](auto&, json& m) { m["schema"] = 2; }, false, unsupported[0], unsupported[1]},
        {"rate 44000", [](auto&, json& m) { m["sampleRate"] = 44000; }, false, unsupported[0], unsupported[1]},
        {"empty setlist", [](auto&, json& m) { m["setlist"] = json::array(); }, false, unsupported[0], unsupported[1]},
        {"501 songs", [&](auto&, json& m) { m["setlist"] = json(std::vector<json>(501, song1(m))); }, false,
         unsupported[0], unsupported[1]},
        {"port used twice by two roles", [](auto&, json& m) { m["patch"][2]["ports"] = json::array({2}); }, false, ports[0], ports[1]},
        {"port 257", [](auto&, json& m) { m["patch"][3]["ports"] = json::array({257}); }, false, ports[0], ports[1]},
        {"port 0", [](auto&, json& m) { m["patch"][3]["ports"] = json::array({0}); }, false, ports[0], ports[1]},
        {"no ports at all", [](auto&, json& m) { for (auto& p : m["patch"]) p["ports"] = json::array(); }, false,
         ports[0], ports[1]},
        {"three ports on one role", [](auto&, json& m) { m["patch"][0]["ports"] = json::array({1, 2, 6}); }, false, unsafe[0], unsafe[1]},
        {"role with no port", [](auto&, json& m) { m["patch"][3]["ports"] = json::array(); }, false, unsafe[0], unsafe[1]},
        {"guide to FOH", [](auto&, json& m) { m["patch"][2]["destination"] = "FOH"; }, false, unsafe[0], unsafe[1]},
        {"click to CONTROL", [](auto&, json& m) { m["patch"][1]["destination"] = "CONTROL"; }, false, unsafe[0], unsafe[1]},
        {"ltc to IEM", [](auto&, json& m) { m["patch"][3]["destination"] = "IEM"; }, false, unsafe[0], unsafe[1]},
        {"timecodeFPS 29 with an LTC port", [](auto&, json& m) { m["timecodeFPS"] = 29; }, false,
         "This show package gives timecodeFPS 29, but the LTC outputs support only 24, 25 or 30 frames per second.",
         "演出包的timecodeFPS為29，但LTC輸出只支援每秒24、25或30格。"},
        {"timecodeFPS 0 with an LTC port", [](auto&, json& m) { m["timecodeFPS"] = 0; }, false,
         "This show package gives timecodeFPS 0, but the LTC outputs support only 24, 25 or 30 frames per second.",
         "演出包的timecodeFPS為0，但LTC輸出只支援每秒24、25或30格。"},
        {"timecodeFPS 24 with an LTC port", [](auto&, json& m) { m["timecodeFPS"] = 24; }, false, "no error", "no error"},
        {"timecodeFPS 29 without an LTC port", [](auto&, json& m) {
             m["timecodeFPS"] = 29;
             m["patch"].erase(3);
         }, false, "no error", "no error"},
        {"timecodeFPS -1 without an LTC port", [](auto&, json& m) {
             m["timecodeFPS"] = -1;
             m["patch"].erase(3);
         }, false, "no error", "no error"},
        {"role twice", [](auto&, json& m) { m["patch"][3]["role"] = "guide"; m["patch"][3]["destination"] = "IEM"; },
         false, "A routing role appears twice.", "路由角色重複。"},
        {"no click", [](auto&, json& m) { m["patch"][1]["role"] = "clicks"; }, false, noClick[0], noClick[1]},
        {"click on two ports", [](auto&, json& m) { m["patch"][1]["ports"] = json::array({3, 6}); }, false, noClick[0], noClick[1]},
        {"setlist id twice", [&](auto&, json& m) { song2(m)["entry"]["id"] = "entry-1"; }, false,
         "The setlist has a duplicate entry.", "歌單項目重複。"},
        {"absolute media path", [](auto&, json& m) { m["media"]["/etc/hostname"] = std::string(64, '0'); }, false,
         "Use a path relative to the worksheet: \"/etc/hostname\".", "請使用工作單內的相對路徑「/etc/hostname」。"},
        {"media path with ..", [](auto&, json& m) { m["media"]["songs/../show.json"] = std::string(64, '0'); }, false,
         "Use a path relative to the worksheet: \"songs/../show.json\".",
         "請使用工作單內的相對路徑「songs/../show.json」。"},
        {"listed file missing", [](const auto& p, json&) { std::filesystem::remove(p / "songs/2/guide.wav"); }, false,
         "Could not read \"songs/2/guide.wav\".", "無法讀取「songs/2/guide.wav」。"},
        {"listed file is a folder", [](const auto& p, json& m) {
             std::filesystem::create_directory(p / "extra");
             m["media"]["extra"] = std::string(64, '0');
         }, false, "The source \"extra\" must be a regular file.", "來源「extra」須為一般檔案。"},
        {"one changed byte", [&](const auto& p, json&) { patchBytes(musicFile(p), 60, "\x7f"); }, false,
         "songs/1/music.wav failed its checksum. Export the show package again.",
         "songs/1/music.wav驗證失敗，請重新匯出演出包。"},
        {"checksum in upper case", [](auto&, json& m) {
             auto& sum = m["media"]["songs/2/click.wav"];
             std::string upper = sum.get<std::string>();
             for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
             sum = upper;
         }, false, "songs/2/click.wav failed its checksum. Export the show package again.",
         "songs/2/click.wav驗證失敗，請重新匯出演出包。"},
        {"two bad files: the smaller key is reported", [](const auto& p, json&) {
             patchBytes(p / "songs/2/music.wav", 60, "\x01");
             patchBytes(p / "songs/1/tempo.json", 0, " ");
         }, false, "songs/1/tempo.json failed its checksum. Export the show package again.",
         "songs/1/tempo.json驗證失敗，請重新匯出演出包。"},
        {"first song starts at 10", [&](auto&, json& m) { song1(m)["startFrame"] = 10; }, false, timing1[0], timing1[1]},
        {"negative start", [&](auto&, json& m) { song1(m)["startFrame"] = -1; song1(m)["entry"]["overlapFrames"] = 1; },
         false, timing1[0], timing1[1]},
        {"overlap not matching the start", [&](auto&, json& m) { song2(m)["entry"]["overlapFrames"] = 0; }, false,
         timing2[0], timing2[1]},
        {"start at previous end with an overlap", [&](auto&, json& m) { song2(m)["startFrame"] = 1000; }, false,
         timing2[0], timing2[1]},
        {"end not beyond the previous end", [&](auto&, json& m) { song2(m)["endFrame"] = 1000; }, false,
         timing2[0], timing2[1]},
        {"longer than an hour", [&](auto&, json& m) { song2(m)["endFrame"] = 900 + 172'800'001LL; }, false,
         timing2[0], timing2[1]},
        {"a stem called click", [&](auto&, json& m) { song1(m)["stems"].push_back({{"role", "click"}, {"channels", 1}}); },
         false, roles[0], roles[1]},
        {"a stem called ltc", [&](auto&, json& m) { song1(m)["stems"].push_back({{"role", "ltc"}, {"channels", 1}}); },
         false, roles[0], roles[1]},
        {"a stem listed twice", [&](auto&, json& m) { song1(m)["stems"].push_back(song1(m)["stems"][0]); }, false,
         roles[0], roles[1]},
        {"no stems", [&](auto&, json& m) { song1(m)["stems"] = json::array(); }, false, roles[0], roles[1]},
        {"tempo file not listed", [](auto&, json& m) { m["media"].erase("songs/2/tempo.mid"); }, false,
         "夜行 Night has no tempo file.", "夜行 Night缺少速度檔。"},
        {"stem role not patched", [](auto&, json& m) { m["patch"][2]["role"] = "vocals"; }, false,
         "開場 Opening is missing guide audio or routing.", "開場 Opening缺少guide音訊或路由。"},
        {"stem file not listed", [](auto&, json& m) { m["media"].erase("songs/1/click.wav"); }, false,
         "開場 Opening is missing click audio or routing.", "開場 Opening缺少click音訊或路由。"},
        {"stem one frame longer", [&](auto&, json& m) { song1(m)["endFrame"] = 999; song2(m)["startFrame"] = 899; }, false,
         music[0], music[1]},
        {"24-bit stereo with block align 8", [&](const auto& p, json&) { reformat(musicFile(p), 1, 2, 8, 24); }, true,
         music[0], music[1]},
        {"8-bit stem", [&](const auto& p, json&) { reformat(musicFile(p), 1, 2, 2, 8); }, true, music[0], music[1]},
        {"64-bit float stem", [&](const auto& p, json&) { reformat(musicFile(p), 3, 2, 16, 64); }, true,
         music[0], music[1]},
        {"32-bit integer marked as float with 24 bits", [&](const auto& p, json&) { reformat(musicFile(p), 3, 2, 6, 24); },
         true, music[0], music[1]},
        {"stereo stem on one port", [&](auto&, json& m) { m["patch"][0]["ports"] = json::array({1}); }, false, music[0], music[1]},
        {"mono header on a stereo patch", [&](const auto& p, json&) { reformat(musicFile(p), 1, 1, 3, 24); }, true,
         music[0], music[1]},
        {"32-bit integer is accepted as a format", [&](const auto& p, json&) { reformat(musicFile(p), 1, 2, 8, 32); }, true,
         "no error", "no error"},
        {"wrong sample rate", [&](const auto& p, json&) { patchBytes(musicFile(p), 24, littleEndian(44100, 4)); }, true,
         music[0], music[1]},
        {"data runs past the end of the file", [&](const auto& p, json&) {
             std::filesystem::resize_file(musicFile(p), std::filesystem::file_size(musicFile(p)) - 6);
         }, true, music[0], music[1]},
        {"fmt after data with a larger block", [&](const auto& p, json&) {
             appendChunk(musicFile(p), "fmt ", formatBody(1, 2, 32));
         }, true, twoChunks[0], twoChunks[1]},
        {"fmt after data with a smaller block", [&](const auto& p, json&) {
             appendChunk(musicFile(p), "fmt ", formatBody(1, 2, 16));
         }, true, twoChunks[0], twoChunks[1]},
        {"second fmt after data, the same as the first", [&](const auto& p, json&) {
             appendChunk(musicFile(p), "fmt ", formatBody(1, 2, 24));
         }, true, twoChunks[0], twoChunks[1]},
        {"32-bit integers with a float fmt after the data, the same block size", [&](const auto& p, json&) {
             reformat(musicFile(p), 1, 2, 8, 32);
             appendChunk(musicFile(p), "fmt ", formatBody(3, 2, 32));
         }, true, twoChunks[0], twoChunks[1]},
        {"a second data chunk of the same size", [&](const auto& p, json&) {
             const std::string bytes = fileText(musicFile(p));
             appendChunk(musicFile(p), "data", bytes.substr(44));
         }, true, twoChunks[0], twoChunks[1]},
        {"a second fmt before the data", [&](const auto& p, json&) {
             const std::string bytes = fileText(musicFile(p));
             const std::string body = bytes.substr(12, 24) + chunk("fmt ", formatBody(1, 2, 24)) + bytes.substr(36);
             std::ofstream(musicFile(p), std::ios::binary | std::ios::trunc)
                 << "RIFF" + littleEndian(body.size() + 4, 4) + "WAVE" + body;
         }, true, twoChunks[0], twoChunks[1]},
        {"float stem holding a NaN", [&](const auto& p, json&) { floatMusic(musicFile(p), 777, 0x7FC00000); }, true,
         notANumber[0], notANumber[1]},
        {"float stem holding plus infinity", [&](const auto& p, json&) { floatMusic(musicFile(p), 0, 0x7F800000); },
         true, notANumber[0], notANumber[1]},
        {"float stem holding minus infinity", [&](const auto& p, json&) { floatMusic(musicFile(p), 1999, 0xFF800000); },
         true, notANumber[0], notANumber[1]},
        {"float stem peaking at +12 dBFS still loads", [&](const auto& p, json&) {
             floatMusic(musicFile(p), 5, 0x40800000);  // 4.0
         }, true, "no error", "no error"},
        {"extensible PCM with all bits valid", [&](const auto& p, json&) { makeExtensible(musicFile(p), 1, 24); }, true,
         "no error", "no error"},
        {"extensible with 20 of 24 bits valid", [&](const auto& p, json&) { makeExtensible(musicFile(p), 1, 20); },
         true, music[0], music[1]},
        {"extensible float sub-format on 24-bit samples", [&](const auto& p, json&) {
             makeExtensible(musicFile(p), 3, 24);
         }, true, music[0], music[1]},
        {"extensible A-law sub-format", [&](const auto& p, json&) { makeExtensible(musicFile(p), 6, 24); }, true,
         music[0], music[1]},
        {"extensible with a foreign GUID", [&](const auto& p, json&) {
             makeExtensible(musicFile(p), 1, 24);
             patchBytes(musicFile(p), 20 + 24 + 15, "\x72");  // last GUID byte
         }, true, music[0], music[1]},
        {"not a RIFF file", [&](const auto& p, json&) { patchBytes(musicFile(p), 0, "RIFX"); }, true,
         "Could not read the WAV header of \"music.wav\": it is not a RIFF file.",
         "無法讀取WAV檔頭「music.wav」：不是RIFF檔案。"},
    };

    const json original = write(overlappingShow());
    const TemporaryFolder pristine;
    std::filesystem::copy(package(), pristine.path() / "copy", std::filesystem::copy_options::recursive);

    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.name);
        std::filesystem::remove_all(package());
        std::filesystem::copy(pristine.path() / "copy", package(), std::filesystem::copy_options::recursive);
        json manifest = original;
        failure.breakIt(package(), manifest);
        rewrite(manifest, failure.rehash);
        {
            LanguageScope english("en");
            EXPECT_EQ(errorText([&] { (void)PlaybackTimeline::load(package()); }), failure.english);
        }
        {
            LanguageScope chinese("zh");
            EXPECT_EQ(errorText([&] { (void)PlaybackTimeline::load(package()); }), failure.chinese);
        }
    }
}

TEST_F(PlaybackTimelineTest, AFloatStemsPeakIsSeenWhileItIsHashed) {
    const json manifest = write(overlappingShow());
    floatMusic(package() / "songs/1/music.wav", 1234, 0xC0800000);  // -4.0
    rewrite(manifest, true);
    const PlaybackTimeline timeline = PlaybackTimeline::load(package());
    for (const auto& clip : timeline.clips) {
        SCOPED_TRACE(clip.media);
        if (clip.media == "songs/1/music.wav") {
            EXPECT_EQ(clip.peak, 4.0f);
        } else {
            EXPECT_EQ(clip.peak, std::nullopt) << "an integer stem has no float peak";
        }
    }
}

TEST_F(PlaybackTimelineTest, TheManifestIsReadOnlyAsAPlainFileUnderItsLimit) {
    write(sw::minimalShow(300));
    const auto manifest = package() / "show.json";
    LanguageScope english("en");

    std::filesystem::rename(manifest, package() / "real.json");
    // The relative target resolves inside the package, so the link leads to a perfectly valid
    // manifest and is refused only for being a link.
    std::filesystem::create_symlink("real.json", manifest);
    EXPECT_EQ(errorText([&] { (void)PlaybackTimeline::load(package()); }), "Could not read \"show.json\".");

    // Removing a symbolic link deletes the link and not its target, so real.json survives for the
    // copy further down.
    std::filesystem::remove(manifest);
    // A blocking open of a FIFO for reading waits until a writer appears, and none ever does here.
    // A loader that opened it that way would hang instead of reporting the file type.
    ASSERT_EQ(::mkfifo(manifest.c_str(), 0600), 0);
    EXPECT_EQ(errorText([&] { (void)PlaybackTimeline::load(package()); }),
              "The source \"show.json\" must be a regular file.");

    std::filesystem::remove(manifest);
    std::filesystem::copy_file(package() / "real.json", manifest);
    // One byte above the limit of 32 * 1024 * 1024 = 33554432. The added bytes are zeros after
    // valid JSON, and the message must be about the size and not the syntax.
    std::filesystem::resize_file(manifest, 33'554'433);
    EXPECT_EQ(errorText([&] { (void)PlaybackTimeline::load(package()); }),
              "show.json is larger than 33554432 bytes.");

    // With the whole folder absent, the message still names the manifest and not the folder.
    EXPECT_EQ(errorText([&] { (void)PlaybackTimeline::load(folder_.path() / "no-such-show"); }),
              "Could not read \"show.json\".");
}

TEST_F(PlaybackTimelineTest, AManifestChangedWhileMediaAreVerifiedIsRefused) {
    json manifest = write(sw::minimalShow(300));
    // A large listed file keeps verification busy long after it was opened.
    const auto large = package() / "large.bin";
    // resize_file needs an existing file, so an empty one is created first.
    std::ofstream(large).close();
    std::filesystem::resize_file(large, 256 << 20);
    // This hash opens the large file itself, so it must be taken before the watch is added;
    // otherwise the editor would react to this open and not to the one made by the load.
    manifest["media"]["large.bin"] = sw::sha256OfFile(large);
    sw::writeManifest(package(), manifest);

    const int watch = ::inotify_init1(IN_CLOEXEC);
    // Both assertions come before the thread starts. A failed ASSERT returns from the test, and
    // destroying a thread that was not joined would terminate the program.
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, large.c_str(), IN_OPEN), 0);
    std::thread editor([&] {
        // The kernel writes whole inotify_event records, so the buffer is aligned for that type
        // and leaves room for a file name after it.
        alignas(inotify_event) char event[sizeof(inotify_event) + 256];
        pollfd ready{watch, POLLIN, 0};
        // The wait ends after 20 seconds, so if the load never opens the large file the thread
        // still finishes and the expectation fails instead of the test hanging.
        if (::poll(&ready, 1, 20'000) == 1 && ::read(watch, event, sizeof event) > 0) {
            // The manifest is captured by reference; the main thread leaves it alone until the
            // join.
            manifest["title"] = "changed";
            sw::writeManifest(package(), manifest);
        }
    });
    LanguageScope english("en");
    EXPECT_EQ(errorText([&] { (void)PlaybackTimeline::load(package()); }),
              "The show list changed while it was being read.");
    // The join comes before the close because the thread may still be polling or reading that
    // descriptor.
    editor.join();
    ::close(watch);
}

// Songs that each start one frame after the one before and last 1000
// frames all sound at once; every song has a mono music stem and a click.
sw::ShowSpec pileUp(int songs) {
    sw::ShowSpec show;
    for (int i = 0; i < songs; ++i) {
        sw::SongSpec song{.id = "s" + std::to_string(i), .title = "S" + std::to_string(i),
                          .folder = "s" + std::to_string(i), .frames = 1000};
        // Overlapping 999 of 1000 frames moves each start on by one, so song i begins at frame i.
        // With 129 songs the last starts at frame 128, long before the first ends at 1000.
        song.overlapFrames = i == 0 ? 0 : 999;
        song.stems = {{"music", 1, sw::SampleFormat::int16}};
        show.songs.push_back(song);
    }
    show.patch = {{"music", "FOH", {1}}, {"click", "IEM", {2}}};
    return show;
}

TEST_F(PlaybackTimelineTest, APackageNeedingMoreStemsOpenAtOnceThanTheReaderHoldsIsRefused) {
    struct Case {
        int songs;  // each brings two clips that all overlap
        std::string english;
        std::string chinese;
    };
    // Two clips per song make 256 for 128 songs, which is just allowed, and 258 for 129, which is
    // not. The clicks must count in full: in-ear clips are cut where the next song begins, a
    // single frame here, yet music alone would reach only 129.
    const Case cases[] = {
        {128, "no error", "no error"},
        {129, "This show package needs more than 256 stems open at once. Overlap fewer songs.",
         "演出包同時需要開啟的音檔超過256個，請減少重疊的歌曲。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.songs);
        // Does nothing on the first pass, when no package exists yet; later it keeps one case's
        // files out of the next.
        std::filesystem::remove_all(package());
        write(pileUp(c.songs));
        {
            LanguageScope english("en");
            EXPECT_EQ(errorText([&] { (void)PlaybackTimeline::load(package()); }), c.english);
        }
        {
            LanguageScope chinese("zh");
            EXPECT_EQ(errorText([&] { (void)PlaybackTimeline::load(package()); }), c.chinese);
        }
    }
}

TEST_F(PlaybackTimelineTest, ThePackageIDIsTheHashOfTheManifestBytesThatWereDecoded) {
    // Two manifests that differ only in the title are swapped by renames
    // while the package loads again and again: whichever was decoded, the
    // identity must be its own hash.
    const json manifest = write(sw::minimalShow(300));
    json other = manifest;
    other["title"] = "Other";
    const auto first = folder_.path() / "first.json";
    const auto second = folder_.path() / "second.json";
    // Both streams close at the end of their statements, so the hashes below cover complete files.
    std::ofstream(first) << manifest.dump();
    std::ofstream(second) << other.dump();
    const std::string firstID = sw::sha256OfFile(first);
    const std::string secondID = sw::sha256OfFile(second);
    // The package starts with one of the two, byte for byte: the writer's
    // own show.json is laid out differently and has a third identity.
    std::filesystem::copy_file(first, package() / "show.json", std::filesystem::copy_options::overwrite_existing);

    std::atomic<bool> done{false};
    std::thread swapper([&] {
        for (int i = 0; !done.load(); ++i) {
            // The package starts with the first manifest, so the first swap brings in the second
            // and each later one really changes the content.
            const auto source = i % 2 ? first : second;
            const auto staged = folder_.path() / "staged.json";
            std::filesystem::copy_file(source, staged, std::filesystem::copy_options::overwrite_existing);
            // A rename within one folder tree replaces show.json in a single step, so a reader
            // sees either manifest whole. Copying straight onto it could expose a half-written
            // file. The rename uses up the staged file, hence a new copy each time round.
            std::filesystem::rename(staged, package() / "show.json");
            // Pauses of 300, 700 and 1100 microseconds in turn make the swaps land at different
            // points of a load.
            std::this_thread::sleep_for(std::chrono::microseconds(300 + 400 * (i % 3)));
        }
    });
    int loaded = 0;
    for (int attempt = 0; attempt < 300; ++attempt) {
        try {
            const auto timeline = PlaybackTimeline::load(package());
            ++loaded;
            // The decoded title tells which of the two files was parsed, and so which hash the
            // identity must equal.
            const std::string expected = timeline.manifest.title == "Other" ? secondID : firstID;
            EXPECT_EQ(timeline.packageID, expected) << "attempt " << attempt;
            if (HasFailure()) {
                break;  // and still join the swapper below
            }
        } catch (const std::exception&) {
            // "The show list changed while it was being read." and the like
        }
    }
    // The flag must be set before the join, since the swapper loops until it sees it.
    done = true;
    swapper.join();
    // Refused loads are skipped above, so without this the test would pass even if no load ever
    // succeeded.
    EXPECT_GT(loaded, 0);
}

} // namespace
} // namespace lumetra
