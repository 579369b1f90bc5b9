#pragma once

#include "engine/platform/audio_status.h"
#include "engine/platform/output_cycle.h"
#include "engine/platform/show_audio_types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lumetra {

// How a device is attached. Virtual and aggregate devices are no hardware
// of their own; `unknown` when the server does not say.
enum class AudioTransport : uint8_t { unknown, builtIn, usb, pci, hdmi, bluetooth, fireWire, virtualDevice, aggregate };

// One device that streams can play into, as the server describes it at one
// moment. A detail the server does not give is left at its zero value.
struct AudioOutput {
    uint32_t id = 0;
    std::string name;           // empty when the server gives none
    int64_t channels = 0;       // what a stream plays into; 0 when not known
    int64_t inputChannels = 0;  // what a recording of it can take (capture or monitor side)
    double rate = 0;            // the rate it runs at; 0 when not known
    AudioTransport transport = AudioTransport::unknown;
    // It has ports a stream can play into (the server converts the
    // player's 32-bit float into whatever the device itself takes).
    bool takesStreams = false;
    bool running = false;       // some client plays into it or records it
    bool isDefault = false;     // the server's default output

    bool operator==(const AudioOutput&) const = default;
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

// The audio server as the engine sees it: the devices it offers, output
// callbacks and capture callbacks. Failures are negative errno values.
// The executable makes the system's platform from the backend it links and
// installs it (use()); tests install a scripted fake. Nothing below the
// executable names the backend.
class AudioPlatform {
public:
    virtual ~AudioPlatform() = default;

    // Every device a stream can play into, in the order the server lists
    // them, from one look at the server. 0, or a negative errno value when
    // the server cannot be asked (`outputs` is then empty).
    [[nodiscard]] virtual int32_t outputs(std::vector<AudioOutput>& outputs) = 0;

    // Starts calling `proc` for the device's output with `channels` channels
    // of 32-bit float at `sampleRate`. `direct` asks for the device's own
    // stream rather than a converting one where the platform tells them apart;
    // `cycle` the length of cycle the stream asks for.
    virtual AudioStatus startOutput(uint32_t device, uint32_t channels, uint32_t sampleRate, bool direct,
                                    OutputCycle cycle, AudioRenderProc proc, void* client,
                                    AudioOutputStream*& stream) = 0;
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
    // `channels` channels at `sampleRate`. 0, or a negative errno value.
    virtual int32_t startCapture(uint32_t device, uint32_t channels, uint32_t sampleRate,
                                 AudioCaptureProc proc, void* client,
                                 AudioCaptureStream*& stream) = 0;
    virtual void stopCapture(AudioCaptureStream* stream) = 0;

    // The platform the engine uses: the one installed by use(). Without
    // one, every call fails (no devices, -ENODEV).
    static AudioPlatform& current();
    // Installs the platform for this process, before any stream opens; null
    // removes it. Returns the one installed before.
    static AudioPlatform* use(AudioPlatform* platform);
};

} // namespace lumetra
