// Stems that change on disk while the real player plays them through the
// private audio server (scripts/audio-server): a stem replaced by a rename,
// a song folder replaced by a link, a stem cut short, stems rewritten in
// place with their content time set back. What was not verified never
// reaches the output; every frame that was verified plays, the damaged
// stems go silent from the first frame that was not, every other stem
// plays on, and the player names them and ends with status 1. Also: a stem
// saved again by sox plays bit-exactly.
// Skipped when that server does not run.
#include "entry/child_process_fixture.h"
#include "support/audio_server.h"
#include "support/show_recording.h"
#include "support/test_files.h"

#include "package/playback_timeline.h"
#include "package/timeline_reader.h"
#include "entry/stage_event.h"
#include "tools/showwriter/show_writer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <functional>
#include <string>
#include <vector>

namespace lumetra {
namespace {

using namespace lumetra::testing;
namespace sw = lumetra::showwriter;

constexpr int64_t rate = 48000;
const std::string loopbackA = "Lumetra Loopback A";
const std::string first = "01 開場";
const std::string second = "02 終曲";

// Song 1 of 5 s and song 2 of 3 s beginning half a second before song 1
// ends, so the player opens song 2's files only about 2.4 s into the show.
// Front-of-house stems in several formats, click and guide to the in-ears.
sw::ShowSpec damageShow() {
    sw::ShowSpec show{.title = "損毀 Damage", .sampleRate = rate};
    const auto stems = [] {
        return std::vector<sw::StemSpec>{
            {.role = "drums", .channels = 1, .format = sw::SampleFormat::int16},
            {.role = "bass", .channels = 2, .format = sw::SampleFormat::int24},
            {.role = "pads", .channels = 2, .format = sw::SampleFormat::float32},
            {.role = "guide", .channels = 1, .format = sw::SampleFormat::int24},
        };
    };
    show.songs.push_back({.id = "song-1", .title = "第一首", .folder = first, .frames = 5 * rate, .stems = stems()});
    show.songs.push_back({.id = "song-2", .title = "第二首", .folder = second, .frames = 3 * rate,
                          .overlapFrames = rate / 2, .stems = stems()});
    show.patch = {{"drums", "FOH", {1}}, {"bass", "FOH", {2, 3}}, {"pads", "FOH", {4, 5}},
                  {"guide", "IEM", {6}}, {"click", "IEM", {7}}};
    return show;
}
constexpr int64_t secondStart = 5 * rate - rate / 2;

// The same file with every sample byte changed: what must never be heard.
void writeOtherContent(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::string bytes = fileText(from);
    for (size_t i = 44; i < bytes.size(); ++i) {
        bytes[i] = char(bytes[i] ^ 0x55);
    }
    std::ofstream(to, std::ios::binary | std::ios::trunc) << bytes;
}

// The same change made to the file in place, and its content time set back
// to what it was, as a careless copy tool or `touch -r` would: only its
// status time, which no program can set, tells.
void rewriteInPlaceKeepingContentTime(const std::filesystem::path& file) {
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    std::string bytes = fileText(file);
    for (size_t i = 44; i < bytes.size(); ++i) {
        bytes[i] = char(bytes[i] ^ 0x55);
    }
    std::fstream(file, std::ios::binary | std::ios::in | std::ios::out) << bytes;
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// The show frame a stem of song 1 that changes on disk while it plays goes
// silent from: the first frame the player had not read and checked before
// the change. The player reads each open stem ahead in whole frames of
// TimelineReader::readAheadBytes from the song's start; the change comes
// while it plays from the first of those reads.
int64_t firstFrameNotHeld(int64_t blockAlign) { return int64_t(TimelineReader::readAheadBytes) / blockAlign; }

// The show's monitor output with the clips of `silent` files left out.
Frames previewWithout(PlaybackTimeline timeline, const std::vector<std::string>& silent) {
    std::erase_if(timeline.clips, [&](const PlaybackTimeline::Clip& clip) {
        return std::find(silent.begin(), silent.end(), clip.media) != silent.end();
    });
    return previewTimesGain(timeline, -36);
}

// The standard output after the event lines: the pretty-printed summary.
nlohmann::json summaryIn(const std::string& out) {
    const size_t start = out.rfind("\n{\n");
    const std::string text = start == std::string::npos ? out : out.substr(start + 1);
    return nlohmann::json::parse(text, nullptr, false);
}

class DamagedStemRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto missing = audioServerMissing({loopbackA})) {
            GTEST_SKIP() << *missing;
        }
    }

