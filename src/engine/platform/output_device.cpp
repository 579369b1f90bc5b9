#include "engine/platform/output_device.h"

#include "base/require.h"
#include "base/ui_text.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace lumetra {
namespace {

// A device list larger than this is not believed.
constexpr size_t maximumDevices = 65536 / sizeof(uint32_t);

std::string listFailedMessage() {
    return uiText("音訊伺服器列舉裝置失敗。", "The audio server could not list the devices.");
}

std::string listSizeMessage() {
    return uiText("音訊伺服器的裝置清單長度不合法。", "The audio server returned a device list of the wrong size.");
}

std::string noOutputWithIDMessage(const std::string& text) {
    return uiText("找不到輸出" + text + "。可先用--devices查詢。",
                  "No output " + text + ". List them with --devices.");
}

std::string ambiguousNameMessage(const std::string& text, size_t count) {
    const std::string number = std::to_string(count);
    return uiText("有" + number + "個輸出都叫「" + text + "」。請改用--devices列出的id:編號指定。",
                  number + " outputs are called \"" + text + "\". Use the id:number that --devices lists.");
}

std::string noOutputCalledMessage(const std::string& text) {
    return uiText("找不到輸出「" + text + "」。可先用--devices查詢。",
                  "No output called \"" + text + "\". List them with --devices.");
}

// The device id after "id:", when the rest is a decimal 32-bit number.
std::optional<uint32_t> idArgument(const std::string& text) {
    static const std::string prefix = "id:";
    if (text.compare(0, prefix.size(), prefix) != 0) {
        return std::nullopt;
    }
    std::string digits = text.substr(prefix.size());
    // One leading plus is accepted: "id:+42" gives 42, while "id:++42", "id:-1" and "id:" give
    // nothing.
    if (!digits.empty() && digits.front() == '+') {
        digits.erase(0, 1);
    }
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (const char c : digits) {
        value = value * 10 + uint64_t(c - '0');
        // Checked after each digit, so the value is at most 4294967295 before the next
        // multiplication and the 64-bit sum cannot wrap, however long the input is.
        if (value > UINT32_MAX) {
            return std::nullopt;
        }
    }
    return uint32_t(value);
}

// Folds ASCII letters only, whatever the locale; the bytes of multi-byte UTF-8 characters pass
// unchanged.
char foldCase(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

std::string OutputDevice::label() const {
    // The rate is truncated, not rounded: 44100.9 shows as 44100. The integer cast needs a finite
    // rate, and outputs() leaves out devices without one.
    return name + " · " + std::to_string(channels) + "ch · " + std::to_string(int64_t(std::trunc(rate))) + " Hz";
}

bool OutputDevice::isVirtual() const {
    return transport == AudioTransport::virtualDevice || transport == AudioTransport::aggregate;
}

std::vector<OutputDevice> OutputDevice::outputs() { return outputs(AudioPlatform::current()); }

std::vector<OutputDevice> OutputDevice::outputs(AudioPlatform& platform) {
    std::vector<AudioOutput> listed;
    require(platform.outputs(listed) == 0, [] { return listFailedMessage(); });
    require(listed.size() <= maximumDevices, [] { return listSizeMessage(); });

    std::vector<OutputDevice> devices;
    for (const AudioOutput& output : listed) {
        if (output.channels <= 0 || !std::isfinite(output.rate)) {
            continue;
        }
        OutputDevice device;
        device.id = output.id;
        device.name = output.name.empty() ? "Output " + std::to_string(output.id) : output.name;
        device.channels = output.channels;
        device.inputChannels = std::max<int64_t>(output.inputChannels, 0);
        device.rate = output.rate;
        device.transport = output.transport;
        device.playable = output.takesStreams;
        device.inUse = output.running;
        device.isDefault = output.isDefault;
        devices.push_back(std::move(device));
    }
    std::stable_sort(devices.begin(), devices.end(),
                     [](const OutputDevice& a, const OutputDevice& b) { return deviceNameLess(a.name, b.name); });
    return devices;
}

OutputDevice OutputDevice::pick(const std::string& text, const std::vector<OutputDevice>& list) {
    // Text that parses as an id is settled here and does not fall back to names. Text such as
    // "id:abc" does not parse and is looked up as a name below.
    if (const auto id = idArgument(text)) {
        const auto found = std::find_if(list.begin(), list.end(), [&](const OutputDevice& d) { return d.id == *id; });
        require(found != list.end(), [&] { return noOutputWithIDMessage(text); });
        return *found;
    }
    std::vector<const OutputDevice*> named;
    for (const OutputDevice& device : list) {
        // Names must match byte for byte, case included, unlike in the sort order.
        if (device.name == text) {
            named.push_back(&device);
        }
    }
    // Several matches are refused rather than taking the first. Once both checks pass, exactly one
    // pointer into the list remains, and the device is returned as a copy.
    require(named.size() < 2, [&] { return ambiguousNameMessage(text, named.size()); });
    require(named.size() == 1, [&] { return noOutputCalledMessage(text); });
    return *named.front();
}

// Walks both names together, with separate indexes because equal numbers can differ in length:
// after "Out 007" and "Out 7" the indexes are 7 and 5. Those two names are equivalent, so neither
// sorts before the other.
bool deviceNameLess(const std::string& a, const std::string& b) {
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            // Compare the runs of digits by value: skip leading zeros, then
            // the longer run is larger, else the first differing digit.
            size_t endA = i;
            size_t endB = j;
            while (endA < a.size() && isDigit(a[endA])) ++endA;
            while (endB < b.size() && isDigit(b[endB])) ++endB;
            // Stripping stops at the last digit, so "000" compares as "0" and not as an empty run.
            size_t startA = i;
            size_t startB = j;
            while (startA + 1 < endA && a[startA] == '0') ++startA;
            while (startB + 1 < endB && b[startB] == '0') ++startB;
            // "Out 2" sorts before "Out 10" here, since a run of one digit is shorter than one of
            // two.
            if (endA - startA != endB - startB) {
                return endA - startA < endB - startB;
            }
            // The runs now have equal length, so character order is numeric order, and no
            // conversion can overflow on a long run.
            const int order = a.compare(startA, endA - startA, b, startB, endB - startB);
            if (order != 0) {
                return order < 0;
            }
            i = endA;
            j = endB;
            continue;
        }
        // As unsigned values, bytes above 127 sort after ASCII whether or not plain char is
        // signed.
        const auto ca = static_cast<unsigned char>(foldCase(a[i]));
        const auto cb = static_cast<unsigned char>(foldCase(b[j]));
        if (ca != cb) {
            return ca < cb;
        }
        ++i;
        ++j;
    }
    // One name is used up here. The one with less left sorts first, so "Out" precedes "Out 2";
    // equal remainders give false, as the strict ordering that sorting needs demands.
    return a.size() - i < b.size() - j;
}

} // namespace lumetra
