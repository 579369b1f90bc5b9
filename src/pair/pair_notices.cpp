#include "pair/pair_notices.h"

#include "base/ui_text.h"
#include "pair/pair_frame_math.h"

#include <cstdlib>

namespace lumetra {

// A normal stop reaches the standby as a pulse with `stopping` set, so it can be told apart from
// plain silence, which standbyTookOverNotice reports.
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

// `reason` goes into both sentences unchanged, so it has to arrive in the interface language
// already.
std::string standbyDidNotTakeOverNotice(const std::string& reason) {
    return uiText("備機未接手：" + reason, "The standby did not take over: " + reason);
}

std::string standbyOutputSilentNotice() {
    return uiText("備機的輸出介面沒有回應，無法接手。", "The standby output is not responding and cannot take over.");
}

std::string primaryRevisionNotice(int64_t) {
    // Only a primary of this revision is ever taken; older ones get their own notice.
    return uiText("已收到主機心跳。", "Receiving the primary's heartbeat.");
}

// Multiplies by 1000 before dividing, so that differences below a second survive the integer
// division: 2400 frames at 48000 give 2400000 / 48000 = 50 ms. The rest is cut off, not rounded. A
// rate of zero or less yields 0 instead of a division by zero.
std::string relockNotice(int64_t frames, int64_t rate) {
    const std::string milliseconds =
        std::to_string(rate > 0 ? saturatingProduct(saturatingMagnitude(frames), 1000) / rate : 0);
    // The magnitude above loses the sign, so the direction is told in words: 2400 reads as ahead,
    // -2400 as behind. Zero falls on the behind side.
    const bool ahead = frames >= 1;
    return uiText("兩台的時鐘差約" + milliseconds + "毫秒（主機" + (ahead ? "在前" : "在後") +
                      "），備機已對到主機的播放位置。",
                  "The two clocks were about " + milliseconds + " ms apart (primary " +
                      (ahead ? "ahead" : "behind") + "). The standby now sits on the primary's position.");
}

// Gives whole seconds, cut off: 600000 frames at 48000 read as 12, and so do 620000. The direction
// is not told. The ten-second limit is literal text in the Chinese sentence and is not checked
// here, so it has to match the limit the caller applies.
std::string tooFarApartNotice(int64_t frames, int64_t rate) {
    const std::string seconds = std::to_string(rate > 0 ? saturatingMagnitude(frames) / rate : 0);
    return uiText("主機的播放位置和本機差" + seconds + "秒，超過10秒，備機不接手。請檢查兩台的日期時間。",
                  "The primary is " + seconds + " s away. The standby cannot take over. Check the clocks on "
                  "both machines.");
}

std::string pairLinkFloodedNotice() {
    return uiText("雙機連線的埠正被大量不明封包灌入，本機只接受主機的心跳，但心跳可能因此遺失。請檢查演出網路上是否有故障或不明的設備，"
                  "並讓雙機連線走獨立的網路。",
                  "The pair link is flooded with datagrams that are not the primary's. This machine takes only the "
                  "primary's heartbeats, but some may be lost. Check the show network for a faulty or unknown "
                  "device, and give the pair link a network of its own.");
}

std::string replyPortFloodedNotice() {
    return uiText("雙機連線的回覆埠正被大量不明封包灌入：本機只採用備機的回覆，連線確實安靜之前不會收回播放。請檢查演出網路上"
                  "是否有故障或不明的設備，並讓雙機連線走獨立的網路。",
                  "The port this machine reads the standby's replies at is flooded with datagrams that are not the "
                  "standby's. This machine takes only the standby's replies and does not take the show back until "
                  "the link is really quiet. Check the show network for a faulty or unknown device, and give the "
                  "pair link a network of its own.");
}

// verifyPairDatagram returns none without saying why, so the text lists settings that can differ:
// another key fails the tag, another start time or package fails the comparison after it.
std::string unverifiedPairTrafficNotice() {
    return uiText("收到雙機封包，但無法驗證：請檢查兩台的金鑰、開演時間和節目包。",
                  "Pair traffic arrives but does not verify: check the key, the start time and the package.");
}

std::string olderPrimaryNotice(int64_t revision) {
    const std::string number = std::to_string(revision);
    return uiText("主機是舊版（雙機協定第" + number +
                      "版），它的心跳不回應本備機的挑戰值：備機不採用它，也不會接手。兩台請用同一版。",
                  "The primary runs an older version (pair revision " + number +
                      ") whose pulses do not answer this standby's challenge: the standby ignores them and will "
                      "not take over. Use the same version on both.");
}

std::string olderStandbyNotice(int64_t revision) {
    const std::string number = std::to_string(revision);
    return uiText("備機是舊版（雙機協定第" + number +
                      "版），它的回覆不帶挑戰值：本機不採用它的回覆，也聽不到它接手。兩台請用同一版。",
                  "The standby runs an older version (pair revision " + number +
                      ") whose replies carry no challenge: this machine ignores them and would not hear it take "
                      "over. Use the same version on both.");
}

std::string pairReceiveBufferNotice(int granted, int asked) {
    const std::string grantedKiB = std::to_string(granted / 1024);
    const std::string askedKiB = std::to_string(asked / 1024);
    return uiText("雙機連線的接收緩衝只有" + grantedKiB + " KiB，少於要求的" + askedKiB +
                      " KiB：請安裝套件附的sysctl設定（net.core.rmem_max）。連線仍可運作，但遇到封包灌入時餘裕較少。",
                  "The pair link's receive buffer is " + grantedKiB + " KiB, less than the " + askedKiB +
                      " KiB asked for: install the package's sysctl setting for net.core.rmem_max. The link "
                      "still works, with less room to ride out a flood.");
}

std::string primaryReclaimedNotice() {
    return uiText("接手的備機停止回覆，本機收回播放。",
                  "The standby that took over stopped answering. This machine plays again.");
}

// `reason` is inserted as it comes, as in standbyDidNotTakeOverNotice.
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

// The step before standbyArmedNotice: the standby is connected, but its position is not yet in
// line with the primary's.
std::string standbyConnectedNotice() {
    return uiText("備機已連線，等待位置對齊。", "Standby connected, waiting to sync position.");
}

} // namespace lumetra
