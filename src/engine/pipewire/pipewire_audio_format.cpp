#include "engine/pipewire/pipewire_audio_format.h"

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
    // For a choice, SPA puts the default first among the values; a plain value comes back as
    // itself with a count of 1.
    const spa_pod* first = spa_pod_get_values(value, &count, &choice);
    return count > 0 ? first : nullptr;
}

// Accepts either pod type, so one helper serves enum and number fields. A missing, mistyped or
// negative value becomes 0, which stands for absent.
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
            // Positions are an array rather than a single value, so they bypass defaultValue. The
            // ids are copied, and the result does not depend on the pod's lifetime.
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
    // Tested after the loop, so the order of the properties does not matter.
    if (mediaType != SPA_MEDIA_TYPE_audio || mediaSubtype != SPA_MEDIA_SUBTYPE_raw) {
        return std::nullopt;
    }
    return format;
}

const spa_pod* buildFloatFormat(spa_pod_builder& builder, uint32_t rate, uint32_t channels,
                                const std::vector<uint32_t>& positions) {
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32_LE;
    info.rate = rate;
    info.channels = channels;
    for (uint32_t c = 0; c < channels && c < SPA_AUDIO_MAX_CHANNELS; ++c) {
        info.position[c] = c < positions.size() ? positions[c] : SPA_AUDIO_CHANNEL_START_Aux + c;
    }
    return spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info);
}

} // namespace lumetra
