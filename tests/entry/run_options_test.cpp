// The values parseRunOptions hands to the run and the pair link, and the
// places of the driver's own steps in the start-up order. The package, the
// device list and the environment are injected.
#include "base/show_error.h"
#include "entry/run_options.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <limits>

namespace lumetra {
namespace {

using namespace lumetra::testing;

OutputDevice device(uint32_t id, const std::string& name, bool inUse = false, bool isDefault = false) {
    OutputDevice result;
    result.id = id;
    result.name = name;
    result.channels = 2;
    result.rate = 48000;
    result.playable = true;
    result.inUse = inUse;
    result.isDefault = isDefault;
    return result;
}

class RunOptionsTest : public ::testing::Test {
protected:
    RunOptionsTest() {
        sources_.loadTimeline = [this](const std::filesystem::path& path) {
            journal_.push_back("load " + path.filename().string());
            PlaybackTimeline timeline;
            timeline.packageID = packageID_;
            return timeline;
        };
        sources_.listOutputs = [this] {
            journal_.push_back("list");
            return devices_;
        };
        sources_.takePairKey = [this](const std::vector<std::string>&) -> std::optional<SecretBytes> {
            journal_.push_back("take key");
            if (!key_) {
                return std::nullopt;
            }
            return SecretBytes(*key_);
        };
        steps_.beforeLoading = [this](const RunOptions&) { journal_.push_back("before loading"); };
        steps_.afterLoading = [this](const RunOptions& options) {
            journal_.push_back("after loading " + options.timeline.packageID);
        };
        steps_.afterOutputs = [this](const RunOptions& options) {
            journal_.push_back("after outputs " + std::to_string(options.devices.size()));
        };
    }

    // Puts "--run show" in front, so a test lists only the options it is about. The list is taken
    // by value because it is changed here.
    RunOptions parse(std::vector<std::string> options) {
        options.insert(options.begin(), {"--run", "show"});
        return parseRunOptions(options, steps_, sources_);
    }

