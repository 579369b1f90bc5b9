/*
 * Answers device queries and starts or stops streams by looking nodes up in a directory of the
 * audio server. Queries by device id go through readNode, which takes a fresh snapshot and points
 * into it, so two calls may see different states of the server. Properties, formats and port
 * counts of the node found there then give the answer, with fallbacks where the server has told
 * less. Starting hands the node to a stream class and releases the resulting object to the caller
 * as an opaque handle, which must come back through the matching stop call to be destroyed.
 */
#include "engine/pipewire/pipewire_platform.h"

#include "engine/pipewire/pipewire_capture_stream.h"
#include "engine/pipewire/pipewire_output_stream.h"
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

int32_t PipeWirePlatform::deviceIDs(std::vector<uint32_t>& ids) {
    PipeWireDirectorySnapshot snapshot;
    if (const int32_t status = directory_.read(snapshot); status != 0) {
        return status;
    }
    // Cleared only after a successful read, so a failure leaves the caller's list as it was.
    ids.clear();
    for (const PipeWireNode& node : snapshot.nodes) {
        ids.push_back(node.serial);
    }
    return 0;
}

int32_t PipeWirePlatform::defaultOutputDevice(uint32_t& id) {
    PipeWireDirectorySnapshot snapshot;
    if (const int32_t status = directory_.read(snapshot); status != 0) {
        return status;
    }
    if (!snapshot.defaultSinkName) {
        return -ENOENT;
    }
    // The server names its default sink by node.name, while callers need the serial. The name can
    // be known while no listed node carries it; that also ends in -ENOENT, with `id` untouched.
    for (const PipeWireNode& node : snapshot.nodes) {
        if (node.prop("node.name") == *snapshot.defaultSinkName) {
            id = node.serial;
            return 0;
        }
    }
    return -ENOENT;
}

int32_t PipeWirePlatform::channelCount(uint32_t device, AudioScope scope, int64_t& channels) {
    PipeWireDirectorySnapshot snapshot;
    const PipeWireNode* node = nullptr;
    if (const int32_t status = readNode(device, snapshot, node); status != 0) {
        return status;
    }
    if (scope == AudioScope::input) {
        // What a recording can take: the capture ports of a duplex node or
        // the monitor ports of a sink.
        channels = node->outputPorts;
        return node->infoKnown ? 0 : -EIO;
    }
    // Falls from the most specific source to the least: format, declared property, port count. A
    // node running with 2 channels reports 2 even if audio.channels says 8; a format with 0
    // channels counts as unknown and falls through.
    const PipeWireAudioFormat* format = formatOf(*node);
    if (format != nullptr && format->channels > 0) {
        channels = format->channels;
    } else if (const double declared = propNumber(*node, "audio.channels"); declared > 0) {
        channels = int64_t(declared);
    } else if (node->infoKnown) {
        channels = node->inputPorts;
    } else {
        return -EIO;
    }
    return 0;
}

// What a stream can hand the device, not what the hardware takes: the
// server converts 32-bit float from a stream into the node's own format
// (S16, S24 or S32 on most interfaces), so every sink or duplex node with
// ports to play into accepts packed little-endian float.
int32_t PipeWirePlatform::streamFormats(uint32_t device, AudioScope scope,
                                        std::vector<AudioStreamFormat>& formats) {
    int64_t channels = 0;
    if (const int32_t status = channelCount(device, scope, channels); status != 0) {
        return status;
    }
    // channelCount worked on a snapshot of its own, so the node is looked up again for its ports
    // and class. If it went away in between, this lookup returns -ENODEV.
    PipeWireDirectorySnapshot snapshot;
    const PipeWireNode* node = nullptr;
    if (const int32_t status = readNode(device, snapshot, node); status != 0) {
        return status;
    }
    // A node that takes no streams yields status 0 with an empty list, not an error.
    formats.clear();
    const uint32_t ports = scope == AudioScope::output ? node->inputPorts : node->outputPorts;
    if (node->infoKnown && ports > 0 && channels > 0 && acceptsStreams(*node)) {
        AudioStreamFormat format;
        format.linearPCM = true;
        format.isFloat = true;
        format.bitsPerChannel = 32;
        format.channelsPerFrame = uint32_t(channels);
        // Bytes for one sample of all channels, packed: 2 channels give 8, 64 give 256.
        format.bytesPerFrame = 4 * uint32_t(channels);
        formats.push_back(format);
    }
    return 0;
}

