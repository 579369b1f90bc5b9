/*
 * Answers the engine's audio platform calls from a scripted device list. A read or start that
 * concerns one device looks it up by id, returns the status scripted for that call when it is
 * non-zero, and otherwise fills the out-parameter and returns 0. Starting a stream appends a
 * record with the callback and its client, and hands the record's address back as the handle; a
 * test then drives the callback through `render` or `deliver`. Stopping only marks the record, so
 * a test can still inspect it afterwards.
 */
#include "support/fake_audio_platform.h"

namespace lumetra::testing {

// The fake's stream records are handed out as the platform's opaque stream
// handles; only this file ever turns them back.
namespace {

// The handle is the record's own address under another type, which is why the stop calls can
// compare handles to find a record.
AudioOutputStream* handleOf(FakeOutputStream* stream) {
    return reinterpret_cast<AudioOutputStream*>(stream);
}

AudioCaptureStream* handleOf(FakeCaptureStream* stream) {
    return reinterpret_cast<AudioCaptureStream*>(stream);
}

} // namespace

AudioStreamFormat floatFormat(uint32_t channels) {
    AudioStreamFormat format;
    format.linearPCM = true;
    format.isFloat = true;
    format.bitsPerChannel = 32;
    // Interleaved samples share one frame, so two channels take 4 * 2 = 8 bytes.
    format.bytesPerFrame = 4 * channels;
    format.channelsPerFrame = channels;
    return format;
}

// Runs the callback on the caller's thread. `stopped` is not consulted, so the client must still
// be alive whenever a test calls this.
void FakeOutputStream::render(const ShowTimeStamp* time, uint32_t expectedFrames,
                              ShowAudioBufferList* buffers) const {
    proc(client, time, expectedFrames, buffers);
}

void FakeCaptureStream::deliver(const ShowTimeStamp* time, const float* samples, uint32_t frames,
                                uint32_t channelCount) const {
    proc(client, time, samples, frames, channelCount);
}

// The reference points into `devices`, so adding another device may invalidate it; finish setting
// one up before adding the next.
FakeDevice& FakeAudioPlatform::addDevice(uint32_t id, std::string name) {
    FakeDevice device;
    device.id = id;
    device.name = std::move(name);
    // Built from the default channel counts. A test that changes `outputChannels` or
    // `inputChannels` afterwards must replace the formats too if they are to agree.
    device.outputFormats = {floatFormat(uint32_t(device.outputChannels))};
    device.inputFormats = {floatFormat(uint32_t(device.inputChannels))};
    devices.push_back(std::move(device));
    return devices.back();
}

// With duplicate ids the first device wins. The pointer holds only until `devices` changes.
FakeDevice* FakeAudioPlatform::find(uint32_t id) {
    for (FakeDevice& device : devices) {
        if (device.id == id) {
            return &device;
        }
    }
    return nullptr;
}

int32_t FakeAudioPlatform::deviceIDs(std::vector<uint32_t>& ids) {
    if (deviceIDsStatus != 0) {
        return deviceIDsStatus;
    }
    // Cleared only after the status check, so a scripted failure leaves the caller's list as it
    // was.
    ids.clear();
    for (const FakeDevice& device : devices) {
        ids.push_back(device.id);
    }
    return 0;
}

int32_t FakeAudioPlatform::defaultOutputDevice(uint32_t& id) {
    if (defaultOutputStatus != 0) {
        return defaultOutputStatus;
    }
    // Zero stays when no device is flagged; when several are, the first in list order is taken.
    id = 0;  // no default device
    for (const FakeDevice& device : devices) {
        if (device.isDefault) {
            id = device.id;
            break;
        }
    }
    return 0;
}

// An unknown id is reported ahead of a scripted failure, and `channels` is written only on
// success. The other reads of one device keep the same order.
int32_t FakeAudioPlatform::channelCount(uint32_t id, AudioScope scope, int64_t& channels) {
    FakeDevice* device = find(id);
    if (device == nullptr) {
        return statusBadDevice;
    }
    if (device->channelCountStatus != 0) {
        return device->channelCountStatus;
    }
    channels = scope == AudioScope::output ? device->outputChannels : device->inputChannels;
    return 0;
}

int32_t FakeAudioPlatform::streamFormats(uint32_t id, AudioScope scope, std::vector<AudioStreamFormat>& formats) {
    FakeDevice* device = find(id);
    if (device == nullptr) {
        return statusBadDevice;
    }
    if (device->streamFormatsStatus != 0) {
        return device->streamFormatsStatus;
    }
    formats = scope == AudioScope::output ? device->outputFormats : device->inputFormats;
    return 0;
}

int32_t FakeAudioPlatform::nominalRate(uint32_t id, double& rate) {
    FakeDevice* device = find(id);
    if (device == nullptr) {
        return statusBadDevice;
    }
    if (device->nominalRateStatus != 0) {
        return device->nominalRateStatus;
    }
    rate = device->nominalRate;
    return 0;
}

int32_t FakeAudioPlatform::name(uint32_t id, std::string& text) {
    FakeDevice* device = find(id);
    if (device == nullptr) {
        return statusBadDevice;
    }
    if (device->nameStatus != 0) {
        return device->nameStatus;
    }
    text = device->name;
    return 0;
}

int32_t FakeAudioPlatform::transport(uint32_t id, uint32_t& code) {
    FakeDevice* device = find(id);
    if (device == nullptr) {
        return statusBadDevice;
    }
    if (device->transportStatus != 0) {
        return device->transportStatus;
    }
    code = device->transport;
    return 0;
}

int32_t FakeAudioPlatform::runningSomewhere(uint32_t id, bool& running) {
    FakeDevice* device = find(id);
    if (device == nullptr) {
        return statusBadDevice;
    }
    if (device->runningStatus != 0) {
        return device->runningStatus;
    }
    running = device->runningSomewhere;
    return 0;
}

int32_t FakeAudioPlatform::startOutput(uint32_t id, uint32_t channels, uint32_t sampleRate, bool direct,
                                       AudioRenderProc proc, void* client, AudioOutputStream*& stream) {
    FakeDevice* device = find(id);
    if (device == nullptr) {
        return statusBadDevice;
    }
    if (device->startOutputStatus != 0) {
        return device->startOutputStatus;
    }
    auto record = std::make_unique<FakeOutputStream>();
    record->device = id;
    record->channels = channels;
    record->sampleRate = sampleRate;
    record->direct = direct;
    record->proc = proc;
    record->client = client;
    // Taken before the move empties `record`. The record itself stays where it is on the heap, so
    // the handle remains valid when `outputs_` grows.
    stream = handleOf(record.get());
    outputs_.push_back(std::move(record));
    return 0;
}

void FakeAudioPlatform::stopOutput(AudioOutputStream* stream) {
    for (const auto& record : outputs_) {
        // A stopped record no longer matches, so a second stop of the same stream falls through to
        // the stray count.
        if (handleOf(record.get()) == stream && !record->stopped) {
            record->stopped = true;
            return;
        }
    }
    ++strayStops_;
}

bool FakeAudioPlatform::outputGone(AudioOutputStream* stream) {
    // Dereferences the handle without searching for it, so it must come from this platform's
    // startOutput. A stopped stream still works, as its record is kept. The flag is atomic, so a
    // test may set it from another thread.
    return reinterpret_cast<FakeOutputStream*>(stream)->gone.load();
}

int32_t FakeAudioPlatform::startCapture(uint32_t id, uint32_t channels, uint32_t sampleRate,
                                        AudioCaptureProc proc, void* client, AudioCaptureStream*& stream) {
    FakeDevice* device = find(id);
    if (device == nullptr) {
        return statusBadDevice;
    }
    if (device->startCaptureStatus != 0) {
        return device->startCaptureStatus;
    }
    auto record = std::make_unique<FakeCaptureStream>();
    record->device = id;
    record->channels = channels;
    record->sampleRate = sampleRate;
    record->proc = proc;
    record->client = client;
    stream = handleOf(record.get());
    captures_.push_back(std::move(record));
    return 0;
}

void FakeAudioPlatform::stopCapture(AudioCaptureStream* stream) {
    for (const auto& record : captures_) {
        if (handleOf(record.get()) == stream && !record->stopped) {
            record->stopped = true;
            return;
        }
    }
    // Shared with stopOutput: the count does not tell which kind of stream was stopped astray.
    ++strayStops_;
}

} // namespace lumetra::testing