    // A and B are free, Main is the system default and Busy is in use. The last two are refused
    // unless --allow-default is given.
    std::vector<OutputDevice> devices_{device(7, "A"), device(8, "B"), device(9, "Main", false, true),
                                       device(10, "Busy", true)};
    std::optional<std::string> key_;
    std::string packageID_ = "package-id";
    // Grows over successive parses: a test that compares it whole does so after its first parse or
    // clears it before the next.
    std::vector<std::string> journal_;
    RunOptionSources sources_;
    RunStartSteps steps_;
};

TEST_F(RunOptionsTest, DefaultsOfASingleMachineRun) {
    const RunOptions options = parse({"--a", "A"});
    EXPECT_EQ(options.package, std::filesystem::absolute("show")) << "relative paths resolve against the current directory";
    EXPECT_EQ(options.mode, "monitor");
    EXPECT_EQ(options.routeMode(), RouteMode::monitor);
    EXPECT_EQ(options.from, 0);
    EXPECT_EQ(options.gainDB, -36);
    EXPECT_EQ(options.clockOffset, 0);
    EXPECT_EQ(options.seconds, std::nullopt);
    EXPECT_EQ(options.cut, std::nullopt);
    EXPECT_EQ(options.startAtUnixTime(), std::nullopt);
    EXPECT_EQ(options.capture, std::nullopt);
    EXPECT_FALSE(options.liveControl || options.allowDefault || options.requireTakeover);
    EXPECT_FALSE(options.paired());
    EXPECT_FALSE(options.isStandby());
    EXPECT_FALSE(options.pairKey.has_value());
    ASSERT_EQ(options.devices.size(), 1u);
    EXPECT_EQ(options.devices[0].id, 7u);
    EXPECT_EQ(options.timeline.packageID, "package-id");
    // Compared whole, so an extra, missing or repeated call fails as well as a wrong order. The
    // package is loaded before the outputs are listed.
    EXPECT_EQ(journal_, (std::vector<std::string>{"take key", "before loading", "load show",
                                                  "after loading package-id", "list", "after outputs 1"}))
        << "the key leaves the environment first of all";

    // This key repeats one byte value, which a pair refuses as too weak. Here it raises no error
    // either, so the strength rule does not reach a single machine.
    key_ = std::string(64, 'a');
    EXPECT_FALSE(parse({"--a", "A"}).pairKey.has_value()) << "a single machine keeps no key";
}

TEST_F(RunOptionsTest, EveryOptionReachesItsValue) {
    key_ = "secret";
    // --b stands before --a to show that the order of the options does not matter. The two name
    // the same device, once by name and once as id:8. The value 0x1.8p1 is 1.5 times 2, so 3
    // seconds.
    const RunOptions options =
        parse({"--b", "B", "--a", "id:8", "--from", "+480", "--seconds", "0x1.8p1", "--mode", "patch", "--gain",
               "-6", "--capture", "out dir", "--start-utc", "1700000000.25", "--clock-offset", "-0.5",
               "--live-control", "--allow-default", "--require-takeover"});
    EXPECT_EQ(options.routeMode(), RouteMode::patch);
    EXPECT_EQ(options.from, 480);
    EXPECT_EQ(options.seconds, 3.0) << "hexadecimal notation reads";
    EXPECT_EQ(options.gainDB, -6) << "a value with one dash is a value";
    EXPECT_EQ(options.capture, std::filesystem::path("out dir"));
    EXPECT_EQ(options.startUTC, 1700000000.25) << "handed to the pair link unchanged";
    // 1700000000.25 plus the offset of -0.5 gives 1699999999.75. Halves and quarters of this size
    // are exact in a double, so comparing for equality is sound.
    EXPECT_EQ(options.startAtUnixTime(), 1699999999.75) << "the run starts at the start time plus the offset";
    EXPECT_TRUE(options.liveControl && options.allowDefault && options.requireTakeover);
    EXPECT_EQ(options.option("--live-control"), "") << "a flag is stored with the empty text";
    // An absent option gives none, which keeps it apart from a flag that is present with empty
    // text.
    EXPECT_EQ(options.option("--cut"), std::nullopt);
    ASSERT_EQ(options.devices.size(), 2u) << "output B is picked although it came first";
    EXPECT_EQ(options.devices[0].id, 8u);
    EXPECT_EQ(options.devices[1].id, 8u);
    // A start time and a clock offset alone do not make a pair; that takes --primary or --standby.
    EXPECT_FALSE(options.paired());
}

TEST_F(RunOptionsTest, APairReadsTheKeyFromTheEnvironmentAfterTheOutputs) {
    // Present but empty: the pair rule asks only whether there is a key, so this run gets through.
    key_ = "";
    const RunOptions options = parse({"--a", "A", "--primary", "127.0.0.1:45000", "--start-utc", "2e9"});
    EXPECT_TRUE(options.pairSending());
    EXPECT_FALSE(options.isStandby());
    EXPECT_EQ(options.pairEndpoint(), "127.0.0.1:45000");
    ASSERT_TRUE(options.pairKey.has_value());
    EXPECT_EQ(options.pairKey->view(), "") << "an empty key passes here; the key rules refuse it";
    EXPECT_EQ(options.startAtUnixTime(), 2e9);
    // Calling front() on an empty vector is undefined, so the test has to stop here if nothing was
    // noted.
    ASSERT_FALSE(journal_.empty());
    EXPECT_EQ(journal_.front(), "take key");

    // The second parse takes the other role. The sender is the primary: pairSending() is true
    // there and false for the standby, while paired() holds for the standby too.
    key_ = "secret";
    const RunOptions standby =
        parse({"--a", "A", "--standby", "10.0.0.2:45000", "--start-utc", "2e9", "--clock-offset", "0.25"});
    EXPECT_TRUE(standby.paired());
    EXPECT_TRUE(standby.isStandby());
    EXPECT_FALSE(standby.pairSending());
    EXPECT_EQ(standby.pairEndpoint(), "10.0.0.2:45000");
    ASSERT_TRUE(standby.pairKey.has_value());
    EXPECT_EQ(standby.pairKey->view(), "secret");
    EXPECT_EQ(standby.startUTC, 2e9) << "the pair link's epoch has no offset";
    EXPECT_EQ(standby.startAtUnixTime(), 2e9 + 0.25);
}

// Each case checks the message together with the journal. The journal shows which loading, listing
// and steps had already happened when the refusal came.
TEST_F(RunOptionsTest, ARefusalStopsTheStartUpWhereItHappens) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string message;
        std::vector<std::string> journal;
    };
    // What the journal holds when a run is refused while its outputs are being picked: the list
    // was fetched, but the step after the outputs did not run.
    const std::vector<std::string> throughOutputs{"take key", "before loading", "load show",
                                                  "after loading package-id", "list"};
    // For the rules checked later still, once one output is picked and the step after the outputs
    // has run.
    std::vector<std::string> afterOutputs = throughOutputs;
    afterOutputs.push_back("after outputs 1");
    // A zero length can be refused from the text alone, so only the key was taken. The offset
    // -1.000001 lies just outside the limit of one second. The last case names one output but has
    // neither a start time nor a key.
    const Case cases[] = {
        {"text check: nothing loaded", {"--a", "A", "--seconds", "0"}, "--seconds must be positive.", {"take key"}},
        {"no output A: listed, nothing picked", {}, "Name output A with --a. List outputs with --devices.",
         throughOutputs},
        {"busy output", {"--a", "Busy"}, "For a test, choose a device that is free and not the system default.",
         throughOutputs},
        {"default output", {"--a", "A", "--b", "Main"},
         "For a test, choose a device that is free and not the system default.", throughOutputs},
        {"clock offset after the capture step", {"--a", "A", "--clock-offset", "-1.000001"},
         "The clock offset between the two machines must be within ±1 s.", afterOutputs},
        {"pair rule after the capture step", {"--a", "A", "--primary", "127.0.0.1:45000"},
         "Two-machine playback needs one output, a shared start time and QIRAL_SHOW_PAIR_KEY.",
         afterOutputs},
    };
    LanguageScope english("en");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the entries of the earlier cases would stand in front and each later
        // comparison would fail.
        journal_.clear();
        EXPECT_EQ(errorText([&] { (void)parse(c.options); }), c.message);
        EXPECT_EQ(journal_, c.journal);
    }
}

