/*
 * Builds a complete WAV file in memory, then hands it to the file writer. The spec is checked
 * first, and everything ahead of the samples is collected in a header. Only then is the total size
 * known, so the RIFF size is patched in afterwards. Samples are encoded straight into a buffer of
 * the final size, with the spec's signal or testSignal supplying one value per frame and channel.
 */
#include "tools/showwriter/wav_writer.h"

#include "base/require.h"
#include "base/ui_text.h"
#include "tools/showwriter/byte_order.h"
#include "tools/showwriter/file_output.h"
#include "tools/showwriter/riff_chunks.h"
#include "tools/showwriter/sample_encoding.h"

#include <limits>

namespace lumetra::showwriter {

namespace {

void checkWav(const WavSpec& wav) {
    require(wav.channels >= 1 && wav.channels <= 0xFFFF,
            uiText("WAV的聲道數必須在1到65535之間。", "A WAV needs 1 to 65535 channels."));
    require(wav.sampleRate >= 1 && wav.sampleRate <= std::numeric_limits<uint32_t>::max(),
            uiText("WAV的取樣率超出範圍。", "The WAV sample rate is out of range."));
    // wavBytes casts the count to an unsigned type, where a negative value would become a huge
    // size.
    require(wav.frames >= 0, uiText("WAV的幀數不可為負。", "A WAV cannot have a negative frame count."));
    for (const std::string& id : wav.extraChunks) {
        require(id.size() == 4, [&] {
            return uiText("區塊代號「" + id + "」不是4個位元組。", "The chunk ID \"" + id + "\" is not 4 bytes long.");
        });
    }
}

std::vector<uint8_t> formatBody(const WavSpec& wav) {
    const int bits = bitsPerSample(wav.format);
    // Bytes in one frame: stereo at 24 bits gives 6, and so a byte rate of 288000 at 48000 Hz.
    const uint32_t blockAlign = static_cast<uint32_t>(wav.channels * bits / 8);
    std::vector<uint8_t> body;
    appendUInt16LE(body, static_cast<uint16_t>(audioFormatCode(wav.format)));
    appendUInt16LE(body, static_cast<uint16_t>(wav.channels));
    appendUInt32LE(body, static_cast<uint32_t>(wav.sampleRate));
    appendUInt32LE(body, static_cast<uint32_t>(wav.sampleRate) * blockAlign);
    appendUInt16LE(body, static_cast<uint16_t>(blockAlign));
    appendUInt16LE(body, static_cast<uint16_t>(bits));
    return body;
}

} // namespace

std::vector<uint8_t> wavBytes(const WavSpec& wav) {
    checkWav(wav);
    const int sampleBytes = bitsPerSample(wav.format) / 8;
    const uint64_t dataBytes = static_cast<uint64_t>(wav.frames) * wav.channels * sampleBytes;

    std::vector<uint8_t> header;
    appendText(header, "RIFF");
    appendUInt32LE(header, 0); // RIFF size, filled in below
    appendText(header, "WAVE");
    appendChunk(header, "fmt ", formatBody(wav));
    if (wav.bextTimeReference) {
        appendChunk(header, "bext", bextBody(*wav.bextTimeReference));
    }
    for (const std::string& id : wav.extraChunks) {
        appendChunk(header, id, fillerChunkBody(id));
    }
    appendText(header, "data");
    // This narrowing to 32 bits relies on the size check below, which runs before any sample is
    // encoded.
    appendUInt32LE(header, static_cast<uint32_t>(dataBytes));

    // RIFF pads a chunk to an even length without counting the pad in the chunk's own size: one
    // mono 24-bit frame with no optional chunks gives 3 data bytes, one pad byte, a 48-byte file
    // and a RIFF size of 40.
    const uint64_t fileBytes = header.size() + dataBytes + dataBytes % 2;
    require(fileBytes - 8 <= std::numeric_limits<uint32_t>::max(),
            uiText("WAV檔超過4 GiB的上限。", "The WAV file would exceed the 4 GiB limit."));
    const uint32_t riffSize = static_cast<uint32_t>(fileBytes - 8);
    for (int i = 0; i < 4; ++i) {
        header[4 + i] = static_cast<uint8_t>(riffSize >> (8 * i));
    }

    // Zero-filled, so the pad byte needs no write of its own.
    std::vector<uint8_t> bytes(fileBytes, 0);
    std::copy(header.begin(), header.end(), bytes.begin());
    uint8_t* out = bytes.data() + header.size();
    // The conditional yields a temporary, which the reference keeps alive until the function
    // returns.
    const Signal& signal = wav.signal ? wav.signal : Signal(testSignal);
    for (int64_t frame = 0; frame < wav.frames; ++frame) {
        for (int channel = 0; channel < wav.channels; ++channel) {
            encodeSample(signal(frame, channel), wav.format, out);
            out += sampleBytes;
        }
    }
    return bytes;
}

void writeWav(const std::filesystem::path& path, const WavSpec& wav) {
    writeFileBytes(path, wavBytes(wav));
}

} // namespace lumetra::showwriter
