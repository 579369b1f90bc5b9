#include "pair/pair_pulse.h"
#include "pair/pair_seal.h"
#include "pair_link_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace lumetra {
namespace {

using namespace lumetra::testing;
using nlohmann::json;

const PairPulseScope scope{pairPackage, pairEpoch, pairBegin};

// Verifies the way a receiver does, from raw bytes and their length, so datagrams may hold zero
// bytes and need no terminator.
std::optional<PairPulse> open(const std::string& datagram, const std::string& keyText = pairKeyText) {
    return verifyPairDatagram(reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size(),
                              keyBytes(keyText), scope);
}

// A datagram of any body bytes, tagged the way a sender tags it.
std::string sealBody(const std::string& body, const std::string& keyText = pairKeyText) {
    const PairKeyBytes key = keyBytes(keyText);
    // Sized before the call, because the function writes the tag straight into the string; SHA-256
    // gives exactly 32 bytes.
    std::string tag(32, '\0');
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(body.data()),
         body.size(), reinterpret_cast<unsigned char*>(tag.data()), &length);
    return tag + body;
}

// Puts the integers near or at the ends of their ranges, far beyond the 2^53 up to which a double
// holds each whole number. An encoder or decoder that went through double would change them.
PairPulse fullHeartbeat() {
    PairPulse pulse = heartbeatPulse(std::numeric_limits<uint64_t>::max() - 3, pairBegin + 480123,
                                     std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min());
    return pulse;
}

TEST(PairPulseTest, EncodesCompactJSONWithTheFieldNamesAndLeavesAbsentOptionalsOut) {
    const std::string body = *encodePairPulse(stopPulse(9, pairBegin + 10));
    EXPECT_EQ(body.find(' '), std::string::npos);
    EXPECT_EQ(body.find('\n'), std::string::npos);
    const json object = json::parse(body);
    EXPECT_EQ(object, json::parse(R"({"version":1,"package":"show-7f3a","startUTC":1781000000.625,
        "startFrame":96000,"frame":96010,"sequence":9,"revision":7,"stopping":true,
        "primaryRun":"0123456789abcdef0123456789abcdef"})"));
    EXPECT_EQ(body.find("null"), std::string::npos);
}

TEST(PairPulseTest, RoundTripsEveryFieldWithExactIntegers) {
    const PairPulse heartbeat = fullHeartbeat();
    const std::string body = *encodePairPulse(heartbeat);
    // The digits are checked in the text before decoding, since a round trip alone could hide a
    // loss made the same way in both directions. The largest 64-bit value is 18446744073709551615,
    // and 3 less ends in 612.
    EXPECT_NE(body.find("\"sequence\":18446744073709551612"), std::string::npos) << body;
    EXPECT_NE(body.find("\"content\":9223372036854775807"), std::string::npos) << body;
    EXPECT_EQ(decodePairPulse(body), heartbeat);

    PairPulse reply = replyPulse(3, "took-over", -7);
    // A false that was set explicitly has to come back as false; the frame of -7 covers negative
    // integers.
    reply.stopping = false;
    EXPECT_EQ(decodePairPulse(*encodePairPulse(reply)), reply);
}

// The start time is part of what tells one show from another, and even the next representable
// double counts as another show. A value that lost its last bit in the text would make a standby
// refuse its own primary.
TEST(PairPulseTest, StartTimesReadBackAsTheIdenticalDouble) {
    // A fixed seed makes each run test the same values, so a failure can be repeated.
    std::mt19937_64 random(20261213);
    std::uniform_real_distribution<double> seconds(0, 4e9);
    // Includes the smallest and the largest positive double and negative zero, next to plausible
    // start times.
    std::vector<double> values{0.5, 1781000000.5, 1781000000.1, 1e-300, 5e-324, 1.7976931348623157e308, -0.0};
    for (int i = 0; i < 2000; ++i) values.push_back(seconds(random));
    for (int i = 0; i < 1000; ++i) {
        // Random bits reach all magnitudes, unlike the even spread over 0 to 4e9 above.
        uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        // JSON has no way to write infinity or NaN, so those bit patterns are left out.
        if (std::isfinite(value)) values.push_back(value);
    }
    for (const double value : values) {
        PairPulse pulse = showPulse(1, 1);
        pulse.startUTC = value;
        const std::optional<PairPulse> back = decodePairPulse(*encodePairPulse(pulse));
        ASSERT_TRUE(back.has_value());
        // Compares bits, because == takes -0.0 and 0.0 for equal and would miss a lost sign.
        ASSERT_EQ(std::memcmp(&back->startUTC, &value, sizeof value), 0)
            << std::hexfloat << value << " came back as " << back->startUTC;
    }
}

