/*
 * Maps sample formats to their width and WAV format code; encodeSample takes its byte count from
 * the width.
 */
#include "tools/showwriter/sample_format.h"

namespace lumetra::showwriter {

int bitsPerSample(SampleFormat format) {
    switch (format) {
    case SampleFormat::int16:
        return 16;
    case SampleFormat::int24:
        return 24;
    case SampleFormat::int32:
    case SampleFormat::float32:
        return 32;
    }
    // Reached only by a value outside the enumerators.
    return 0;
}

int audioFormatCode(SampleFormat format) {
    return format == SampleFormat::float32 ? 3 : 1;
}

} // namespace lumetra::showwriter
