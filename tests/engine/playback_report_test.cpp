// The two report records: their JSON, and what a run reports.
#include "engine/playback_run_fixture.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>

namespace lumetra::testing {
namespace {

// Fills the fields with limits and awkward values, so that a signed, narrowed or floating-point
// step in the JSON path changes at least one of them. The quotes and non-ASCII text in the name
// exercise string escaping.
EndpointReport extremeEndpoint() {
    EndpointReport e;
    e.name = "Desk \"A\" · 主";
    e.transport = std::numeric_limits<uint32_t>::max();
    e.physical = true;
    e.callbacks = std::numeric_limits<uint64_t>::max();
    e.signalFrames = (uint64_t(1) << 53) + 1;  // not exact as a double
    e.underrunFrames = 3;
    e.malformedBuffers = 4;
    e.resyncs = 5;
    e.nextFrame = std::numeric_limits<int64_t>::min();
    e.clockErrorFrames = -24;
    e.peakClockErrorFrames = std::numeric_limits<int64_t>::max();
    // The three values from here lie just below 2^64 and differ by one, so they neither fit in
    // int64_t nor stay distinct as doubles.
    e.firstHostTime = 18446744073709551557u;
    e.lastHostTime = 18446744073709551558u;
    e.serverDropouts = 18446744073709551559u;
    e.peaks = {1.0f, 0.0f, 0.1f, 3.0517578125e-05f};  // full scale, silence, inexact, tiny
    return e;
}

PlaybackReport fullReport() {
    PlaybackReport r;
    r.packageID = "ab12";
    r.showStartFrame = 9007199254740993;  // 2^53 + 1
    r.position = 9007199254740995;
    r.totalFrames = std::numeric_limits<int64_t>::max();
    r.finished = true;
    r.warmReady = true;
    r.cutShowFrame = 9007199254740997;
    r.activeOutput = 1;
    r.maximumBufferBytes = 4032000;
    r.endpoints = {extremeEndpoint(), EndpointReport{}};
    r.error = "read failed";
    r.hostPosition = -1;
    r.timecode = "23:59:59:29";
    return r;
}

// Returned as a set, so comparisons ignore key order but still notice an extra or a missing key.
std::set<std::string> keysOf(const nlohmann::json& json) {
    std::set<std::string> keys;
    for (const auto& item : json.items()) {
        keys.insert(item.key());
    }
    return keys;
}

TEST(ReportJSON, KeysAreTheFieldNamesAndIntegersStayExact) {
    const nlohmann::json json = fullReport().toJSON();
    EXPECT_EQ(keysOf(json), (std::set<std::string>{"packageID", "showStartFrame", "position", "totalFrames", "finished",
                                                    "warmReady", "cutFrame", "activeOutput", "maximumBufferBytes",
                                                    "endpoints", "error", "hostPosition", "timecode"}));
    EXPECT_EQ(keysOf(json.at("endpoints").at(0)),
              (std::set<std::string>{"name", "transport", "physical", "callbacks", "signalFrames", "underrunFrames",
                                     "malformedBuffers", "resyncs", "nextFrame", "clockErrorFrames",
                                     "peakClockErrorFrames", "firstHostTime", "lastHostTime", "serverDropouts",
                                     "peaks"}));
    const std::string text = json.dump();
    for (const char* exact : {"\"showStartFrame\":9007199254740993", "\"totalFrames\":9223372036854775807",
                              "\"cutFrame\":9007199254740997", "\"hostPosition\":-1", "\"timecode\":\"23:59:59:29\"",
                              "\"callbacks\":18446744073709551615", "\"signalFrames\":9007199254740993",
                              "\"nextFrame\":-9223372036854775808", "\"transport\":4294967295",
                              "\"firstHostTime\":18446744073709551557", "\"serverDropouts\":18446744073709551559",
                              "\"finished\":true", "\"physical\":true"}) {
        SCOPED_TRACE(exact);
        EXPECT_NE(text.find(exact), std::string::npos) << text;
    }
    EXPECT_EQ(PlaybackReport::fromJSON(nlohmann::json::parse(text)), fullReport());
    EXPECT_EQ(nlohmann::json::parse(text).get<PlaybackReport>(), fullReport());
}

TEST(ReportJSON, AbsentOptionalsAreLeftOutAndDecodeAsAbsent) {
    PlaybackReport report = fullReport();
    report.cutShowFrame.reset();
    report.error.reset();
    report.hostPosition.reset();
    report.timecode.reset();
    report.endpoints.clear();
    const nlohmann::json json = report.toJSON();
    for (const char* key : {"cutFrame", "error", "hostPosition", "timecode"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(json.contains(key));
    }
    EXPECT_TRUE(json.at("endpoints").is_array());
    EXPECT_EQ(json.dump().find("null"), std::string::npos);
    EXPECT_EQ(PlaybackReport::fromJSON(json), report);
}

// Unknown keys are ignored at both levels, so a report with added fields still decodes. A missing
// required key throws out_of_range and a value of the wrong type throws type_error, so neither is
// replaced by a default.
TEST(ReportJSON, DecodingRequiresEveryOtherKeyAndIgnoresUnknownOnes) {
    nlohmann::json json = fullReport().toJSON();
    json["somethingNew"] = 1;
    json["endpoints"][0]["alsoNew"] = "x";
    EXPECT_EQ(PlaybackReport::fromJSON(json), fullReport());

    for (const char* key : {"packageID", "showStartFrame", "position", "totalFrames", "finished", "warmReady",
                            "activeOutput", "maximumBufferBytes", "endpoints"}) {
        SCOPED_TRACE(key);
        // Starts from a complete report each time, so exactly one key is missing when decoding
        // throws.
        nlohmann::json missing = fullReport().toJSON();
        missing.erase(key);
        EXPECT_THROW((void)PlaybackReport::fromJSON(missing), nlohmann::json::out_of_range);
    }
    for (const char* key : {"name", "transport", "physical", "callbacks", "signalFrames", "underrunFrames",
                            "malformedBuffers", "resyncs", "nextFrame", "clockErrorFrames", "peakClockErrorFrames",
                            "firstHostTime", "lastHostTime", "serverDropouts"}) {
        SCOPED_TRACE(key);
        nlohmann::json missing = fullReport().toJSON();
        missing["endpoints"][0].erase(key);
        EXPECT_THROW((void)PlaybackReport::fromJSON(missing), nlohmann::json::out_of_range);
    }
    // An older player's report has no peaks: read as none.
    nlohmann::json older = fullReport().toJSON();
    older["endpoints"][0].erase("peaks");
    EXPECT_EQ(PlaybackReport::fromJSON(older).endpoints[0].peaks, std::vector<float>{});
    nlohmann::json wrongType = fullReport().toJSON();
    wrongType["position"] = "12";
    EXPECT_THROW((void)PlaybackReport::fromJSON(wrongType), nlohmann::json::type_error);
}

TEST(ReportEndpoint, MapsTheDeviceAndTheCounters) {
    // The report's transport is the number the device listing prints.
    struct Case {
        const char* name;
        AudioTransport transport;
        uint32_t code;
        bool physical;
    };
    for (const Case c : {Case{"usb", AudioTransport::usb, 1970496032, true},
                         Case{"virtual", AudioTransport::virtualDevice, 1986622068, false},
                         Case{"aggregate", AudioTransport::aggregate, 1735554416, false},
                         Case{"built-in", AudioTransport::builtIn, 1651274862, true},
                         Case{"unknown", AudioTransport::unknown, 0, true}}) {
        SCOPED_TRACE(c.name);
        OutputDevice device = outputDevice(7, "Desk", 2);
        device.transport = c.transport;
        const ShowOutputStats stats{1, 2, 3, 4, 5, -6, -7, 8, 9, 10, 11};
        const EndpointReport e = EndpointReport::of(device, stats);
        EXPECT_EQ(e.name, "Desk");
        EXPECT_EQ(e.transport, c.code);
        EXPECT_EQ(e.physical, c.physical);
        EXPECT_EQ(e.callbacks, 1u);
        EXPECT_EQ(e.signalFrames, 2u);
        EXPECT_EQ(e.underrunFrames, 3u);
        EXPECT_EQ(e.malformedBuffers, 4u);
        EXPECT_EQ(e.resyncs, 5u);
        EXPECT_EQ(e.nextFrame, -6);
        EXPECT_EQ(e.clockErrorFrames, -7);
        EXPECT_EQ(e.peakClockErrorFrames, 8);
        EXPECT_EQ(e.firstHostTime, 9u);
        EXPECT_EQ(e.lastHostTime, 10u);
        EXPECT_EQ(e.serverDropouts, 11u);
    }
}

using ReportOfRun = PlaybackRunTest;

// The run starts at show frame 700 but its start still lies ahead. The position is held at 700,
// while hostPosition gives the unclamped value, which is below 700.
TEST_F(ReportOfRun, BeforeTheStartThePositionHoldsAtTheStartFrame) {
    PlaybackRun run(testShow(), {deskA}, RouteMode::patch, -36, 700);
    renderAt(*platform.outputs()[0], show_host_time());
    renderAt(*platform.outputs()[0], show_host_time());
    const PlaybackReport report = run.report();
    EXPECT_EQ(report.packageID, testShow().packageID);
    EXPECT_EQ(report.showStartFrame, 700);
    EXPECT_EQ(report.position, 700);
    ASSERT_TRUE(report.hostPosition);
    EXPECT_LT(*report.hostPosition, 700);
    EXPECT_EQ(report.totalFrames, testShow().frames());
    EXPECT_FALSE(report.finished);
    EXPECT_FALSE(report.warmReady) << "one output is never warm-ready";
    EXPECT_EQ(report.activeOutput, 0);
    EXPECT_FALSE(report.cutShowFrame);
    EXPECT_FALSE(report.error);
    ASSERT_EQ(report.endpoints.size(), 1u);
    EXPECT_EQ(report.endpoints[0].name, "Desk A");
    EXPECT_EQ(report.endpoints[0].callbacks, 2u);
    // Two callbacks have run, yet the first host time stays zero because no frame of the run was
    // due in either buffer.
    EXPECT_EQ(report.endpoints[0].firstHostTime, 0u);
    EXPECT_TRUE(report.endpoints[0].physical);
}

// With the last constructor argument true, the run reports output 1 as active from the beginning
// without recording a cut.
TEST_F(ReportOfRun, AStandbyReportsOutputBSilentWithoutACut) {
    PlaybackRun run(testShow(), {deskA}, RouteMode::patch, -36, 0, std::nullopt, true);
    run.follow(-run.position(show_host_time()));  // at frame 0 now
    renderAt(*platform.outputs()[0], show_host_time());
    const PlaybackReport report = run.report();
    EXPECT_EQ(report.activeOutput, 1);
    EXPECT_FALSE(report.cutShowFrame);
    ASSERT_EQ(report.endpoints.size(), 1u);
    // A show frame was presented, so the time is set, while signalFrames stays zero because the
    // standby plays silence.
    EXPECT_NE(report.endpoints[0].firstHostTime, 0u);
    EXPECT_EQ(report.endpoints[0].signalFrames, 0u);
}

// Finishing takes either a quarter second past the end with the outputs having rendered up to it,
// or two seconds past the end whatever the outputs did. The first run follows the first path and
// the second run the other.
TEST_F(ReportOfRun, FinishedAQuarterSecondAfterTheEndOnceTheOutputsGotThereOrTwoSecondsAfterRegardless) {
    const int64_t remaining = showRate / 2;
    // The show has 384000 frames and 24000 are left, so the run starts at show frame 360000 and
    // the end is ring frame 24000.
    const int64_t from = testShow().frames() - remaining;
    PlaybackRun run(testShow(), {deskA}, RouteMode::patch, -36, from, std::nullopt, true);
    // 50 ms past a quarter second after the end.
    run.follow(-run.position(show_host_time()) + from + remaining + showRate / 4 + showRate / 20);
    // The host position is now about 14400 frames, or 300 ms, past the end. The reported position
    // stops at totalFrames while hostPosition runs on.
    PlaybackReport report = run.report();
    EXPECT_EQ(report.position, report.totalFrames);
    EXPECT_GT(*report.hostPosition, report.totalFrames);
    EXPECT_FALSE(report.finished) << "the output has not reached the end";

    // One buffer of 480 frames starting at ring frame 23520 ends exactly at 24000. The host time
    // has to be worked out after follow(), because the helper reads the ring's anchor when it is
    // called.
    renderAt(*platform.outputs().back(), hostTimeOfFrame(run.ring(), remaining - int64_t(bufferFrames)));
    report = run.report();
    EXPECT_EQ(report.endpoints.at(0).nextFrame, remaining);
    EXPECT_TRUE(report.finished);

    run.stop();
    // Stopping drops the endpoints, but the run must go on reporting itself as finished without
    // them.
    report = run.report();
    EXPECT_TRUE(report.endpoints.empty());
    EXPECT_TRUE(report.finished);

    PlaybackRun late(testShow(), {deskA}, RouteMode::patch, -36, from, std::nullopt, true);
    // Half a second past the end is more than the quarter second, but nothing was rendered, so the
    // run is not finished.
    late.follow(-late.position(show_host_time()) + from + remaining + showRate / 2);
    EXPECT_FALSE(late.report().finished);
    // follow() shifts the position by the given frames, which brings it to 2.5 seconds past the
    // end.
    late.follow(2 * showRate);
    EXPECT_TRUE(late.report().finished) << "two seconds after the end";
}

} // namespace
} // namespace lumetra::testing