int32_t PipeWirePlatform::nominalRate(uint32_t device, double& rate) {
    PipeWireDirectorySnapshot snapshot;
    const PipeWireNode* node = nullptr;
    if (const int32_t status = readNode(device, snapshot, node); status != 0) {
        return status;
    }
    // Same order of sources as in channelCount, but the last resort belongs to the server and not
    // to the node.
    const PipeWireAudioFormat* format = formatOf(*node);
    if (format != nullptr && format->rate > 0) {
        rate = format->rate;
    } else if (const double declared = propNumber(*node, "audio.rate"); declared > 0) {
        rate = declared;
    } else if (snapshot.defaultClockRate > 0) {
        rate = snapshot.defaultClockRate; // the graph's rate, which a node follows
    } else {
        return -EIO;
    }
    return 0;
}

int32_t PipeWirePlatform::name(uint32_t device, std::string& name) {
    PipeWireDirectorySnapshot snapshot;
    const PipeWireNode* node = nullptr;
    if (const int32_t status = readNode(device, snapshot, node); status != 0) {
        return status;
    }
    const std::string description = node->prop("node.description");
    if (description.empty()) {
        return -ENOENT;
    }
    name = description;
    return 0;
}

int32_t PipeWirePlatform::transport(uint32_t device, uint32_t& code) {
    PipeWireDirectorySnapshot snapshot;
    const PipeWireNode* node = nullptr;
    if (const int32_t status = readNode(device, snapshot, node); status != 0) {
        return status;
    }
    const auto transportCode = transportCodeOf(node->props);
    if (!transportCode) {
        return -ENOENT;
    }
    code = *transportCode;
    return 0;
}

int32_t PipeWirePlatform::runningSomewhere(uint32_t device, bool& running) {
    PipeWireDirectorySnapshot snapshot;
    const PipeWireNode* node = nullptr;
    if (const int32_t status = readNode(device, snapshot, node); status != 0) {
        return status;
    }
    // Until the node's info has arrived, `running` holds just its initial false, which would pass
    // for an idle device.
    if (!node->infoKnown) {
        return -EIO;
    }
    running = node->running;
    return 0;
}

int32_t PipeWirePlatform::startOutput(uint32_t device, uint32_t channels, uint32_t sampleRate,
                                      bool, AudioRenderProc proc, void* client,
                                      AudioOutputStream*& stream) {
    stream = nullptr;
    PipeWireDirectorySnapshot snapshot;
    const PipeWireNode* node = nullptr;
    if (const int32_t status = readNode(device, snapshot, node); status != 0) {
        return status;
    }
    std::unique_ptr<PipeWireOutputStream> output;
    // Blocks until the stream's first cycle reports the graph rate, or a timeout ends the wait.
    // `proc` can already be running on the real-time thread before this returns.
    int32_t status = PipeWireOutputStream::start(*node, channels, sampleRate, proc, client, output);
    // The graph runs at the show's rate; the device itself must too, or its
    // converter resamples between the two.
    if (status == 0 && readNode(device, snapshot, node) == 0 && node->currentFormat &&
        node->currentFormat->rate != 0 && node->currentFormat->rate != sampleRate) {
        // Reached when, say, stream and graph run at 48000 but the node's current format says
        // 44100. Destroying the stream here ends its callbacks before the caller sees the failure.
        // If the second lookup fails or the node shows no current format or rate, the started
        // stream is kept.
        output.reset();
        status = statusRateRefused;
    }
    if (status == 0) {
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
