#include "entry/child_process_fixture.h"
#include "support/test_files.h"

#include "tools/showwriter/sha256.h"
#include "tools/showwriter/show_writer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <fstream>
#include <limits>
#include <regex>

namespace lumetra {
namespace {

using namespace lumetra::testing;
namespace sw = lumetra::showwriter;

class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Made for every test, so XDG_CONFIG_HOME names an existing folder even when no preference
        // is stored.
        std::filesystem::create_directories(config());
        // The space and the Chinese characters make each run on this package also check that such
        // a path arrives whole as one argument.
        package_ = folder_.path() / "演出 show";
        // Kept because the failure cases take the song's folder name from it and compute new
        // hashes from it.
        manifest_ = sw::writeShow(package_, sw::minimalShow(300));
    }

    std::filesystem::path config() const { return folder_.path() / "config"; }

    // Runs the player with a private preference store and the given
    // language, and without a display, so the window face fails at once.
    ChildResult run(const std::vector<std::string>& arguments, std::optional<std::string> language,
                    bool closedOutput = false) {
        // A nullopt language removes QIRAL_SHOW_LANG, so the stored preference decides. An empty
        // string is not the same: the variable stays set, and the preference is passed over.
        return runLumetra(arguments,
                          {{"QIRAL_SHOW_LANG", language},
                           {"XDG_CONFIG_HOME", config().string()},
                           {"QT_QPA_PLATFORM", std::nullopt},
                           {"DISPLAY", std::nullopt},
                           {"WAYLAND_DISPLAY", std::nullopt}},
                          closedOutput);
    }

    // The minimal show with its music stem in 32-bit float: every sample
    // `level` but frame 100 of the right channel, which is `odd`.
    void writeFloatShow(double level, double odd) {
        sw::ShowSpec show = sw::minimalShow(300);
        show.songs[0].stems[0].format = sw::SampleFormat::float32;
        show.songs[0].stems[0].signal = [=](int64_t frame, int channel) {
            return frame == 100 && channel == 1 ? odd : level;
        };
        std::filesystem::remove_all(package_);
        manifest_ = sw::writeShow(package_, show);
    }

    // Opening the file truncates it, so a second call replaces the first language. The temporary
    // stream closes at the end of its statement, so the text is on disk before the next run
    // starts.
    void storePreference(const std::string& language) {
        std::filesystem::create_directories(config() / "QIRAL");
        std::ofstream(config() / "QIRAL" / "Lumetra.conf") << "[General]\nshowLanguage=" << language << "\n";
    }

    TemporaryFolder folder_;
    std::filesystem::path package_;
    nlohmann::json manifest_;
};

TEST_F(CommandLineTest, ProbePrintsOneLineWithOnlyTheSongCountTranslated) {
    // The last field of the probe line is the SHA-256 of show.json, so it is computed from the
    // file just written.
    const std::string id = sw::sha256OfFile(package_ / "show.json");
    const ChildResult english = run({"--probe", package_.string()}, "en");
    EXPECT_EQ(english.status, 0) << english.err;
    EXPECT_EQ(english.out, "1 songs · 300 frames · " + id + "\n");
    EXPECT_EQ(english.err, "");

    // With neither the variable nor a stored preference, the player speaks Chinese.
    const ChildResult chinese = run({"--probe", package_.string()}, std::nullopt);
    EXPECT_EQ(chinese.status, 0);
    EXPECT_EQ(chinese.out, "1首 · 300 frames · " + id + "\n");

    const ChildResult extra = run({"--probe", package_.string(), "/no/such/second"}, "en");
    EXPECT_EQ(extra.status, 0) << "arguments after the package are ignored";
    EXPECT_EQ(extra.out, english.out);
}

