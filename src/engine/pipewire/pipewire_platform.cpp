#include "engine/pipewire/pipewire_platform.h"

#include "engine/pipewire/pipewire_capture_stream.h"
#include "engine/pipewire/pipewire_cycle.h"
#include "engine/pipewire/pipewire_output_stream.h"
#include "engine/pipewire/system_audio_platform.h"
#include "engine/pipewire/pipewire_transport.h"

#include <spa/param/audio/raw.h>

#include <cerrno>

namespace lumetra {
namespace {

// The format a node runs at, else the one it offers first.
const PipeWireAudioFormat* formatOf(const PipeWireNode& node) {
    // The result points into `node`, so it is valid only while the snapshot holding that node is
    // alive and unchanged.
    if (node.currentFormat) {
        return &*node.currentFormat;
    }
    return node.enumFormat ? &*node.enumFormat : nullptr;
}

// Sinks and duplex nodes take what streams play into them.
bool acceptsStreams(const PipeWireNode& node) {
    const std::string mediaClass = node.prop("media.class");
    return mediaClass == "Audio/Sink" || mediaClass == "Audio/Duplex";
}

// Returns 0 for a property that is missing, not positive or not a number to its last character, so
// callers test for > 0: "48000" gives 48000, "48000 Hz" gives 0.
double propNumber(const PipeWireNode& node, const char* key) {
    const std::string text = node.prop(key);
    if (text.empty()) {
        return 0;
    }
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    return end != nullptr && *end == '\0' && value > 0 ? value : 0;
}

} // namespace

// The node's details as a stream sees them, each from the best source the
// server gives: the format the node runs at (else the one it offers first),
// the properties it was made with, the ports it has, the graph's rate.
AudioOutput audioOutputOf(const PipeWireNode& node, const PipeWireDirectorySnapshot& snapshot) {
    AudioOutput output;
    output.id = node.serial;
    output.name = node.prop("node.description");
    const PipeWireAudioFormat* format = formatOf(node);
    if (format != nullptr && format->channels > 0) {
        output.channels = format->channels;
    } else if (const double declared = propNumber(node, "audio.channels"); declared > 0) {
        output.channels = int64_t(declared);
    } else if (node.infoKnown) {
        output.channels = node.inputPorts;
    }
    // What a recording can take: the capture ports of a duplex node or the
    // monitor ports of a sink.
    output.inputChannels = node.infoKnown ? node.outputPorts : 0;
    if (format != nullptr && format->rate > 0) {
        output.rate = format->rate;
    } else if (const double declared = propNumber(node, "audio.rate"); declared > 0) {
        output.rate = declared;
    } else {
        output.rate = snapshot.defaultClockRate; // the graph's rate, which a node follows
    }
    output.transport = transportOf(node.props);
    // The server converts 32-bit float from a stream into the node's own
    // format (S16, S24 or S32 on most interfaces): every sink or duplex node
    // with ports to play into takes the player's streams.
    output.takesStreams = node.infoKnown && node.inputPorts > 0 && output.channels > 0 && acceptsStreams(node);
    output.running = node.infoKnown && node.running;
    output.isDefault = snapshot.defaultSinkName && node.prop("node.name") == *snapshot.defaultSinkName;
    return output;
}

// On success `node` points into `snapshot.nodes`. The caller must keep the snapshot alive while
// using it, and reading into the same snapshot again makes the old pointer invalid.
int32_t PipeWirePlatform::readNode(uint32_t device, PipeWireDirectorySnapshot& snapshot,
                                   const PipeWireNode*& node) {
    node = nullptr;
    if (const int32_t status = directory_.read(snapshot); status != 0) {
        return status;
    }
    node = snapshot.find(device);
    return node != nullptr ? 0 : -ENODEV;
}

int32_t PipeWirePlatform::outputs(std::vector<AudioOutput>& outputs) {
    outputs.clear();
    PipeWireDirectorySnapshot snapshot;
    if (const int32_t status = directory_.read(snapshot); status != 0) {
        return status;
    }
    bool defaultFound = false;
    for (const PipeWireNode& node : snapshot.nodes) {
        AudioOutput output = audioOutputOf(node, snapshot);
        // The first node of the default sink's name is the default.
        output.isDefault = output.isDefault && !defaultFound;
        defaultFound = defaultFound || output.isDefault;
        outputs.push_back(std::move(output));
    }
    return 0;
}

AudioStatus PipeWirePlatform::startOutput(uint32_t device, uint32_t channels, uint32_t sampleRate,
                                          bool, OutputCycle cycle, AudioRenderProc proc, void* client,
                                          AudioOutputStream*& stream) {
    stream = nullptr;
    PipeWireDirectorySnapshot snapshot;
    const PipeWireNode* node = nullptr;
    if (const int32_t error = readNode(device, snapshot, node); error != 0) {
        return AudioStatus::failed(error);
    }
    std::unique_ptr<PipeWireOutputStream> output;
    AudioStatus status = PipeWireOutputStream::start(*node, channels, sampleRate,
                                                     cycle == OutputCycle::quick ? quickCycleFrames : requestedCycleFrames,
                                                     proc, client, output);
    // The graph runs at the show's rate; the device itself must too, or its
    // converter resamples between the two.
    if (status.ok() && readNode(device, snapshot, node) == 0 && node->currentFormat &&
        node->currentFormat->rate != 0 && node->currentFormat->rate != sampleRate) {
        output.reset();
        status = AudioRefusal::rate;
    }
    if (status.ok()) {
        // The engine holds the stream as an opaque handle.
        stream = reinterpret_cast<AudioOutputStream*>(output.release());
    }
    return status;
}

void PipeWirePlatform::stopOutput(AudioOutputStream* stream) {
    // Takes back the ownership that startOutput released; the cast must name the same type. After
    // the delete no callback runs, so the caller may then free `client`. A null handle does
    // nothing.
    delete reinterpret_cast<PipeWireOutputStream*>(stream);
}

uint64_t PipeWirePlatform::serverDropoutFrames(const AudioOutputStream* stream) {
    return stream == nullptr ? 0 : reinterpret_cast<const PipeWireOutputStream*>(stream)->serverDropoutFrames();
}

int64_t PipeWirePlatform::maximumStreamChannels() const { return SPA_AUDIO_MAX_CHANNELS; }

bool PipeWirePlatform::outputGone(AudioOutputStream* stream) {
    // Needs a live handle from startOutput; null is not accepted here, unlike in
    // serverDropoutFrames.
    return reinterpret_cast<PipeWireOutputStream*>(stream)->gone();
}

int32_t PipeWirePlatform::startCapture(uint32_t device, uint32_t channels, uint32_t sampleRate,
                                       AudioCaptureProc proc, void* client,
                                       AudioCaptureStream*& stream) {
    stream = nullptr;
    PipeWireDirectorySnapshot snapshot;
    const PipeWireNode* node = nullptr;
    if (const int32_t status = readNode(device, snapshot, node); status != 0) {
        return status;
    }
    std::unique_ptr<PipeWireCaptureStream> capture;
    // The status is passed on as it stands, with no second look at the node's rate as in
    // startOutput.
    const int32_t status =
        PipeWireCaptureStream::start(*node, channels, sampleRate, proc, client, capture);
    if (status == 0) {
        stream = reinterpret_cast<AudioCaptureStream*>(capture.release());
    }
    return status;
}

void PipeWirePlatform::stopCapture(AudioCaptureStream* stream) {
    // Counterpart of startCapture's release: the handle must come from there and is invalid
    // afterwards.
    delete reinterpret_cast<PipeWireCaptureStream*>(stream);
}

// The system's audio platform that AudioPlatform declares: this machine's
// PipeWire server.
AudioPlatform& systemAudioPlatform() {
    // Built on the first call, with the language guarding against concurrent first calls, and
    // shared by all callers until the process exits, so they use one directory connection.
    static PipeWirePlatform platform;
    return platform;
}

} // namespace lumetra