    std::filesystem::path package() const { return folder_.path() / "損毀 show"; }

    TemporaryFolder folder_;
};

TEST_F(DamagedStemRun, ADamagedStemGoesSilentTheRestPlaysOnAndTheRunFailsNamingIt) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& package)> damage;  // once the show plays
        std::vector<std::string> damaged;  // paths inside the package, in the order found
        int64_t silentFrom;  // the show frame they go silent from
    };
    const auto songTwo = [](const std::string& role) { return second + "/" + role + ".wav"; };
    const Case cases[] = {
        {"a stem of the next song replaced by a rename over it",
         [&](const std::filesystem::path& p) {
             writeOtherContent(p / songTwo("bass"), p / "staged.wav");
             std::filesystem::rename(p / "staged.wav", p / songTwo("bass"));
         },
         {songTwo("bass")}, secondStart},
        {"the next song's folder replaced by a link to another folder",
         [&](const std::filesystem::path& p) {
             std::filesystem::rename(p / second, p / "elsewhere");
             std::filesystem::create_directory(p / "other");
             for (const auto& entry : std::filesystem::directory_iterator(p / "elsewhere")) {
                 writeOtherContent(entry.path(), p / "other" / entry.path().filename());
             }
             std::filesystem::create_directory_symlink(p / "other", p / second);
         },
         {songTwo("drums"), songTwo("bass"), songTwo("pads"), songTwo("guide"), songTwo("click")}, secondStart},
        // The drums of song 1 are 16-bit mono: the first read ahead holds
        // 2.73 s of them, more than the player read before the change, and
        // the cut is at 2.5 s, inside it: what was held plays, even past
        // the cut, as it is what was verified.
        {"a stem of the playing song cut short",
         [&](const std::filesystem::path& p) {
             const auto file = p / (first + "/drums.wav");
             std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
         },
         {first + "/drums.wav"}, firstFrameNotHeld(2)},
        {"a stem of the playing song rewritten in place, its content time set back",
         [&](const std::filesystem::path& p) { rewriteInPlaceKeepingContentTime(p / (first + "/drums.wav")); },
         {first + "/drums.wav"}, firstFrameNotHeld(2)},
        {"a stem of the next song rewritten in place, its content time set back",
         [&](const std::filesystem::path& p) { rewriteInPlaceKeepingContentTime(p / songTwo("bass")); },
         {songTwo("bass")}, secondStart},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        retryWhileGaps([&](int) {
            std::filesystem::remove_all(package());
            std::filesystem::remove_all(folder_.path() / "captures");
            sw::writeShow(package(), damageShow());
            const PlaybackTimeline timeline = PlaybackTimeline::load(package());
            const Frames intact = previewTimesGain(timeline, -36);
            const Frames silenced = previewWithout(timeline, c.damaged);
            const auto captures = folder_.path() / "captures";

            LivePlayer player({"--run", package().string(), "--a", loopbackA, "--mode", "monitor", "--capture",
                               captures.string(), "--seconds", "6", "--live-control"},
                              {{"QIRAL_SHOW_LANG", "en"}});
            // Damage once the show plays, long before song 2's files are opened.
            bool damaged = false;
            std::vector<std::string> errorEvents;
            std::string summaryStart;
            while (const auto line = player.nextLine(std::chrono::milliseconds(10000))) {
                const auto event = StageEvent::fromLine(line->text);
                if (!event) {
                    summaryStart = line->text + "\n";  // the summary begins
                    break;
                }
                if (event->error) {
                    errorEvents.push_back(*event->error);
                }
                if (!damaged && event->report && event->report->position > rate / 5) {
                    c.damage(package());
                    damaged = true;
                }
            }
            EXPECT_TRUE(damaged) << "the show never reported playing";
            ChildResult result = player.finish();
            result.out = summaryStart + result.out;
            EXPECT_EQ(result.status, 1) << result.err;
            for (const std::string& media : c.damaged) {
                const std::string notice = "The stem \"" + media + "\" is damaged or was changed";
                EXPECT_NE(result.err.find(notice), std::string::npos) << result.err;
                const auto stderrCount = std::count_if(
                    result.err.begin(), result.err.end(), [](char ch) { return ch == '\n'; });
                EXPECT_LE(stderrCount, int64_t(c.damaged.size()) + 1) << "no repeated notices: " << result.err;
            }
            EXPECT_NE(result.err.find("Failed: Stems were damaged during the show: "), std::string::npos) << result.err;

            // Error events may still sit in the part of the output read by finish().
            for (const auto& text : {result.out}) {
                size_t start = 0;
                for (size_t end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start)) {
                    if (const auto event = StageEvent::fromLine(std::string_view(text).substr(start, end - start))) {
                        if (event->error) {
                            errorEvents.push_back(*event->error);
                        }
                    }
                }
            }
            for (const std::string& media : c.damaged) {
                EXPECT_TRUE(std::any_of(errorEvents.begin(), errorEvents.end(),
                                        [&](const std::string& e) { return e.find(media) != std::string::npos; }))
                    << media << " has no error event";
            }

            const nlohmann::json summary = summaryIn(result.out);
            EXPECT_FALSE(summary.is_discarded()) << result.out;
            if (HasFailure()) {
                return Match::wrong;
            }
            EXPECT_EQ(summary["damagedFiles"], nlohmann::json(c.damaged));

            // From the first sounding frame (show frame 0) the capture holds
            // the intact show until the damaged stems fall silent, exactly
            // at the first frame the player could not verify, then the show
            // without them: never a sample of the new content. Six seconds
            // through the loopback rarely pass without a stalled quantum, so
            // the comparison steps over gaps, as long as together they lose
            // no more show frames than the server reported lost.
            const Frames recording = readCapture(captures / "input-0.f32");
            const int64_t k0 = firstSounding(recording);
            if (k0 < 0) {
                ADD_FAILURE() << "the recording is silent";
                return Match::wrong;
            }
            const int64_t span = 6 * rate - rate / 10;
            const int64_t reportedLost =
                summary["playback"]["endpoints"][0]["serverDropouts"].get<int64_t>();
            const FollowedShow untilDamage = followShow(recording, k0, intact, 0, c.silentFrom, reportedLost);
            if (untilDamage.end == FollowEnd::lostBeyondReport) {
                return Match::gap;
            }
            EXPECT_EQ(untilDamage.end, FollowEnd::complete) << "the intact show is not heard up to frame "
                                                            << c.silentFrom << ": it stops at " << untilDamage.showFrame;
            if (HasFailure()) {
                return Match::wrong;
            }
            // Had the stems played one frame more, it would be heard here.
            const int64_t k = untilDamage.recordingFrame;
            if (k < frameCount(recording) && !sameFrame(recording, k, silenced, c.silentFrom)) {
                return holdsShowFrom(recording, k, silenced, c.silentFrom, span);
            }
            const FollowedShow afterDamage =
                followShow(recording, k, silenced, c.silentFrom, span, reportedLost - untilDamage.lostFrames);
            if (afterDamage.end == FollowEnd::lostBeyondReport) {
                return Match::gap;
            }
            EXPECT_EQ(afterDamage.end, FollowEnd::complete)
                << "the show without the damaged stems stops at " << afterDamage.showFrame;
            return HasFailure() ? Match::wrong : Match::exact;
        });
    }
}

