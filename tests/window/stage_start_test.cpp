/*
 * Runs two checks made before a start, pairSetupForStart and childDeviceNames, on plain values.
 * The clock is an argument too, so no window, device or real time takes part. Bad settings are
 * judged by the whole error text in both languages, good ones by the PairSetup that comes back.
 */
#include "support/test_files.h"
#include "window/stage_start.h"

#include <gtest/gtest.h>

namespace lumetra {
namespace {

using lumetra::testing::errorText;
using lumetra::testing::LanguageScope;

// 64 digits of valid hexadecimal, so rows using it unchanged can only fail on the time or the
// address.
const std::string key(64, 'a');
constexpr double now = 1'800'000'000.25;

TEST(PairSetupForStart, ChecksTimeThenKeyThenAddressInBothLanguages) {
    struct Case {
        double ahead;  // whole seconds of the start after floor(now)
        std::string key;
        std::string address;
        std::string english;
        std::string chinese;
    };
    const std::string time = "The start time must be 5 seconds to 15 minutes away, the same on both machines.";
    const std::string timeZh = "開演時刻要在5秒到15分鐘之後，兩台填同一個。";
    const std::string badKey = "The shared key is 64 hexadecimal digits: press Generate on one machine and copy it to the other.";
    const std::string badKeyZh = "共用金鑰要64個十六進位字元：在一台按「產生」，再複製到另一台。";
    const std::string blank = "Enter the standby address, for example 192.168.0.245:45000.";
    const std::string blankZh = "請填備機位址，例如192.168.0.245:45000。";
    // Rows with 6 are 5.75 s away and pass the time check, so the later checks get their turn. The
    // row with -60 has three faults and must report only the time.
    const Case cases[] = {
        {5, key, "10.0.0.2:45000", time, timeZh},            // 4.75 s away
        {901, key, "10.0.0.2:45000", time, timeZh},          // 900.75 s away
        {-60, "", "", time, timeZh},                         // the time is checked first
        {6, std::string(" ").append(key, 1), "10.0.0.2:45000", badKey, badKeyZh},  // a space for the first digit
        {6, key + " ", "10.0.0.2:45000", badKey, badKeyZh},
        {6, key, "", blank, blankZh},                        // then the address
        {6, key, " \t  ", blank, blankZh},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ahead) + " [" + c.key + "] [" + c.address + "]");
        const double startUTC = 1'800'000'000 + c.ahead;
        // Nothing is kept between calls, so the same attempt can run once for each language.
        const auto attempt = [&] { (void)pairSetupForStart(PairRole::primary, startUTC, now, c.key, c.address); };
        {
            // The block ends the English scope before the Chinese one begins.
            LanguageScope english("en");
            EXPECT_EQ(errorText(attempt), c.english);
        }
        LanguageScope chinese("zh");
        EXPECT_EQ(errorText(attempt), c.chinese);
    }
}

TEST(PairSetupForStart, AcceptsFiveToNineHundredSecondsAndTrimsOnlyTheAddress) {
    const std::string mixedCase = "ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789";
    // Exactly 5 s is accepted, and the key comes back with its mixed case unchanged.
    const PairSetup early = pairSetupForStart(PairRole::standby, now + 5, now, mixedCase, " \t10.0.0.2:45000 ");
    EXPECT_EQ(early, (PairSetup{PairRole::standby, "10.0.0.2:45000", mixedCase, now + 5}));
    const PairSetup late = pairSetupForStart(PairRole::primary, now + 900, now, key, "10.0.0.2:45000");
    EXPECT_EQ(late.startUTC, now + 900);
    EXPECT_EQ(late.role, PairRole::primary);
}

TEST(ChildDeviceNames, NamesAreUsedUnlessAnotherDeviceSharesThem) {
    std::vector<OutputDevice> devices(3);
    devices[0].id = 41;
    devices[0].name = "USB Interface";
    devices[1].id = 42;
    devices[1].name = "USB Interface";
    devices[2].id = 7;
    devices[2].name = "Stage Left";
    // Device 42 gets its id although its namesake, 41, was not chosen: names are compared with the
    // whole device list, not just with the chosen ones.
    EXPECT_EQ(childDeviceNames({&devices[1], &devices[2]}, devices),
              (std::vector<std::string>{"id:42", "Stage Left"}));
    EXPECT_EQ(childDeviceNames({&devices[2]}, devices), std::vector<std::string>{"Stage Left"});
}

} // namespace
} // namespace lumetra
