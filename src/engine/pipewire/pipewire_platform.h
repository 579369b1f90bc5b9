#pragma once

#include "engine/pipewire/pipewire_directory.h"
#include "engine/platform/audio_platform.h"

#include <cstdint>
#include <vector>

namespace lumetra {

// What the device list says of one node of the server's picture. A detail
// the node does not give is left at its zero value.
[[nodiscard]] AudioOutput audioOutputOf(const PipeWireNode& node, const PipeWireDirectorySnapshot& snapshot);

// The audio platform over a PipeWire server. A device is a sink or duplex
// node; its id is the node's object.serial, which stays the same while the
// server runs, so an id resolves in another process too.
class PipeWirePlatform final : public AudioPlatform {
public:
    // One read of the server's picture serves the whole list.
    int32_t outputs(std::vector<AudioOutput>& outputs) override;

    // `direct` changes nothing here: every stream goes through the server's
    // converter, which leaves 32-bit float at the node's rate untouched.
    AudioStatus startOutput(uint32_t device, uint32_t channels, uint32_t sampleRate, bool direct, OutputCycle cycle,
                            AudioRenderProc proc, void* client, AudioOutputStream*& stream) override;
    void stopOutput(AudioOutputStream* stream) override;
    uint64_t serverDropoutFrames(const AudioOutputStream* stream) override;
    // SPA_AUDIO_MAX_CHANNELS: the most a raw audio format of the server holds.
    int64_t maximumStreamChannels() const override;
    bool outputGone(AudioOutputStream* stream) override;
    int32_t startCapture(uint32_t device, uint32_t channels, uint32_t sampleRate,
                         AudioCaptureProc proc, void* client, AudioCaptureStream*& stream) override;
    void stopCapture(AudioCaptureStream* stream) override;

private:
    // The current picture and the node `device` in it (status -ENODEV when
    // there is none).
    int32_t readNode(uint32_t device, PipeWireDirectorySnapshot& snapshot, const PipeWireNode*& node);

    PipeWireDirectory directory_;
};

} // namespace lumetra
