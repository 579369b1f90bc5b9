#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace lumetra {

// Looks at the samples of a 32-bit float stem while its checksum is being
// computed, so that the look costs no read of its own: fed every block the
// checksum reads, in file order, it finds the stem's header in the first
// block and then watches the bytes of the data chunk go by. Any other file
// (integer stems, tempo files) is left alone after its first block.
class FloatSampleScan {
public:
    // For a file of `fileSize` bytes.
    explicit FloatSampleScan(std::uint64_t fileSize) : fileSize_(fileSize) {}

    // The next block of the file, which begins at file offset `offset`.
    void see(std::int64_t offset, std::span<const std::uint8_t> bytes);

    // A sample of the data is NaN or infinite: there is no sound it stands for.
    [[nodiscard]] bool foundNonFinite() const { return maximumMagnitudeBits_ >= nonFiniteBits; }
    // The largest sample magnitude of a float stem (1.0 is full scale), or
    // absent for a file that is not one or holds a sample that is not finite.
    [[nodiscard]] std::optional<float> peak() const;

private:
    // Bits of a float without its sign at and above which it is an infinity
    // or a NaN (the exponent bits all ones). Below it, the bits of two
    // magnitudes compare as the magnitudes do, so one integer maximum finds
    // both the peak and any sample that is not finite.
    static constexpr std::uint32_t nonFiniteBits = 0x7F80'0000;

    void scan(const std::uint8_t* bytes, std::size_t count);

    std::uint64_t fileSize_ = 0;
    bool headerSeen_ = false;
    bool floatStem_ = false;
    std::uint64_t dataBegin_ = 0;
    std::uint64_t dataEnd_ = 0;
    std::uint8_t split_[4] = {};      // the first bytes of a sample that a block boundary cut
    std::size_t splitBytes_ = 0;
    std::uint32_t maximumMagnitudeBits_ = 0;
};

} // namespace lumetra
