#pragma once

#include "engine/platform/show_audio_types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lumetra {

// Four-character codes as the device list and reports use them.
constexpr uint32_t fourCharCode(const char (&code)[5]) {
    return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
           (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}

// The failure status of the engine's own refusals: 'nope'.
inline constexpr int32_t statusNope = int32_t(fourCharCode("nope"));
// An output was refused because the server takes fewer channels in one
// stream ('chan'), or runs the device at another rate than the show's and
// would resample ('rate').
inline constexpr int32_t statusChannelLimit = int32_t(fourCharCode("chan"));
inline constexpr int32_t statusRateRefused = int32_t(fourCharCode("rate"));

enum class AudioScope { output, input };

// One stream format as a device reports it.
struct AudioStreamFormat {
    bool linearPCM = false;
    bool isFloat = false;
    bool bigEndian = false;
    bool nonInterleaved = false;
    uint32_t bitsPerChannel = 0;
    uint32_t bytesPerFrame = 0;
    uint32_t channelsPerFrame = 0;
};

// Called on the device's real-time thread for every output buffer. Must not
// allocate, lock or make a system call.
using AudioRenderProc = void (*)(void* client, const ShowTimeStamp* time, uint32_t expectedFrames,
                                 ShowAudioBufferList* buffers);

// Called on the device's real-time thread for every captured buffer: `frames`
// frames of `channels` interleaved 32-bit floats, stamped with the host time
// of the first frame. Same real-time rules as the render proc.
using AudioCaptureProc = void (*)(void* client, const ShowTimeStamp* time, const float* samples,
                                  uint32_t frames, uint32_t channels);

class AudioOutputStream;
class AudioCaptureStream;

// The audio server as the engine sees it: a list of devices with their
// properties, output callbacks and capture callbacks. Every call returns a
// status: 0 for success, anything else is a failure code of the platform.
// The system's platform comes from the one backend the build links in
// (systemAudioPlatform() below); tests use a scripted fake.
class AudioPlatform {
public:
    virtual ~AudioPlatform() = default;

    virtual int32_t deviceIDs(std::vector<uint32_t>& ids) = 0;
    virtual int32_t defaultOutputDevice(uint32_t& id) = 0;
    // Channels of the device in the scope, summed over its streams.
    virtual int32_t channelCount(uint32_t device, AudioScope scope, int64_t& channels) = 0;
    virtual int32_t streamFormats(uint32_t device, AudioScope scope,
                                  std::vector<AudioStreamFormat>& formats) = 0;
    virtual int32_t nominalRate(uint32_t device, double& rate) = 0;
    virtual int32_t name(uint32_t device, std::string& name) = 0;
    virtual int32_t transport(uint32_t device, uint32_t& code) = 0;
    virtual int32_t runningSomewhere(uint32_t device, bool& running) = 0;

    // Starts calling `proc` for the device's output with `channels` channels
    // of 32-bit float at `sampleRate`. `direct` asks for the device's own
    // stream rather than a converting one where the platform tells them apart.
    virtual int32_t startOutput(uint32_t device, uint32_t channels, uint32_t sampleRate, bool direct,
                                AudioRenderProc proc, void* client, AudioOutputStream*& stream) = 0;
    // Stops callbacks (none runs after it returns) and frees the stream.
    virtual void stopOutput(AudioOutputStream* stream) = 0;
    // Frames the server skipped or delivered late for a running output
    // stream, apart from what the engine itself failed to render.
    virtual uint64_t serverDropoutFrames(const AudioOutputStream*) { return 0; }
    // The most channels one output stream may have.
    virtual int64_t maximumStreamChannels() const { return 256; }
    // True once the server has dropped the stream for good (its device went
    // away, or the server itself did): it will never call back again. Any
    // thread; a platform that cannot tell says false.
    virtual bool outputGone(AudioOutputStream*) { return false; }

    // Starts recording the device's input (or monitor) side: the first
    // `channels` channels at `sampleRate`.
    virtual int32_t startCapture(uint32_t device, uint32_t channels, uint32_t sampleRate,
                                 AudioCaptureProc proc, void* client,
                                 AudioCaptureStream*& stream) = 0;
    virtual void stopCapture(AudioCaptureStream* stream) = 0;

    // The platform the engine uses: the one installed by use(), else the
    // system's audio server.
    static AudioPlatform& current();
    // Replaces the platform for this process (tests); null restores the system one.
    static void use(AudioPlatform* platform);
};

// The audio server of this machine, connected on first use. Declared here
// and defined by the backend linked in, so the engine never names it.
AudioPlatform& systemAudioPlatform();

} // namespace lumetra
