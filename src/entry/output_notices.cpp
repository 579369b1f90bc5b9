/*
 * Words the operator's sentences for an output that was lost, replaced or has come back. The
 * Chinese and English texts are built side by side and handed to uiText together, so a change to
 * one needs its twin changed too.
 */
#include "entry/output_notices.h"

#include "base/ui_text.h"

namespace lumetra {

namespace {

// Output 0 is A; every other number reads as B, not just 1.
std::string letterOf(int32_t output) {
    return output == 0 ? "A" : "B";
}

} // namespace

std::string outputChangeNotice(const OutputChange& change, const std::string& takeoverDeviceName) {
    const std::string letter = letterOf(change.output);
    const std::string& device = change.deviceName;
    if (change.kind == OutputChange::Kind::rejoined) {
        return uiText(letter + "輸出（" + device + "）已恢復，依主時鐘位置繼續播放。",
                      "Output " + letter + " (" + device + ") is back, playing at the host clock's position.");
    }
    // Grows in a fixed order: stop, reason, then the switch if failoverTo is set. Output 0 gone
    // with failoverTo 1 reads "Output A (X) stopped: the device is gone. Switched to output B (Y)
    // at once."
    std::string zh = letter + "輸出（" + device + "）已停止：";
    std::string en = "Output " + letter + " (" + device + ") stopped: ";
    if (change.reason == OutputLossReason::gone) {
        zh += "裝置已消失。";
        en += "the device is gone.";
    } else {
        zh += "裝置不再要求音訊。";
        en += "the device no longer asks for audio.";
    }
    if (change.failoverTo) {
        const std::string to = letterOf(*change.failoverTo);
        zh += "已立即切換到" + to + "輸出（" + takeoverDeviceName + "）。";
        en += " Switched to output " + to + " (" + takeoverDeviceName + ") at once.";
    }
    return uiText(zh, en);
}

std::string audibleOutputLostMessage(int32_t output, const std::string& deviceName) {
    const std::string letter = letterOf(output);
    return uiText(letter + "輸出（" + deviceName + "）中斷，演出沒有其他輸出接替。",
                  "Output " + letter + " (" + deviceName + ") was lost and nothing took the show over.");
}

} // namespace lumetra
