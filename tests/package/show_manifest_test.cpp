#include "package/show_manifest.h"

#include "base/show_language.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <functional>
#include <string>

namespace lumetra {
namespace {

using nlohmann::json;

// Returned by value, so a test can erase or replace keys without affecting another test or the
// next case.
json validManifest() {
    return json::parse(R"({
      "schema": 1, "title": "巡演 Tour", "sampleRate": 48000, "timecodeFPS": 25,
      "media": {"s1/music.wav": "ab", "s1/click.wav": "cd"},
      "setlist": [{
        "entry": {"id": "e1", "song": "song-1", "revision": "r2", "overlapFrames": 0, "timecodeStartFrame": 90000},
        "title": "開場", "revisionTitle": "Live", "startFrame": 0, "endFrame": 300, "folder": "s1",
        "stems": [{"role": "music", "channels": 2}]
      }],
      "patch": [{"role": "music", "destination": "FOH", "ports": [1, 2]},
                {"role": "click", "destination": "IEM", "ports": [3]},
                {"role": "ltc", "destination": "CONTROL", "ports": [4]}]
    })");
}

// The decoder gets a pointer and a length into a local string, and the tests read the result after
// that string is gone, so a ShowManifest must not refer back to the input bytes.
ShowManifest decode(const json& manifest) {
    const std::string text = manifest.dump();
    return ShowManifest::decode({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

// Takes raw text rather than a JSON value so that malformed input can be passed too. Only
// ManifestDecodeError is caught; another exception type escapes and fails the test.
std::string decodeFailure(const std::string& text) {
    try {
        (void)ShowManifest::decode({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    } catch (const ManifestDecodeError& error) {
        return error.what();
    }
    // Reached when nothing was thrown. It matches none of the expected messages, so an accepted
    // manifest shows up as a readable mismatch.
    return "decoded";
}

class ShowManifestTest : public ::testing::Test {
protected:
    void SetUp() override { ShowLanguage::use(true); }
    void TearDown() override { ShowLanguage::use(false); }
};

TEST_F(ShowManifestTest, DecodesEveryFieldAndIgnoresUnknownKeysAtEveryLevel) {
    json manifest = validManifest();
    const ShowManifest plain = decode(manifest);
    EXPECT_EQ(plain.schema, 1);
    EXPECT_EQ(plain.title, "巡演 Tour");
    EXPECT_EQ(plain.sampleRate, 48000);
    EXPECT_EQ(plain.timecodeFPS, 25);
    EXPECT_EQ(plain.media.size(), 2u);
    EXPECT_EQ(plain.media.begin()->first, "s1/click.wav") << "media are ordered by key";
    ASSERT_EQ(plain.setlist.size(), 1u);
    const auto& song = plain.setlist[0];
    EXPECT_EQ(song.identity(), "e1");
    EXPECT_EQ(song.entry.song, "song-1");
    EXPECT_EQ(song.entry.revision, "r2");
    EXPECT_EQ(song.entry.timecodeStartFrame, 90000);
    EXPECT_EQ(song.title, "開場");
    EXPECT_EQ(song.revisionTitle, "Live");
    EXPECT_EQ(song.endFrame, 300);
    EXPECT_EQ(song.folder, "s1");
    EXPECT_EQ(song.stems, (std::vector<ShowManifest::Media>{{"music", 2}}));
    ASSERT_EQ(plain.patch.size(), 3u);
    EXPECT_EQ(plain.patch[0].destination, ShowProject::Destination::foh);
    EXPECT_EQ(plain.patch[1].destination, ShowProject::Destination::iem);
    EXPECT_EQ(plain.patch[2].destination, ShowProject::Destination::control);
    EXPECT_EQ(plain.patch[0].ports, (std::vector<int64_t>{1, 2}));

    // One unknown key goes into the top level, a song, its entry, a stem and a patch row. The
    // result must equal the plain decode, so such keys leave no trace.
    manifest["exportedBy"] = "Cuewright 3";
    manifest["setlist"][0]["notes"] = json::array({1, 2});
    manifest["setlist"][0]["entry"]["colour"] = "red";
    manifest["setlist"][0]["stems"][0]["gain"] = -3.5;
    manifest["patch"][0]["label"] = nullptr;
    EXPECT_EQ(decode(manifest), plain);
}

TEST_F(ShowManifestTest, AMissingKeyANullOrAWrongTypeMakesTheManifestUnreadable) {
    struct Case {
        const char* name;
        std::function<void(json&)> change;
        const char* message;
    };
    // A missing key is reported at the object that should hold it, a bad value at its own path,
    // with dots before keys and brackets around array indexes. The 64-bit case uses 2^63, one more
    // than the largest signed value, which the JSON library still holds as an unsigned integer.
    const Case cases[] = {
        {"missing schema", [](json& m) { m.erase("schema"); },
         "Could not decode \"show.json\": at the top level, the key \"schema\" is missing."},
        {"null title", [](json& m) { m["title"] = nullptr; },
         "Could not decode \"show.json\": at \"title\", expected a string, found null."},
        {"rate as text", [](json& m) { m["sampleRate"] = "48000"; },
         "Could not decode \"show.json\": at \"sampleRate\", expected an integer, found a string."},
        {"rate with a fraction", [](json& m) { m["sampleRate"] = 48000.5; },
         "Could not decode \"show.json\": at \"sampleRate\", expected an integer, found a number with a fraction."},
        {"media value not text", [](json& m) { m["media"]["s1/music.wav"] = 7; },
         "Could not decode \"show.json\": at \"media.s1/music.wav\", expected a string, found an integer."},
        {"setlist not an array", [](json& m) { m["setlist"] = json::object(); },
         "Could not decode \"show.json\": at \"setlist\", expected an array, found an object."},
        {"missing overlap", [](json& m) { m["setlist"][0]["entry"].erase("overlapFrames"); },
         "Could not decode \"show.json\": at \"setlist[0].entry\", the key \"overlapFrames\" is missing."},
        {"missing stem channels", [](json& m) { m["setlist"][0]["stems"][0].erase("channels"); },
         "Could not decode \"show.json\": at \"setlist[0].stems[0]\", the key \"channels\" is missing."},
        {"destination in lower case", [](json& m) { m["patch"][0]["destination"] = "foh"; },
         "Could not decode \"show.json\": at \"patch[0].destination\", the destination \"foh\" is unknown; "
         "it must be FOH, IEM or CONTROL."},
        {"port as text", [](json& m) { m["patch"][1]["ports"] = json::array({"3"}); },
         "Could not decode \"show.json\": at \"patch[1].ports[0]\", expected an integer, found a string."},
        {"frame beyond 64 bits", [](json& m) { m["setlist"][0]["endFrame"] = uint64_t(1) << 63; },
         "Could not decode \"show.json\": at \"setlist[0].endFrame\", the integer does not fit in 64 bits."},
        {"top level not an object", [](json& m) { m = json::array(); },
         "Could not decode \"show.json\": at the top level, expected an object, found an array."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json manifest = validManifest();
        c.change(manifest);
        EXPECT_EQ(decodeFailure(manifest.dump()), c.message);
    }
}

TEST_F(ShowManifestTest, NotJSONNamesTheByteAndSpeaksBothLanguages) {
    EXPECT_EQ(decodeFailure("{\"schema\": 1,"), "Could not decode \"show.json\": it is not valid JSON (at byte 14).");
    EXPECT_EQ(decodeFailure(""), "Could not decode \"show.json\": it is not valid JSON (at byte 1).");
    EXPECT_EQ(decodeFailure("{\"schema\": 9e5555555555555555}"),
              "Could not decode \"show.json\": it holds a number out of range.");
    ShowLanguage::use(false);
    EXPECT_EQ(decodeFailure("[1,"), "無法解讀「show.json」：不是有效的JSON（第4個位元組）。");
    json manifest = validManifest();
    manifest.erase("patch");
    EXPECT_EQ(decodeFailure(manifest.dump()), "無法解讀「show.json」：頂層缺少鍵「patch」。");
    EXPECT_EQ(decodeFailure("[1e999]"), "無法解讀「show.json」：含有超出範圍的數字。");
}

} // namespace
} // namespace lumetra
