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
    result.float32 = true;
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
            timeline.packageID = "package-id";
            return timeline;
        };
        sources_.listOutputs = [this] {
            journal_.push_back("list");
            return devices_;
        };
        sources_.environment = [this](const char* name) -> std::optional<std::string> {
            journal_.push_back(std::string("environment ") + name);
            return key_;
        };
        steps_.beforeLoading = [this](const RunOptions&) { journal_.push_back("before loading"); };
        steps_.afterLoading = [this](const RunOptions& options) {
            journal_.push_back("after loading " + options.timeline.packageID);
        };
        steps_.afterOutputs = [this](const RunOptions& options) {
            journal_.push_back("after outputs " + std::to_string(options.devices.size()));
        };
    }

    RunOptions parse(std::vector<std::string> options) {
        options.insert(options.begin(), {"--run", "show"});
        return parseRunOptions(options, steps_, sources_);
    }

    std::vector<OutputDevice> devices_{device(7, "A"), device(8, "B"), device(9, "Main", false, true),
                                       device(10, "Busy", true)};
    std::optional<std::string> key_;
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
    EXPECT_EQ(options.pairKey, std::nullopt);
    ASSERT_EQ(options.devices.size(), 1u);
    EXPECT_EQ(options.devices[0].id, 7u);
    EXPECT_EQ(options.timeline.packageID, "package-id");
    EXPECT_EQ(journal_, (std::vector<std::string>{"before loading", "load show", "after loading package-id", "list",
                                                  "after outputs 1"}))
        << "the key is read only for a pair";
}

TEST_F(RunOptionsTest, EveryOptionReachesItsValue) {
    key_ = "secret";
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
    EXPECT_EQ(options.startAtUnixTime(), 1699999999.75) << "the run starts at the start time plus the offset";
    EXPECT_TRUE(options.liveControl && options.allowDefault && options.requireTakeover);
    EXPECT_EQ(options.option("--live-control"), "") << "a flag is stored with the empty text";
    EXPECT_EQ(options.option("--cut"), std::nullopt);
    ASSERT_EQ(options.devices.size(), 2u) << "output B is picked although it came first";
    EXPECT_EQ(options.devices[0].id, 8u);
    EXPECT_EQ(options.devices[1].id, 8u);
    EXPECT_FALSE(options.paired());
}

TEST_F(RunOptionsTest, APairReadsTheKeyFromTheEnvironmentAfterTheOutputs) {
    key_ = "";
    const RunOptions options = parse({"--a", "A", "--primary", "127.0.0.1:45000", "--start-utc", "2e9"});
    EXPECT_TRUE(options.pairSending());
    EXPECT_FALSE(options.isStandby());
    EXPECT_EQ(options.pairEndpoint(), "127.0.0.1:45000");
    EXPECT_EQ(options.pairKey, "") << "an empty key passes here; the key rules refuse it";
    EXPECT_EQ(options.startAtUnixTime(), 2e9);
    ASSERT_FALSE(journal_.empty());
    EXPECT_EQ(journal_.back(), "environment QIRAL_SHOW_PAIR_KEY");

    key_ = "secret";
    const RunOptions standby =
        parse({"--a", "A", "--standby", "10.0.0.2:45000", "--start-utc", "2e9", "--clock-offset", "0.25"});
    EXPECT_TRUE(standby.paired());
    EXPECT_TRUE(standby.isStandby());
    EXPECT_FALSE(standby.pairSending());
    EXPECT_EQ(standby.pairEndpoint(), "10.0.0.2:45000");
    EXPECT_EQ(standby.pairKey, "secret");
    EXPECT_EQ(standby.startUTC, 2e9) << "the pair link's epoch has no offset";
    EXPECT_EQ(standby.startAtUnixTime(), 2e9 + 0.25);
}

TEST_F(RunOptionsTest, ARefusalStopsTheStartUpWhereItHappens) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string message;
        std::vector<std::string> journal;
    };
    const std::vector<std::string> throughOutputs{"before loading", "load show", "after loading package-id", "list"};
    std::vector<std::string> afterOutputs = throughOutputs;
    afterOutputs.push_back("after outputs 1");
    const Case cases[] = {
        {"text check: nothing loaded", {"--a", "A", "--seconds", "0"}, "--seconds must be positive.", {}},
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
         [&] {
             std::vector<std::string> journal = afterOutputs;
             journal.push_back("environment QIRAL_SHOW_PAIR_KEY");
             return journal;
         }()},
    };
    LanguageScope english("en");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        journal_.clear();
        EXPECT_EQ(errorText([&] { (void)parse(c.options); }), c.message);
        EXPECT_EQ(journal_, c.journal);
    }
}

TEST_F(RunOptionsTest, AllowDefaultAdmitsBusyAndDefaultOutputs) {
    const RunOptions options = parse({"--a", "Busy", "--b", "Main", "--allow-default"});
    ASSERT_EQ(options.devices.size(), 2u);
    EXPECT_EQ(options.devices[0].id, 10u);
    EXPECT_EQ(options.devices[1].id, 9u);
}

TEST_F(RunOptionsTest, ErrorsOfLoadingAndListingPassThroughUnchanged) {
    sources_.loadTimeline = [](const std::filesystem::path&) -> PlaybackTimeline {
        throw FileSystemError(2, "cannot read");
    };
    EXPECT_THROW((void)parse({"--a", "A"}), FileSystemError);
    sources_.loadTimeline = [](const std::filesystem::path&) { return PlaybackTimeline{}; };
    sources_.listOutputs = []() -> std::vector<OutputDevice> { throw ShowError("no list"); };
    EXPECT_EQ(errorText([&] { (void)parse({"--a", "A"}); }), "no list");
}

TEST(RunCommandLineNumbersTest, NumbersFollowTheCLocaleConversions) {
    struct Case {
        const char* text;
        std::optional<double> value;  // none: refused as not a finite number
    };
    const Case cases[] = {
        {"1.5", 1.5},   {"-2", -2},     {"+3", 3},        {"1e2", 100},   {"0x10", 16},  {".5", 0.5},
        {"5.", 5},      {"inf", {}},    {"-infinity", {}}, {"nan", {}},    {"1e999", {}}, {" 1", {}},
        {"1 ", {}},     {"1,5", {}},    {"", {}},         {"0x", {}},     {"1e", {}},    {"abc", {}},
    };
    LanguageScope english("en");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RunOptions options;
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
        const std::vector<std::string> arguments{"--run", "show", "--from", c.text};
        if (c.frame) {
            EXPECT_EQ(parseRunCommandLine(arguments).from, *c.frame);
        } else if (std::string(c.text).empty()) {
            EXPECT_EQ(errorText([&] { (void)parseRunCommandLine(arguments); }), "--from needs a value.");
        } else {
            EXPECT_EQ(errorText([&] { (void)parseRunCommandLine(arguments); }),
                      "--from needs an integer sample position.");
        }
    }
}

} // namespace
} // namespace lumetra
