#include "engine/platform/output_device.h"

#include "base/show_error.h"
#include "support/fake_audio_platform.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

namespace lumetra {
namespace {

using testing::FakeAudioPlatform;
using testing::LanguageScope;
using testing::ScopedAudioPlatform;

// The tests look only at the fallback or message that a failed read leads to, so the number itself
// appears in no expectation.
constexpr int32_t readFailure = -5;

// Only ShowError is turned into text. Any other exception passes through and fails the calling
// test, and a body that throws nothing gives a marker that matches none of the expected messages.
std::string failureOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const ShowError& error) {
        return error.message();
    }
    return "(no failure)";
}

TEST(OutputDeviceList, DegradesUnknownDetailsAndDropsUnplayableDevices) {
    FakeAudioPlatform platform;
    platform.addDevice(10, "Desk").isDefault = true;
    platform.addDevice(11, "Mic only").channels = 0;
    platform.addDevice(12, "Broken channels").channels = -1;
    platform.addDevice(13, "Odd clock").rate = std::numeric_limits<double>::infinity();
    auto& unnamed = platform.addDevice(14, "");
    unnamed.rate = 0;
    unnamed.transport = AudioTransport::unknown;
    unnamed.takesStreams = false;
    unnamed.inputChannels = -3;
    auto& busy = platform.addDevice(15, "Busy");
    busy.running = true;
    busy.transport = AudioTransport::virtualDevice;
    ScopedAudioPlatform scope(platform);

    const std::vector<OutputDevice> devices = OutputDevice::outputs();

    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].name, "Busy");
    EXPECT_TRUE(devices[0].inUse);
    EXPECT_TRUE(devices[0].isVirtual());
    EXPECT_EQ(devices[1].name, "Desk");
    EXPECT_TRUE(devices[1].isDefault);
    EXPECT_TRUE(devices[1].playable);
    EXPECT_EQ(devices[1].transport, AudioTransport::usb);
    EXPECT_FALSE(devices[1].isVirtual());
    EXPECT_EQ(devices[1].inputChannels, 2);
    EXPECT_EQ(devices[2].name, "Output 14");
    EXPECT_EQ(devices[2].rate, 0.0);
    EXPECT_EQ(devices[2].transport, AudioTransport::unknown);
    EXPECT_FALSE(devices[2].isVirtual());
    EXPECT_FALSE(devices[2].inUse);
    EXPECT_FALSE(devices[2].playable);
    EXPECT_FALSE(devices[2].isDefault);
    EXPECT_EQ(devices[2].inputChannels, 0);
}

TEST(OutputDeviceList, OneLookAtTheServerServesTheWholeList) {
    FakeAudioPlatform platform;
    for (uint32_t id = 1; id <= 60; ++id) {
        platform.addDevice(id, "Output " + std::to_string(id));
    }
    EXPECT_EQ(OutputDevice::outputs(platform).size(), 60u);
    EXPECT_EQ(platform.listings(), 1);
}

// Letter case is ignored and a run of digits compares as a number, so 9 comes before 10 and 009
// equals 9. Ids 2, 5 and 6 therefore tie, which makes a stable sort necessary.
TEST(OutputDeviceList, SortsNamesLikeAFileBrowserAndKeepsListOrderForEqualNames) {
    FakeAudioPlatform platform;
    for (const auto& [id, name] : std::vector<std::pair<uint32_t, std::string>>{
             {1, "out 10"}, {2, "Out 9"}, {3, "beta"}, {4, "Alpha"}, {5, "out 9"}, {6, "Out 009"}}) {
        platform.addDevice(id, name);
    }
    ScopedAudioPlatform scope(platform);
    std::vector<uint32_t> order;
    for (const OutputDevice& device : OutputDevice::outputs()) {
        order.push_back(device.id);
    }
    // "Out 9", "out 9" and "Out 009" compare equal and keep list order.
    EXPECT_EQ(order, (std::vector<uint32_t>{4, 3, 2, 5, 6, 1}));
}

TEST(OutputDeviceList, FailsOnlyWhenTheDeviceListCannotBeRead) {
    struct Case {
        const char* language;
        const char* message;
    };
    for (const Case& c : {Case{"en", "The audio server could not list the devices."}, Case{"zh", "音訊伺服器列舉裝置失敗。"}}) {
        SCOPED_TRACE(c.language);
        LanguageScope language(c.language);
        FakeAudioPlatform platform;
        platform.addDevice(1, "Desk");
        platform.outputsStatus = readFailure;
        ScopedAudioPlatform scope(platform);
        EXPECT_EQ(failureOf([] { (void)OutputDevice::outputs(); }), c.message);
    }
}

OutputDevice deviceCalled(uint32_t id, std::string name) {
    OutputDevice device;
    device.id = id;
    device.name = std::move(name);
    device.channels = 2;
    device.rate = 48000;
    return device;
}

// Both Twins can be reached by id although their shared name is ambiguous. "id:x" has no digits
// after the prefix, so it is looked up as a name and finds device 8.
TEST(OutputDevicePick, ResolvesIDsAndExactNames) {
    const std::vector<OutputDevice> list = {deviceCalled(5, "Twin"), deviceCalled(6, "Twin"),
                                            deviceCalled(7, "Solo"), deviceCalled(8, "id:x")};
    struct Case {
        const char* text;
        uint32_t id;
    };
    for (const Case& c : {Case{"id:5", 5}, Case{"id:6", 6}, Case{"Solo", 7}, Case{"id:x", 8}, Case{"id:7", 7}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(OutputDevice::pick(c.text, list).id, c.id);
    }
}

// The text is read as an id only when digits that fit in 32 bits follow "id:". 4294967296 is 2^32,
// one more than the largest uint32_t, so that case gets the wording for an unknown name.
TEST(OutputDevicePick, FailsWithTheReasonInBothLanguages) {
    const std::vector<OutputDevice> list = {deviceCalled(5, "Twin"), deviceCalled(6, "Twin"),
                                            deviceCalled(7, "Solo")};
    struct Case {
        const char* name;
        const char* text;
        const char* english;
        const char* chinese;
    };
    const Case cases[] = {
        {"two devices share the name", "Twin", "2 outputs are called \"Twin\". Use the id:number that --devices lists.",
         "有2個輸出都叫「Twin」。請改用--devices列出的id:編號指定。"},
        {"no device has the id", "id:42", "No output id:42. List them with --devices.",
         "找不到輸出id:42。可先用--devices查詢。"},
        {"id beyond 32 bits is a name", "id:4294967296",
         "No output called \"id:4294967296\". List them with --devices.",
         "找不到輸出「id:4294967296」。可先用--devices查詢。"},
        {"letters after id: are a name", "id:abc", "No output called \"id:abc\". List them with --devices.",
         "找不到輸出「id:abc」。可先用--devices查詢。"},
        {"names match case exactly", "solo", "No output called \"solo\". List them with --devices.",
         "找不到輸出「solo」。可先用--devices查詢。"},
        {"names match spaces exactly", "Solo ", "No output called \"Solo \". List them with --devices.",
         "找不到輸出「Solo 」。可先用--devices查詢。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The scope must surround the pick() call and the reading of its message, as the
            // language is taken from the environment.
            LanguageScope language("en");
            EXPECT_EQ(failureOf([&] { (void)OutputDevice::pick(c.text, list); }), c.english);
        }
        {
            LanguageScope language("zh");
            EXPECT_EQ(failureOf([&] { (void)OutputDevice::pick(c.text, list); }), c.chinese);
        }
    }
}

} // namespace
} // namespace lumetra