// Starts from a body that decodes and changes one key at a time, so each refusal comes from that
// key. Optional fields may be missing, but when present they need the right type.
TEST(PairPulseTest, DecodingRejectsMissingKeysWrongTypesAndNonJSON) {
    const json good = json::parse(*encodePairPulse(fullHeartbeat()));
    struct Case {
        const char* name;
        std::string body;
    };
    std::vector<Case> cases{{"not JSON", "{\"version\":1,"},
                            {"an array", "[1,2,3]"},
                            {"a number", "1"},
                            {"empty", ""}};
    for (const char* key : {"version", "package", "startUTC", "startFrame", "frame", "sequence"}) {
        json without = good;
        without.erase(key);
        cases.push_back({key, without.dump()});
        json wrong = good;
        // An array is wrong for all six required keys, whether they hold text or a number.
        wrong[key] = json::array();
        cases.push_back({key, wrong.dump()});
    }
    // Near misses: a negative number for the unsigned sequence, fractions for whole frames, digits
    // in quotes, 1 in place of true. The last frame is 2^63, one more than a signed 64-bit integer
    // can hold, and must not wrap to a negative one.
    const std::pair<const char*, json> wrongValues[] = {
        {"sequence", -1},          {"frame", 1.5},           {"version", "1"},
        {"revision", "5"},         {"stopping", 1},          {"role", 7},
        {"state", false},          {"content", 2.5},         {"host", "x"},
        {"frame", 9223372036854775808ull}};
    for (const auto& [key, value] : wrongValues) {
        json wrong = good;
        wrong[key] = value;
        cases.push_back({key, wrong.dump()});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.body);
        EXPECT_EQ(decodePairPulse(c.body), std::nullopt);
    }

    // The tolerant side of the decoder: an unknown key is skipped, so a sender may add fields
    // without being refused.
    json extra = good;
    extra["futureField"] = {{"any", 1}};
    extra["content"] = nullptr;  // null stands for absent
    PairPulse expected = fullHeartbeat();
    expected.content.reset();
    EXPECT_EQ(decodePairPulse(extra.dump()), expected);
}

TEST(PairPulseTest, SealedDatagramIsTagThenBodyAndVerifies) {
    const PairPulse pulse = fullHeartbeat();
    const std::string datagram = *sealPairPulse(pulse, keyBytes(pairKeyText));
    EXPECT_EQ(datagram, sealBody(*encodePairPulse(pulse)));
    EXPECT_EQ(open(datagram), pulse);

    // Key order is free: the receiver decodes the bytes it authenticated.
    const std::string reordered = R"({"sequence":4,"frame":96000,"startFrame":96000,"startUTC":1781000000.625,)"
                                  R"("package":"show-7f3a","version":1})";
    PairPulse withoutRun = showPulse(pairBegin, 4);
    withoutRun.primaryRun.reset();
    EXPECT_EQ(open(sealBody(reordered)), withoutRun);
}

TEST(PairPulseTest, VerificationDropsEachDatagramForItsOwnReason) {
    const PairPulse pulse = fullHeartbeat();
    const std::string good = *sealPairPulse(pulse, keyBytes(pairKeyText));
    const auto variant = [&](auto change) {
        PairPulse other = pulse;
        change(other);
        return *sealPairPulse(other, keyBytes(pairKeyText));
    };
    struct Case {
        const char* name;
        std::string datagram;
    };
    std::string flippedTag = good;
    flippedTag[5] ^= 0x01;
    std::string flippedBody = good;
    flippedBody[40] ^= 0x20;
    const std::string paddedBody = *encodePairPulse(pulse) + std::string(1024, ' ');
    const Case cases[] = {
        {"empty", ""},
        {"tag only", good.substr(0, 32)},
        {"one byte short of a tag", good.substr(0, 31)},
        {"longer than the receive buffer", sealBody(paddedBody)},
        {"another key", *sealPairPulse(pulse, keyBytes(otherKeyText))},
        {"a flipped tag bit", flippedTag},
        {"a flipped body bit", flippedBody},
        {"a truncated body", good.substr(0, good.size() - 1)},
        {"an authentic body that is not JSON", sealBody("not json")},
        {"an authentic body without sequence",
         sealBody(R"({"version":1,"package":"show-7f3a","startUTC":1781000000.625,"startFrame":96000,"frame":1})")},
        {"format version 2", variant([](PairPulse& p) { p.version = 2; })},
        {"another package", variant([](PairPulse& p) { p.package = "show-7f3b"; })},
        {"another start time", variant([](PairPulse& p) { p.startUTC = std::nextafter(pairEpoch, 2e9); })},
        {"another start frame", variant([](PairPulse& p) { p.startFrame = pairBegin + 1; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(open(c.datagram), std::nullopt);
    }
    // A body that fills the buffer exactly, with a key this version does not know.
    std::string full = *encodePairPulse(pulse);
    full.pop_back();
    full += R"(,"futureField":")";
    full += std::string(1024 - 32 - full.size() - 2, 'f') + "\"}";
    ASSERT_EQ(sealBody(full).size(), pairDatagramLimit);
    EXPECT_EQ(open(sealBody(full)), pulse) << "a datagram of exactly 1024 bytes fits the buffer";
    EXPECT_EQ(open(sealBody(*encodePairPulse(pulse) + " ")), std::nullopt) << "a body that does not end the object";
}

TEST(PairPulseTest, SealingSkipsPulsesThatCannotBeEncodedOrSent) {
    PairPulse invalidText = showPulse(1, 1);
    // These bytes can't occur in UTF-8, which JSON text must be; the encoder answers with an empty
    // optional and sealing passes that on.
    invalidText.package = "\xff\xfe";
    EXPECT_EQ(encodePairPulse(invalidText), std::nullopt);
    EXPECT_EQ(sealPairPulse(invalidText, keyBytes(pairKeyText)), std::nullopt);

    PairPulse oversized = showPulse(1, 1);
    // The package alone brings 1000 bytes and the tag 32, already over 1024 before the other
    // fields. The pulse can be encoded but is not sealed, since a receiver would drop it.
    oversized.package = std::string(1000, 'p');
    EXPECT_EQ(sealPairPulse(oversized, keyBytes(pairKeyText)), std::nullopt);
}

} // namespace
} // namespace lumetra
