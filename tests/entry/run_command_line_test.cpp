// The --run command line through the real executable: every refusal of the
// option grammar and the start-up checks, in check order, in both languages.
// Cases that reach the device list use the private audio server
// (scripts/audio-server); without it they are skipped.
#include "entry/child_process_fixture.h"
#include "support/audio_server.h"
#include "support/test_files.h"

#include "tools/showwriter/show_writer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace lumetra {
namespace {

using namespace lumetra::testing;
namespace sw = lumetra::showwriter;

using Environment = std::map<std::string, std::optional<std::string>>;

// 64 hexadecimal digits, the form the `pairPort` message asks for, so a row that uses this key is
// refused for some other reason.
const std::string pairKey = "4f1c0e9d2b7a6c5e8f3d1a0b9c8e7f6a5d4c3b2a1908f7e6d5c4b3a29180f7e6";

// Prepares a valid package, a controlled environment and the answer to whether the loopback
// devices exist. The table test then only adds arguments and variables per row.
class RunCommandLineTest : public ::testing::Test {
protected:
    // The order matters: `environment_` must be complete before the --devices call at the end,
    // because that call has to see the same server as the rows do.
    void SetUp() override {
        package_ = folder_.path() / "演出 show";
        (void)sw::writeShow(package_, sw::minimalShow(300));
        // Sends the player's configuration lookup into the temporary folder, so settings of the
        // user who runs the tests cannot change a result.
        environment_["XDG_CONFIG_HOME"] = (folder_.path() / "config").string();
        // The base environment carries no key. Rows that need one bring it themselves, and the row
        // "standby without key" relies on this default.
        environment_[pairKeyName] = std::nullopt;
        // PipeWire clients find their server through these directories. Without a private folder
        // the variables stay as they are, and the search below decides whether the device rows
        // run.
        if (const auto dir = privateAudioServerFolder()) {
            environment_["XDG_RUNTIME_DIR"] = *dir;
            environment_["PIPEWIRE_RUNTIME_DIR"] = *dir;
        }
        // Asks the executable under test instead of a library call, so the flag reflects what the
        // rows' own child processes can find.
        const ChildResult devices = runLumetra({"--devices"}, environment_);
        // All three names are required, as the rows use A, B and the silent default output. The
        // loopbacks must also be listed with 2 channels; a device of the same name with another
        // width does not count.
        devicesListed_ = devices.out.find("Lumetra Loopback A · 2ch") != std::string::npos &&
                         devices.out.find("Lumetra Loopback B · 2ch") != std::string::npos &&
                         devices.out.find("Lumetra Silent Output") != std::string::npos;
    }

