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

FakeDevice& FakeAudioPlatform::addDevice(uint32_t id, std::string name) {
    FakeDevice device;
    device.id = id;
    device.name = std::move(name);
    device.channels = 2;
    device.inputChannels = 2;
    device.rate = 48000.0;
    device.transport = AudioTransport::usb;
    device.takesStreams = true;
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

int32_t FakeAudioPlatform::outputs(std::vector<AudioOutput>& list) {
    ++listings_;
    list.clear();
    if (outputsStatus != 0) {
        return outputsStatus;
    }
    list.assign(devices.begin(), devices.end());  // what the server would say of each
    return 0;
}

AudioStatus FakeAudioPlatform::startOutput(uint32_t id, uint32_t channels, uint32_t sampleRate, bool direct,
                                           OutputCycle cycle, AudioRenderProc proc, void* client, AudioOutputStream*& stream) {
    FakeDevice* device = find(id);
    if (device == nullptr) {
        return AudioStatus::failed(statusBadDevice);
    }
    if (!device->startOutputStatus.ok()) {
        return device->startOutputStatus;
    }
    auto record = std::make_unique<FakeOutputStream>();
    record->device = id;
    record->channels = channels;
    record->sampleRate = sampleRate;
    record->direct = direct;
    record->cycle = cycle;
    record->proc = proc;
    record->client = client;
    stream = handleOf(record.get());
    outputs_.push_back(std::move(record));
    return {};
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