TEST_F(CommandLineTest, ProbeWarnsOfAFloatStemPeakingFarAboveFullScaleOnStandardError) {
    struct Case {
        const char* name;
        double peak;
        std::string english;  // the notice line, empty when none
        std::string chinese;
    };
    const std::string music = manifest_["setlist"][0]["folder"].get<std::string>() + "/music.wav";
    const Case cases[] = {
        {"at full scale", 1.0, "", ""},
        {"+5.9 dBFS, within the margin", 1.97, "", ""},
        {"+6.5 dBFS", 2.12,
         "Warning: \"" + music + "\" peaks at +6.5 dBFS, more than 6 dB over full scale. Check the gain of this float stem.\n",
         "警告：「" + music + "」的峰值為+6.5 dBFS，超出滿刻度6 dB以上；請檢查這個浮點音檔的增益。\n"},
        {"+24 dBFS, negative", -15.85,
         "Warning: \"" + music + "\" peaks at +24.0 dBFS, more than 6 dB over full scale. Check the gain of this float stem.\n",
         "警告：「" + music + "」的峰值為+24.0 dBFS，超出滿刻度6 dB以上；請檢查這個浮點音檔的增益。\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFloatShow(0.25, c.peak);
        const std::string id = sw::sha256OfFile(package_ / "show.json");
        const ChildResult english = run({"--probe", package_.string()}, "en");
        EXPECT_EQ(english.status, 0) << english.err;
        EXPECT_EQ(english.out, "1 songs · 300 frames · " + id + "\n") << "the probe line stays as it is";
        EXPECT_EQ(english.err, c.english);
        const ChildResult chinese = run({"--probe", package_.string()}, "zh");
        EXPECT_EQ(chinese.status, 0) << chinese.err;
        EXPECT_EQ(chinese.out, "1首 · 300 frames · " + id + "\n");
        EXPECT_EQ(chinese.err, c.chinese);
    }
}

TEST_F(CommandLineTest, TimecodeListsEachSongsFirstAndLastTimecodeInBothLanguages) {
    sw::ShowSpec show = sw::minimalShow(48000 * 2 + 100);
    show.title = "巡演 Tour";
    show.timecodeFPS = 24;
    show.songs[0].timecodeStartFrame = 48000 * 3600;
    show.songs.push_back({.id = "song-2", .title = "第二首 Second", .folder = "song2", .frames = 48000,
                          .overlapFrames = 2100, .timecodeStartFrame = 48000 * 7200});
    show.songs[1].stems = show.songs[0].stems;
    show.patch.push_back({"ltc", "CONTROL", {4}});
    const std::filesystem::path package = folder_.path() / "timecode";
    sw::writeShow(package, show);
    // The second song starts 2 s − 2000 frames in: the first owns 1.958 s,
    // the last frame it carries is its 47th (01:00:01:22).
    const ChildResult english = run({"--timecode", package.string()}, "en");
    EXPECT_EQ(english.status, 0) << english.err;
    EXPECT_EQ(english.out, "巡演 Tour · 24 fps, non-drop-frame\n"
                           "1  Song 1  01:00:00:00 – 01:00:01:22\n"
                           "2  第二首 Second  02:00:00:00 – 02:00:00:23\n");
    const ChildResult chinese = run({"--timecode", package.string()}, std::nullopt);
    EXPECT_EQ(chinese.status, 0) << chinese.err;
    EXPECT_TRUE(chinese.out.starts_with("巡演 Tour · 每秒24格，非丟格\n1  Song 1  01:00:00:00 – 01:00:01:22\n"))
        << chinese.out;

    EXPECT_EQ(run({"--timecode"}, "en").err, "Failed: Usage: --timecode <show package>\n");
    EXPECT_EQ(run({"--timecode"}, std::nullopt).err, "失敗：用法：--timecode <Show包>\n");
    // The usual package of this suite patches no LTC output.
    EXPECT_EQ(run({"--timecode", package_.string()}, "en").err, "Failed: This show package patches no LTC output.\n");
    EXPECT_EQ(run({"--timecode", package_.string()}, "zh").err, "失敗：此演出包沒有接LTC輸出。\n");
}

TEST_F(CommandLineTest, FailuresWriteOneLineOnStandardErrorAndExitOne) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::function<void()> prepare;
        std::string english;
        std::string chinese;
    };
    const std::string show = package_.string();
    const std::string folder = manifest_["setlist"][0]["folder"];
    const Case cases[] = {
        {"probe without a package", {"--probe"}, [] {}, "Usage: --probe <show package>", "用法：--probe <Show包>"},
        {"missing package", {"--probe", (folder_.path() / "none").string()}, [] {},
         "Could not read \"show.json\".", "無法讀取「show.json」。"},
        {"manifest not JSON", {"--probe", show}, [&] { std::ofstream(package_ / "show.json") << "{"; },
         "Could not decode \"show.json\": it is not valid JSON (at byte 2).",
         "無法解讀「show.json」：不是有效的JSON（第2個位元組）。"},
        {"stem changed", {"--probe", show},
         [&] { patchBytes(package_ / folder / "click.wav", 50, "\x42"); },
         folder + "/click.wav failed its checksum. Export the show package again.",
         folder + "/click.wav驗證失敗，請重新匯出演出包。"},
        {"stem header unreadable", {"--probe", show},
         [&] {
             patchBytes(package_ / folder / "click.wav", 8, "WAVX");
             sw::writeManifest(package_, sw::rehashMedia(package_, manifest_));
         },
         "Could not read the WAV header of \"click.wav\": its RIFF form type is not WAVE.",
         "無法讀取WAV檔頭「click.wav」：RIFF形式不是WAVE。"},
        {"stem with a second fmt after its data", {"--probe", show},
         [&] {
             const std::string bytes = fileText(package_ / folder / "click.wav");
             std::ofstream(package_ / folder / "click.wav", std::ios::binary | std::ios::app) << bytes.substr(12, 24);
             sw::writeManifest(package_, sw::rehashMedia(package_, manifest_));
         },
         "\"" + folder + "/click.wav\" has more than one fmt or data chunk, so its audio is ambiguous.",
         "「" + folder + "/click.wav」有不只一個fmt或data區塊，無法確定其音訊。"},
        {"float stem holding a NaN", {"--probe", show},
         [&] {
             writeFloatShow(0.5, std::numeric_limits<double>::quiet_NaN());
         },
         "\"" + folder + "/music.wav\" holds float samples that are not numbers (NaN or infinity).",
         "「" + folder + "/music.wav」含有不是數值的浮點樣本（NaN或無限大）。"},
        {"float stem holding an infinity", {"--probe", show},
         [&] {
             writeFloatShow(0.5, -std::numeric_limits<double>::infinity());
         },
         "\"" + folder + "/music.wav\" holds float samples that are not numbers (NaN or infinity).",
         "「" + folder + "/music.wav」含有不是數值的浮點樣本（NaN或無限大）。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sw::writeShow(package_, sw::minimalShow(300));
        c.prepare();
        const ChildResult english = run(c.arguments, "en");
        EXPECT_EQ(english.status, 1);
        EXPECT_EQ(english.out, "");
        EXPECT_EQ(english.err, "Failed: " + c.english + "\n");
        const ChildResult chinese = run(c.arguments, "zh");
        EXPECT_EQ(chinese.status, 1);
        EXPECT_EQ(chinese.out, "");
        EXPECT_EQ(chinese.err, "失敗：" + c.chinese + "\n");
    }
}

