/*
 * Translates between PipeWire's format pods and plain structs. One direction walks a Format object
 * property by property, takes the default wherever a choice is offered, and then describes the
 * result as a PCM layout through lookups on the sample format. The other direction builds the pod
 * with which a stream asks for 32-bit float samples. The functions share no state.
 */
#include "engine/pipewire_audio_format.h"

#include <spa/param/audio/format-utils.h>
#include <spa/param/audio/raw.h>
#include <spa/pod/builder.h>
#include <spa/pod/iter.h>

namespace lumetra {
namespace {

// The value of a property, or of its default when the property is a choice.
const spa_pod* defaultValue(const spa_pod* value) {
    uint32_t count = 0;
    uint32_t choice = 0;
    // A plain value comes back as itself with a count of 1; for a choice, the first entry is the
    // default. A rate offered as 48000 within 44100 to 192000 therefore reads as 48000.
    const spa_pod* first = spa_pod_get_values(value, &count, &choice);
    return count > 0 ? first : nullptr;
}

// Media types and sample formats are ids while rate and channels are ints, so both are tried. A
// missing value, another type, or a zero or negative int gives 0, which callers see as unknown.
uint32_t idOrInt(const spa_pod* value) {
    if (value == nullptr) {
        return 0;
    }
    uint32_t id = 0;
    if (spa_pod_get_id(value, &id) == 0) {
        return id;
    }
    int32_t number = 0;
    if (spa_pod_get_int(value, &number) == 0 && number > 0) {
        return uint32_t(number);
    }
    return 0;
}

bool isFloat32(uint32_t sampleFormat) {
    return sampleFormat == SPA_AUDIO_FORMAT_F32_LE || sampleFormat == SPA_AUDIO_FORMAT_F32_BE ||
           sampleFormat == SPA_AUDIO_FORMAT_F32P;
}

// Bits of a sample and bytes of the word it is stored in.
struct SampleLayout {
    uint32_t bits = 0;
    uint32_t bytes = 0;
};

// Bits and bytes differ for 24-bit samples kept in 32-bit words: {24, 4} against the packed {24,
// 3}. A format not listed gives zeros, which streamFormatOf() reports as not linear PCM.
SampleLayout layoutOf(uint32_t sampleFormat) {
    switch (sampleFormat) {
    case SPA_AUDIO_FORMAT_U8: case SPA_AUDIO_FORMAT_S8: case SPA_AUDIO_FORMAT_U8P:
        return {8, 1};
    case SPA_AUDIO_FORMAT_S16_LE: case SPA_AUDIO_FORMAT_S16_BE: case SPA_AUDIO_FORMAT_S16P:
        return {16, 2};
    case SPA_AUDIO_FORMAT_S24_LE: case SPA_AUDIO_FORMAT_S24_BE: case SPA_AUDIO_FORMAT_S24P:
        return {24, 3};
    case SPA_AUDIO_FORMAT_S24_32_LE: case SPA_AUDIO_FORMAT_S24_32_BE: case SPA_AUDIO_FORMAT_S24_32P:
        return {24, 4};
    case SPA_AUDIO_FORMAT_S32_LE: case SPA_AUDIO_FORMAT_S32_BE: case SPA_AUDIO_FORMAT_S32P:
    case SPA_AUDIO_FORMAT_F32_LE: case SPA_AUDIO_FORMAT_F32_BE: case SPA_AUDIO_FORMAT_F32P:
        return {32, 4};
    case SPA_AUDIO_FORMAT_F64_LE: case SPA_AUDIO_FORMAT_F64_BE: case SPA_AUDIO_FORMAT_F64P:
        return {64, 8};
    default:
        return {};
    }
}

bool isFloat(uint32_t sampleFormat) {
    return isFloat32(sampleFormat) || sampleFormat == SPA_AUDIO_FORMAT_F64_LE ||
           sampleFormat == SPA_AUDIO_FORMAT_F64_BE || sampleFormat == SPA_AUDIO_FORMAT_F64P;
}

bool isBigEndian(uint32_t sampleFormat) {
    switch (sampleFormat) {
    case SPA_AUDIO_FORMAT_S16_BE: case SPA_AUDIO_FORMAT_S24_BE: case SPA_AUDIO_FORMAT_S24_32_BE:
    case SPA_AUDIO_FORMAT_S32_BE: case SPA_AUDIO_FORMAT_F32_BE: case SPA_AUDIO_FORMAT_F64_BE:
        return true;
    default:
        return false;
    }
}

} // namespace

std::optional<PipeWireAudioFormat> readAudioFormat(const spa_pod* param) {
    if (param == nullptr || !spa_pod_is_object_type(param, SPA_TYPE_OBJECT_Format)) {
        return std::nullopt;
    }
    const auto* object = reinterpret_cast<const spa_pod_object*>(param);
    PipeWireAudioFormat format;
    uint32_t mediaType = 0;
    uint32_t mediaSubtype = 0;
    const spa_pod_prop* prop = nullptr;
    // Properties may come in any order, so the media type is judged only after the loop. Fields
    // the object does not mention keep their initial values.
    SPA_POD_OBJECT_FOREACH(object, prop) {
        const spa_pod* value = defaultValue(&prop->value);
        switch (prop->key) {
        case SPA_FORMAT_mediaType: mediaType = idOrInt(value); break;
        case SPA_FORMAT_mediaSubtype: mediaSubtype = idOrInt(value); break;
        case SPA_FORMAT_AUDIO_format: format.sampleFormat = idOrInt(value); break;
        case SPA_FORMAT_AUDIO_rate: format.rate = idOrInt(value); break;
        case SPA_FORMAT_AUDIO_channels: format.channels = idOrInt(value); break;
        case SPA_FORMAT_AUDIO_position: {
            uint32_t count = 0;
            // Read from the property itself rather than through defaultValue(), because the
            // positions form an array. A value that is not an array gives null and leaves the
            // positions as they were.
            const auto* ids = static_cast<const uint32_t*>(
                spa_pod_get_array(&prop->value, &count));
            if (ids != nullptr) {
                format.positions.assign(ids, ids + count);
            }
            break;
        }
        default: break;
        }
    }
    if (mediaType != SPA_MEDIA_TYPE_audio || mediaSubtype != SPA_MEDIA_SUBTYPE_raw) {
        return std::nullopt;
    }
    return format;
}

// Example: S24_32_LE with 2 channels gives 24 bits per channel and 4 * 2 = 8 bytes per frame; the
// planar S24_32P gives 4 bytes per frame whatever the channel count.
AudioStreamFormat streamFormatOf(const PipeWireAudioFormat& format) {
    const SampleLayout layout = layoutOf(format.sampleFormat);
    const bool planar = SPA_AUDIO_FORMAT_IS_PLANAR(format.sampleFormat);
    AudioStreamFormat result;
    result.linearPCM = layout.bits != 0;
    result.isFloat = isFloat(format.sampleFormat);
    result.bigEndian = isBigEndian(format.sampleFormat);
    result.nonInterleaved = planar;
    result.bitsPerChannel = layout.bits;
    result.channelsPerFrame = format.channels;
    // A planar stream holds one channel per buffer, so a frame of it is one word.
    result.bytesPerFrame = planar ? layout.bytes : layout.bytes * format.channels;
    return result;
}

// The returned pod lies in the builder's buffer, so that buffer must outlive every use of the pod.
const spa_pod* buildFloatFormat(spa_pod_builder& builder, uint32_t rate, uint32_t channels,
                                const std::vector<uint32_t>& positions) {
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32_LE;
    info.rate = rate;
    info.channels = channels;
    for (uint32_t c = 0; c < channels && c < SPA_AUDIO_MAX_CHANNELS; ++c) {
        // Channels beyond the known positions get the auxiliary position of their own index: with
        // two positions and four channels, channels 2 and 3 become AUX2 and AUX3.
        info.position[c] = c < positions.size() ? positions[c] : SPA_AUDIO_CHANNEL_START_Aux + c;
    }
    return spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info);
}

} // namespace lumetra