// 32 bytes as 64 hexadecimal digits: `distinct` different values (0, 7,
// 14, …), then zeros.
std::string keyWithDistinctBytes(int distinct, char caseOfLetters = 'a') {
    // The letter case changes only the spelling of the digits, not the bytes they stand for.
    static constexpr char lower[] = "0123456789abcdef";
    static constexpr char upper[] = "0123456789ABCDEF";
    const char* digits = caseOfLetters == 'a' ? lower : upper;
    std::string key;
    for (int byte = 0; byte < 32; ++byte) {
        // The largest value is 31 * 7 = 217, which fits a byte, so the multiples stay different.
        // The zeros that fill up add no new value because byte 0 is already zero: with 15, the
        // values are 0 to 98 and 17 zeros follow.
        const int value = byte < distinct ? byte * 7 : 0;
        // The high digit comes first: 98 is 6 * 16 + 2 and is written as "62".
        key += digits[value >> 4];
        key += digits[value & 15];
    }
    return key;
}

TEST_F(RunOptionsTest, AWeakPairKeyIsRefusedInBothLanguages) {
    struct Case {
        const char* name;
        std::string key;
        bool refused;
    };
    // The pairs with 15 and 16 different bytes sit on both sides of the limit. The last two keys
    // hold almost nothing but zeros, yet they pass: the strength rule judges only keys of exactly
    // 64 hexadecimal digits.
    const Case cases[] = {
        {"all zero", std::string(64, '0'), true},
        {"one value repeated", std::string(64, 'a'), true},
        {"15 different bytes", keyWithDistinctBytes(15), true},
        {"15 different bytes in capitals", keyWithDistinctBytes(15, 'A'), true},
        {"16 different bytes", keyWithDistinctBytes(16), false},
        {"a generated key", "4f1c0e9d2b7a6c5e8f3d1a0b9c8e7f6a5d4c3b2a1908f7e6d5c4b3a29180f7e6", false},
        {"not hexadecimal: left to the key rules", std::string(63, '0') + "g", false},
        {"too short: left to the key rules", std::string(62, '0'), false},
    };
    const struct {
        const char* language;
        const char* message;
    } languages[] = {
        {"en", "The pair key is too weak: its 32 bytes hold fewer than 16 different values. Press Generate on one "
               "machine and copy the new key to the other."},
        {"zh", "Pair金鑰太弱：32個位元組中不同的值少於16個。請在一台按「產生」，再把新金鑰複製到另一台。"},
    };
    for (const auto& language : languages) {
        const LanguageScope scope(language.language);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(language.language) + ": " + c.name);
            key_ = c.key;
            // One output, a peer and a start time are all given, so the key is the only thing left
            // that can be refused.
            const auto start = [&] {
                (void)parse({"--a", "A", "--standby", "10.0.0.2:45000", "--start-utc", "2e9"});
            };
            // errorText gives "no error" when nothing is thrown, which is what an accepted key
            // must yield.
            EXPECT_EQ(errorText(start), c.refused ? language.message : "no error");
        }
    }
}

