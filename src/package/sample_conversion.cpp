#include "package/sample_conversion.h"

namespace lumetra {

std::optional<SampleEncoding> sampleEncoding(const WAVFormat& format) {
    if (format.audioFormat == 3 && format.bitsPerSample == 32) {
        return SampleEncoding::float32;
    }
    if (format.audioFormat == 1) {
        switch (format.bitsPerSample) {
        case 16: return SampleEncoding::int16;
        case 24: return SampleEncoding::int24;
        case 32: return SampleEncoding::int32;
        default: break;
        }
    }
    return std::nullopt;
}

} // namespace lumetra
