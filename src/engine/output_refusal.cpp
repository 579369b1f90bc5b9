#include "engine/output_refusal.h"

#include "base/ui_text.h"

namespace lumetra {

std::string channelLimitMessage(const OutputDevice& device, int64_t limit) {
    const std::string channels = std::to_string(device.channels);
    const std::string most = std::to_string(limit);
    return uiText(device.name + "有" + channels + "個聲道，但音訊伺服器的一條串流最多只能送" + most + "個聲道。",
                  device.name + " has " + channels + " channels, but the audio server takes at most " + most +
                      " channels in one stream.");
}

std::string outputStartMessage(const OutputDevice& device, AudioStatus status, int64_t showRate) {
    if (status.refusal() == AudioRefusal::rate) {
        const std::string rate = std::to_string(showRate);
        return uiText(device.name + "無法以演出的取樣率" + rate +
                          " Hz運行：音訊伺服器以其他取樣率驅動它，而播放器不播放重新取樣的聲音。",
                      device.name + " cannot run at the show's rate of " + rate +
                          " Hz: the audio server drives it at another rate, and the player does not play resampled "
                          "audio.");
    }
    if (status.refusal() == AudioRefusal::channels) {
        return uiText(device.name + "的聲道數超過音訊伺服器一條串流所能送的上限。",
                      device.name + " has more channels than the audio server takes in one stream.");
    }
    const std::string code = std::to_string(status.error());
    return uiText(device.name + "啟動失敗（" + code + "）。", device.name + " did not start (" + code + ").");
}

} // namespace lumetra