    static constexpr const char* pairKeyName = "QIRAL_SHOW_PAIR_KEY";
    TemporaryFolder folder_;
    std::filesystem::path package_;
    Environment environment_;
    bool devicesListed_ = false;
};

// The text without its prefix; the loop puts "Failed: " or "失敗：" in front.
struct Message {
    std::string zh;
    std::string en;
};

TEST_F(RunCommandLineTest, EveryRefusalComesInCheckOrderWithItsMessage) {
    const Message usage{"用法：--run <Show包> --a <裝置> [--b <裝置> --cut <秒>] [--mode patch|monitor]",
                        "Usage: --run <show package> --a <device> [--b <device> --cut <seconds>] [--mode "
                        "patch|monitor]"};
    const Message mode{"--mode只接受patch或monitor。", "--mode must be patch or monitor."};
    const Message from{"--from需要整數sample位置。", "--from needs an integer sample position."};
    const auto finite = [](const std::string& key) {
        return Message{key + "需要有效數字。", key + " needs a finite number."};
    };
    const Message seconds{"--seconds須大於0。", "--seconds must be positive."};
    const Message cut{"--cut需要B輸出及非負秒數。", "--cut needs output B and a nonnegative time."};
    const Message failover{"--failover需要B輸出。", "--failover needs output B."};
    const Message noA{"請用--a指定A輸出。可先用--devices查詢。", "Name output A with --a. List outputs with --devices."};
    const Message busy{"測試請選未被佔用的非預設裝置。",
                       "For a test, choose a device that is free and not the system default."};
    const Message clock{"雙機時鐘差須在±1秒內。", "The clock offset between the two machines must be within ±1 s."};
    const Message pair{"雙機需要單一輸出、共用起播UTC與QIRAL_SHOW_PAIR_KEY。",
                       "Two-machine playback needs one output, a shared start time and QIRAL_SHOW_PAIR_KEY."};
    // Messages of the steps after these checks: reaching them proves that
    // every check above let the command line through.
    const Message outsideSetlist{"起播位置不在歌單內。", "The start position is outside the setlist."};
    const Message gainRange{"播放增益須在−60到0 dB內。", "Playback gain must be between −60 and 0 dB."};
    const Message pairPort{"Pair需要非特權埠及64碼十六進位共用金鑰。",
                           "Pairing needs a port above 1023 and a 64-digit hexadecimal shared key."};
    const Message pairHost{"Pair僅使用私有LAN、Tailscale IPv4或127.0.0.1。",
                           "Pairing uses only a private LAN, Tailscale IPv4 or 127.0.0.1."};
    const auto noOutputCalled = [](const std::string& name) {
        return Message{"找不到輸出「" + name + "」。可先用--devices查詢。",
                       "No output called \"" + name + "\". List them with --devices."};
    };

    const std::string A = "Lumetra Loopback A";
    const std::string B = "Lumetra Loopback B";
    const std::string silent = "Lumetra Silent Output";  // the server's default output
    const std::string missing = (folder_.path() / "none").string();
    const Environment key{{pairKeyName, pairKey}};
    const Environment emptyKey{{pairKeyName, ""}};
    const Environment shortKey{{pairKeyName, std::string(63, 'a')}};

    struct Case {
        const char* name;
        std::vector<std::string> arguments;  // after "--run"; the first is the package unless `ownPackage`
        Message message;
        Environment environment = {};
        bool needsDevices = false;
        bool ownPackage = false;
    };
    const std::vector<Case> cases = {
        // Grammar.
        {"no package", {}, usage, {}, false, true},
        {"option given twice", {"--a", A, "--a", B}, {"參數重複：--a", "Repeated option: --a"}},
        {"flag given twice", {"--live-control", "--a", A, "--live-control"},
         {"參數重複：--live-control", "Repeated option: --live-control"}},
        {"unknown option", {"--a", A, "--speed", "2"}, {"無法辨識參數：--speed", "Unknown option: --speed"}},
        {"unknown option twice: unknown first", {"--speed", "1", "--speed", "2"},
         {"無法辨識參數：--speed", "Unknown option: --speed"}},
        {"value option last", {"--b", B, "--a"}, {"--a缺少設定值。", "--a needs a value."}},
        {"empty value", {"--a", "", "--b", B}, {"--a缺少設定值。", "--a needs a value."}},
        {"value starting with a double dash", {"--gain", "--cut", "1"}, {"--gain缺少設定值。", "--gain needs a value."}},
        {"grammar before every check", {"--mode", "x", "--speed", "1"},
         {"無法辨識參數：--speed", "Unknown option: --speed"}},
        {"position 1 is the package even with two dashes", {"--a", "--a", A, "--mode", "Patch"}, mode, {}, false,
         true},
        // Checks on the text alone, in order.
        {"mode in capitals", {"--a", A, "--mode", "Patch"}, mode},
        {"mode before start frame", {"--from", "x", "--mode", "stereo"}, mode},
        {"fractional start frame", {"--a", A, "--from", "1.5"}, from},
        {"start frame with a unit", {"--a", A, "--from", "48k"}, from},
        {"start frame with a space", {"--a", A, "--from", " 5"}, from},
        {"start frame out of range", {"--a", A, "--from", "9223372036854775808"}, from},
        {"start frame before numbers", {"--seconds", "x", "--from", "+-1"}, from},
        {"seconds not a number", {"--seconds", "5s"}, finite("--seconds")},
        {"seconds before cut", {"--cut", "x", "--seconds", "inf"}, finite("--seconds")},
        {"cut before start time", {"--start-utc", "x", "--cut", "nan", "--b", B}, finite("--cut")},
        {"start time before clock offset", {"--clock-offset", "x", "--start-utc", "1e999"}, finite("--start-utc")},
        {"clock offset before gain", {"--gain", "x", "--clock-offset", " 0"}, finite("--clock-offset")},
        {"gain infinite", {"--a", A, "--gain", "inf"}, finite("--gain")},
        {"gain before the LTC level", {"--ltc-level", "-18dB", "--gain", "x"}, finite("--gain")},
        {"LTC level not a number", {"--a", A, "--ltc-level", "-18dB"}, finite("--ltc-level")},
        {"numbers before positive seconds", {"--seconds", "0", "--gain", "-inf"}, finite("--gain")},
        {"zero seconds", {"--a", A, "--seconds", "0"}, seconds},
        {"negative seconds before cut", {"--seconds", "-1", "--cut", "1"}, seconds},
        {"cut without B", {"--a", A, "--cut", "5"}, cut},
        {"negative cut with B", {"--a", A, "--b", B, "--cut", "-1"}, cut},
        {"cut before loading the package", {missing, "--cut", "1"}, cut, {}, false, true},
        {"failover without B", {"--a", A, "--failover"}, failover},
        {"cut before failover", {"--a", A, "--failover", "--cut", "1"}, cut},
        {"failover before loading the package", {missing, "--failover"}, failover, {}, false, true},
        // The package, then the device list.
        {"package missing", {missing, "--a", A}, {"無法讀取「show.json」。", "Could not read \"show.json\"."}, {}, false,
         true},
        {"no output A", {"--b", B}, noA, {}, true},
        {"output A unknown", {"--a", "No Such Output"}, noOutputCalled("No Such Output"), {}, true},
        {"output A by an unknown id", {"--a", "id:4000000000"},
         {"找不到輸出id:4000000000。可先用--devices查詢。", "No output id:4000000000. List them with --devices."}, {},
         true},
        {"output B unknown", {"--a", A, "--b", "Nope"}, noOutputCalled("Nope"), {}, true},
        {"default output A", {"--a", silent, "--seconds", "1"}, busy, {}, true},
        {"default output B", {"--a", A, "--b", silent}, busy, {}, true},
        {"free-device rule before clock offset", {"--a", silent, "--clock-offset", "2"}, busy, {}, true},
        {"clock offset above 1 on one machine", {"--a", A, "--allow-default", "--clock-offset", "1.01"}, clock, {},
         true},
        {"clock offset below -1", {"--a", A, "--allow-default", "--clock-offset", "-1.5"}, clock, {}, true},
        {"clock offset before pair rule",
         {"--a", A, "--allow-default", "--primary", "127.0.0.1:45000", "--clock-offset", "2"}, clock, key, true},
        {"primary and standby", {"--a", A, "--allow-default", "--primary", "127.0.0.1:45000", "--standby",
                                 "127.0.0.1:45000", "--start-utc", "2000000000"},
         pair, key, true},
        {"primary without start time", {"--a", A, "--allow-default", "--primary", "127.0.0.1:45000"}, pair, key, true},
        {"standby without key", {"--a", A, "--allow-default", "--standby", "127.0.0.1:45000", "--start-utc", "2e9"},
         pair, {}, true},
        {"primary with two outputs", {"--a", A, "--b", B, "--allow-default", "--primary", "127.0.0.1:45000",
                                      "--start-utc", "2e9"},
         pair, key, true},
        {"standby with cut", {"--a", A, "--b", B, "--cut", "1", "--allow-default", "--standby", "127.0.0.1:45000",
                              "--start-utc", "2e9"},
         pair, key, true},
        // An empty QIRAL_SHOW_PAIR_KEY= is no key: the pair rule names the variable.
        {"empty key counts as none",
         {"--a", A, "--allow-default", "--standby", "127.0.0.1:45000", "--start-utc", "2e9"}, pair, emptyKey,
         true},
        // Command lines that pass every check and are refused later.
        {"short key passes on to the key rules",
         {"--a", A, "--allow-default", "--standby", "127.0.0.1:45000", "--start-utc", "2e9"}, pairPort, shortKey,
         true},
        {"public pair address passes on to the address rules",
         {"--a", A, "--allow-default", "--primary", "8.8.8.8:45000", "--start-utc", "2e9", "--clock-offset", "-1"},
         pairHost, key, true},
        // The link opens before the run, so its socket is there when the run refuses.
        {"a valid pair opens its link and reaches the playback run",
         {"--a", A, "--allow-default", "--standby", "127.0.0.1:45000", "--start-utc", "2e9", "--from", "-10"},
         outsideSetlist, key, true},
        {"negative start frame reaches the playback run",
         {"--a", A, "--allow-default", "--from", "-10", "--seconds", "0.1", "--clock-offset", "1", "--mode",
          "patch"},
         outsideSetlist, {}, true},
        {"negative gain with one dash reaches the playback run",
         {"--a", A, "--allow-default", "--gain", "-61", "--start-utc", "0x1p30", "--cut", "0", "--b", B},
         gainRange, {}, true},
    };

    bool skippedDevices = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsDevices && !devicesListed_) {
            skippedDevices = true;
            continue;
        }
        for (const auto& [language, expected] :
             {std::pair<std::string, std::string>{"en", "Failed: " + c.message.en},
              std::pair<std::string, std::string>{"zh", "失敗：" + c.message.zh}}) {
            SCOPED_TRACE(language);
            std::vector<std::string> arguments{"--run"};
            if (!c.ownPackage) {
                arguments.push_back(package_.string());
            }
            arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
            Environment environment = environment_;
            environment["QIRAL_SHOW_LANG"] = language;
            for (const auto& [name, value] : c.environment) {
                environment[name] = value;
            }
            const ChildResult result = runLumetra(arguments, environment);
            EXPECT_EQ(result.err, expected + "\n");
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.out, "") << "a refused command line prints nothing on standard output";
        }
    }
    if (skippedDevices) {
        GTEST_SKIP() << "no private audio server (scripts/audio-server start): device cases skipped";
    }
}

} // namespace
} // namespace lumetra