TEST_F(CommandLineTest, TheLanguageComesFromTheEnvironmentBeforeTheStoredPreference) {
    storePreference("en");
    // A probe without a package fails with a short usage text, which is enough to tell the
    // language.
    EXPECT_EQ(run({"--probe"}, std::nullopt).err, "Failed: Usage: --probe <show package>\n");
    // An empty variable still outranks the stored "en", and being no known language it gives
    // Chinese.
    EXPECT_EQ(run({"--probe"}, "").err, "失敗：用法：--probe <Show包>\n");
    // Only the exact code counts: "en-US" is not taken as English and falls back to Chinese.
    storePreference("en-US");
    EXPECT_EQ(run({"--probe"}, std::nullopt).err, "失敗：用法：--probe <Show包>\n");
}

TEST_F(CommandLineTest, OnlyTheExactCommandWordsSelectACommandLineMode) {
    // Without arguments the player tries to open its window, which fails here for want of a
    // display. That message is the mark by which the loop below recognises the window mode.
    const ChildResult window = run({}, "en");
    EXPECT_EQ(window.status, 1);
    EXPECT_EQ(window.err,
              "Failed: There is no display to open the operator window on. Start it in a desktop session, or use "
              "--devices, --probe or --run.\n");
    EXPECT_EQ(run({}, "zh").err,
              "失敗：沒有可以開啟操作視窗的顯示器。請在桌面工作階段中啟動，或使用 --devices、--probe、--run。\n");
    // Near misses of the command words: one dash, other capitals, an attached value, short forms.
    // The type is spelled out on the first entry so that the other braces convert to it.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-devices"}, {"--Run"}, {"--PROBE", package_.string()}, {"--HELP"}, {"-h"},
          {"help"}, {"--version=1"}, {"-V"}}) {
        SCOPED_TRACE(arguments[0]);
        const ChildResult other = run(arguments, "en");
        EXPECT_EQ(other.err, window.err) << "anything else starts the operator window";
        EXPECT_EQ(other.status, window.status);
        EXPECT_EQ(other.out, "");
    }
    // Shows that a real command word gives a different message, without which the comparisons
    // above would prove nothing.
    EXPECT_NE(window.err, run({"--run"}, "en").err);
}