TEST_F(DamagedStemRun, AStemSavedAgainBySoxPlaysBitExactly) {
    const auto original = folder_.path() / "original";
    const auto manifest = sw::writeShow(original, damageShow());
    const Frames expected = previewTimesGain(PlaybackTimeline::load(original), -36);
    std::filesystem::copy(original, package(), std::filesystem::copy_options::recursive);
    for (const std::string role : {"bass", "drums"}) {
        const auto stem = package() / first / (role + ".wav");
        const std::string command = "sox -D '" + stem.string() + "' -e signed-integer -b 24 '" + stem.string() + ".sox.wav'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::filesystem::rename(stem.string() + ".sox.wav", stem);
    }
    sw::writeManifest(package(), sw::rehashMedia(package(), manifest));
    ASSERT_EQ(PlaybackTimeline::load(package()).clips[1].audio.format->audioFormat, 0xFFFE) << "sox wrote a plain header";

    const int64_t span = 3 * rate - rate / 10;
    retryWhileGaps([&](int attempt) {
        const auto captures = folder_.path() / ("captures " + std::to_string(attempt));
        const ChildResult result = runLumetra({"--run", package().string(), "--a", loopbackA, "--mode", "monitor",
                                               "--capture", captures.string(), "--seconds", "3"});
        EXPECT_EQ(result.status, 0) << result.err;
        if (HasFailure()) {
            return Match::wrong;
        }
        const Frames recording = readCapture(captures / "input-0.f32");
        const int64_t k0 = firstSounding(recording);
        if (k0 < 0) {
            ADD_FAILURE() << "the recording is silent";
            return Match::wrong;
        }
        return holdsShowFrom(recording, k0, expected, 0, span);
    });
}

} // namespace
} // namespace lumetra
