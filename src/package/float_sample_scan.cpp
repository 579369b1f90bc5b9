#include "package/float_sample_scan.h"

#include "package/sample_conversion.h"
#include "package/stem_format_check.h"
#include "package/wav_chunk_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace lumetra {

void FloatSampleScan::see(std::int64_t offset, std::span<const std::uint8_t> bytes) {
    if (!headerSeen_) {
        headerSeen_ = true;
        // The first block is as large as the window package loading reads
        // the header from, so a header it accepts is found here too.
        try {
            const WAVParseResult header = WAVChunkReader::parse(bytes, fileSize_);
            // A header with a second "fmt " or "data" chunk is refused at
            // loading whatever its samples hold.
            if (header.dataOffset && stemHasNoSecondFormatOrData(header) &&
                sampleEncoding(header) == SampleEncoding::float32) {
                floatStem_ = true;
                dataBegin_ = *header.dataOffset;
                dataEnd_ = dataBegin_ + header.dataSize;
            }
        } catch (const std::exception&) {
            // Not a WAV file: nothing to look at.
        }
    }
    if (!floatStem_ || offset < 0) {
        return;
    }
    const std::uint64_t blockBegin = std::uint64_t(offset);
    const std::uint64_t begin = std::max(blockBegin, dataBegin_);
    const std::uint64_t end = std::min(blockBegin + bytes.size(), dataEnd_);
    if (begin >= end) {
        return;
    }
    const std::uint8_t* at = bytes.data() + (begin - blockBegin);
    std::size_t count = std::size_t(end - begin);
    if (splitBytes_ > 0) {
        const std::size_t missing = std::min(sizeof split_ - splitBytes_, count);
        std::memcpy(split_ + splitBytes_, at, missing);
        splitBytes_ += missing;
        at += missing;
        count -= missing;
        if (splitBytes_ < sizeof split_) {
            return;
        }
        scan(split_, sizeof split_);
        splitBytes_ = 0;
    }
    const std::size_t whole = count / 4 * 4;
    scan(at, whole);
    splitBytes_ = count - whole;
    std::memcpy(split_, at + whole, splitBytes_);
}

void FloatSampleScan::scan(const std::uint8_t* bytes, std::size_t count) {
    // Magnitude bits below 2^31 compare the same as signed or unsigned
    // integers; signed ones give the compiler a vector maximum on every
    // x86-64 processor.
    std::int32_t most = std::int32_t(maximumMagnitudeBits_);
    for (std::size_t i = 0; i < count; i += 4) {
        std::uint32_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        most = std::max(most, std::int32_t(word & 0x7FFF'FFFF));
    }
    maximumMagnitudeBits_ = std::uint32_t(most);
}

std::optional<float> FloatSampleScan::peak() const {
    if (!floatStem_ || foundNonFinite()) {
        return std::nullopt;
    }
    return std::bit_cast<float>(maximumMagnitudeBits_);
}

} // namespace lumetra