TEST_F(CommandLineTest, VersionPrintsTheBuildsVersionAndCommit) {
    // The second list shows that the first word decides and that what follows --version is
    // ignored.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--version"}, {"--version", "--help", "more"}}) {
        SCOPED_TRACE(arguments.size());
        const ChildResult result = run(arguments, std::nullopt);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        // The version CMake was given, and a short hash, or "unknown" outside a checkout.
        EXPECT_TRUE(std::regex_match(result.out, std::regex("lumetra " + std::regex_replace(std::string(LUMETRA_VERSION), std::regex("\\."), "\\.") +
                                                            " \\(([0-9a-f]{7,40}|unknown)\\)\n")))
            << result.out;
    }
}

TEST_F(CommandLineTest, HelpNamesEveryModeAndOptionInBothLanguages) {
    const std::vector<std::string> words{
        "--devices", "--probe", "--run", "--help", "--version", "--open-show",
        // every option of --run
        "--a", "--b", "--from", "--seconds", "--mode", "--gain", "--capture", "--cut", "--start-utc",
        "--clock-offset", "--primary", "--standby", "--live-control", "--allow-default", "--require-takeover",
        "--package-id", "--failover", "--ltc-level", "--timecode",
        // the environment
        "QIRAL_SHOW_LANG", "QIRAL_SHOW_PAIR_KEY", "QIRAL_SHOW_PAIR_KEY_FILE"};
    const ChildResult english = run({"--help"}, "en");
    const ChildResult chinese = run({"--help", "--run"}, std::nullopt);
    for (const ChildResult* help : {&english, &chinese}) {
        EXPECT_EQ(help->status, 0);
        EXPECT_EQ(help->err, "");
        for (const std::string& word : words) {
            // Each as a word of its own, so "--a" is not found inside "--allow-default".
            EXPECT_TRUE(std::regex_search(help->out, std::regex("(^|[ \\[])" + word + "([ \\]=\\n]|$)")))
                << word << " in\n" << help->out;
        }
    }
    EXPECT_TRUE(english.out.starts_with("Usage:\n"));
    EXPECT_TRUE(chinese.out.starts_with("用法：\n"));
    storePreference("en");
    EXPECT_EQ(run({"--help"}, std::nullopt).out, english.out) << "the stored language counts as for every text";
}

TEST_F(CommandLineTest, AClosedStandardOutputNeverKillsThePlayer) {
    // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process. The
    // status must be 0 as well, so the lost line does not count as a failure.
    const ChildResult result = run({"--probe", package_.string()}, "en", /*closedOutput=*/true);
    EXPECT_EQ(result.signal, 0) << "SIGPIPE must be ignored";
    EXPECT_EQ(result.status, 0);
}

} // namespace
} // namespace lumetra