// Two separate checks: the form of the given ID is judged before anything is loaded, and its match
// with the package right after loading, before the step that follows it.
TEST_F(RunOptionsTest, APackageIDMustBeWellFormedAndMatchThePackage) {
    const std::string id(64, 'c');
    const LanguageScope english("en");
    struct Case {
        const char* name;
        std::string given;
        std::string loaded;
        std::string message;
        std::vector<std::string> journal;
    };
    const std::string malformed = "--package-id needs 64 lower-case hexadecimal digits.";
    const std::string changed = "The show package changed after it was checked (its ID differs). Open the package again.";
    // In the capitals case the package carries the same capitals, so a mere comparison would
    // succeed; the refusal can come only from the check of the form.
    const Case cases[] = {
        {"the same package", id, id, "no error",
         {"take key", "before loading", "load show", "after loading " + id, "list", "after outputs 1"}},
        {"another package: refused before the audio opens", id, std::string(64, 'd'), changed,
         {"take key", "before loading", "load show"}},
        {"63 digits", std::string(63, 'c'), id, malformed, {"take key"}},
        {"65 digits", std::string(65, 'c'), id, malformed, {"take key"}},
        {"capitals", std::string(64, 'C'), std::string(64, 'C'), malformed, {"take key"}},
        {"not hexadecimal", std::string(63, 'c') + "g", id, malformed, {"take key"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        journal_.clear();
        packageID_ = c.loaded;
        EXPECT_EQ(errorText([&] { (void)parse({"--a", "A", "--package-id", c.given}); }), c.message);
        EXPECT_EQ(journal_, c.journal);
    }
    packageID_ = id;
    EXPECT_EQ(parse({"--a", "A", "--package-id", id}).packageID, id);
    // Without the option there is nothing to compare, so whatever ID the package has is accepted.
    EXPECT_EQ(parse({"--a", "A"}).packageID, std::nullopt);

    const LanguageScope chinese("zh");
    packageID_ = std::string(64, 'd');
    EXPECT_EQ(errorText([&] { (void)parse({"--a", "A", "--package-id", id}); }),
              "演出包在檢查之後變更了（ID不同）。請重新開啟演出包。");
    // The loaded ID differs from this one as well, but the message is about the form, since that
    // check comes first.
    EXPECT_EQ(errorText([&] { (void)parse({"--a", "A", "--package-id", "x"}); }),
              "--package-id需要64個小寫十六進位字元。");
}

TEST_F(RunOptionsTest, AllowDefaultAdmitsBusyAndDefaultOutputs) {
    // Each of these outputs breaks one half of the rule: Busy is in use and Main is the system
    // default. The one flag lifts both.
    const RunOptions options = parse({"--a", "Busy", "--b", "Main", "--allow-default"});
    ASSERT_EQ(options.devices.size(), 2u);
    EXPECT_EQ(options.devices[0].id, 10u);
    EXPECT_EQ(options.devices[1].id, 9u);
}

// The first check is on the type of the error and the second on its text, so wrapping or rewording
// either would fail the test.
TEST_F(RunOptionsTest, ErrorsOfLoadingAndListingPassThroughUnchanged) {
    sources_.loadTimeline = [](const std::filesystem::path&) -> PlaybackTimeline {
        throw FileSystemError(2, "cannot read");
    };
    EXPECT_THROW((void)parse({"--a", "A"}), FileSystemError);
    // Loading has to succeed again, or the failing device list would not be reached. An empty
    // timeline is enough because no --package-id is given.
    sources_.loadTimeline = [](const std::filesystem::path&) { return PlaybackTimeline{}; };
    sources_.listOutputs = []() -> std::vector<OutputDevice> { throw ShowError("no list"); };
    EXPECT_EQ(errorText([&] { (void)parse({"--a", "A"}); }), "no list");
}

TEST(RunCommandLineNumbersTest, NumbersFollowTheCLocaleConversions) {
    struct Case {
        const char* text;
        std::optional<double> value;  // none: refused as not a finite number
    };
    // The whole text must be used up: "1 " and "1,5" are refused, not read as 1. A leading blank
    // is refused too, and 1e999 is too large for a double, so it counts as not finite.
    const Case cases[] = {
        {"1.5", 1.5},   {"-2", -2},     {"+3", 3},        {"1e2", 100},   {"0x10", 16},  {".5", 0.5},
        {"5.", 5},      {"inf", {}},    {"-infinity", {}}, {"nan", {}},    {"1e999", {}}, {" 1", {}},
        {"1 ", {}},     {"1,5", {}},    {"", {}},         {"0x", {}},     {"1e", {}},    {"abc", {}},
    };
    LanguageScope english("en");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RunOptions options;
        // Written straight into the store, so that texts such as the empty one reach number()
        // without passing the command line's own checks.
        options.store["--gain"] = c.text;
        if (c.value) {
            EXPECT_EQ(options.number("--gain"), c.value);
        } else {
            EXPECT_EQ(errorText([&] { (void)options.number("--gain"); }), "--gain needs a finite number.");
        }
    }
    EXPECT_EQ(RunOptions{}.number("--gain"), std::nullopt) << "absent is not an error";
}

TEST(RunCommandLineNumbersTest, StartFramesAreDecimalSixtyFourBitIntegers) {
    struct Case {
        const char* text;
        std::optional<int64_t> frame;
    };
    // The limits of 64 bits are accepted and one above the maximum is refused, not clamped or
    // wrapped. Unlike the numbers above, 0x10 is refused here.
    const Case cases[] = {
        {"0", 0},
        {"+12", 12},
        {"-10", -10},
        {"9223372036854775807", std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
        {"9223372036854775808", {}},
        {"1.5", {}},
        {"48k", {}},
        {"0x10", {}},
        {"+-1", {}},
        {"+", {}},
        {"-", {}},
        {"", {}},
        {" 1", {}},
    };
    LanguageScope english("en");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Only the command line is parsed, with no package or device list, so these cases need no
        // fixture.
        const std::vector<std::string> arguments{"--run", "show", "--from", c.text};
        if (c.frame) {
            EXPECT_EQ(parseRunCommandLine(arguments).from, *c.frame);
        } else if (std::string(c.text).empty()) {
            // An empty value is reported as a missing one, so it never gets the message about
            // integers.
            EXPECT_EQ(errorText([&] { (void)parseRunCommandLine(arguments); }), "--from needs a value.");
        } else {
            EXPECT_EQ(errorText([&] { (void)parseRunCommandLine(arguments); }),
                      "--from needs an integer sample position.");
        }
    }
}

} // namespace
} // namespace lumetra
