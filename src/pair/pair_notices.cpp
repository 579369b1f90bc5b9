#include "pair/pair_notices.h"

#include "base/ui_text.h"

#include <cstdlib>

namespace lumetra {

std::string primaryStoppedNotice() {
    return uiText("主機已正常停止，備機不接手。", "The primary stopped normally. The standby does not take over.");
}

std::string countInSilenceNotice() {
    return uiText("倒數中未收到主機心跳。若到開演仍未恢復，備機從第一拍開始。",
                  "No primary heartbeat during count-in. The standby will play from the first beat if it is "
                  "still missing.");
}

std::string standbyTookOverNotice() {
    return uiText("主機失聯，備機已接手。", "The primary went silent. The standby took over.");
}

std::string standbyDidNotTakeOverNotice(const std::string& reason) {
    return uiText("備機未接手：" + reason, "The standby did not take over: " + reason);
}

std::string standbyOutputSilentNotice() {
    return uiText("備機的輸出介面沒有回應，無法接手。", "The standby output is not responding and cannot take over.");
}

std::string primaryRevisionNotice(int64_t revision) {
    switch (revision) {
    case 1:
        return uiText("主機是舊版：它正常停止時備機仍會接手，兩台請用同一版。",
                      "The primary runs an old version: when it stops normally the standby still takes over. "
                      "Use the same version on both.");
    case 2:
        return uiText("主機是0.2.1：備機不會跟著主機的播放位置走，兩台請用同一版。",
                      "The primary runs 0.2.1: the standby cannot follow its position. Use the same version on "
                      "both.");
    case 3:
        return uiText("主機是較早的0.2.2：本機接手後若再出事，它不會收回播放，兩台請用同一版。",
                      "The primary runs an earlier 0.2.2: if this machine takes over and then fails, it will not "
                      "take the show back. Use the same version on both.");
    case 4:
        return uiText("主機是較早的0.2.2：開演前不帶位置，兩台時鐘不準時開演前對不齊，兩台請用同一版。",
                      "The primary runs an earlier 0.2.2: it sends no position before the downbeat, so clocks "
                      "that disagree are lined up only after it. Use the same version on both.");
    default:
        break;
    }
    return uiText("已收到主機心跳。", "Receiving the primary's heartbeat.");
}

std::string relockNotice(int64_t frames, int64_t rate) {
    const std::string milliseconds = std::to_string(std::llabs(frames) * 1000 / rate);
    const bool ahead = frames >= 1;
    return uiText("兩台的時鐘差約" + milliseconds + "毫秒（主機" + (ahead ? "在前" : "在後") +
                      "），備機已對到主機的播放位置。",
                  "The two clocks were about " + milliseconds + " ms apart (primary " +
                      (ahead ? "ahead" : "behind") + "). The standby now sits on the primary's position.");
}

std::string tooFarApartNotice(int64_t frames, int64_t rate) {
    const std::string seconds = std::to_string(std::llabs(frames) / rate);
    return uiText("主機的播放位置和本機差" + seconds + "秒，超過10秒，備機不接手。請檢查兩台的日期時間。",
                  "The primary is " + seconds + " s away. The standby cannot take over. Check the clocks on "
                  "both machines.");
}

std::string primaryReclaimedNotice() {
    return uiText("接手的備機停止回覆，本機收回播放。",
                  "The standby that took over stopped answering. This machine plays again.");
}

std::string primaryDidNotReclaimNotice(const std::string& reason) {
    return uiText("本機未收回播放：" + reason, "This machine did not take the show back: " + reason);
}

std::string standbyEndedNotice() {
    return uiText("接手的備機已正常結束。", "The standby that took over ended normally.");
}

std::string standbyMutedPrimaryNotice() {
    return uiText("備機已接手，本機已靜音。", "The standby took over. This machine is muted.");
}

std::string noStandbyAnswerNotice() {
    return uiText("尚未收到備機回覆。", "No answer from the standby yet.");
}

std::string standbyStoppedAnsweringNotice() {
    return uiText("備機回覆中斷。", "The standby stopped answering.");
}

std::string standbyArmedNotice() {
    return uiText("備機已待命。", "Standby armed.");
}

std::string standbyConnectedNotice() {
    return uiText("備機已連線，等待位置對齊。", "Standby connected, waiting to sync position.");
}

} // namespace lumetra
