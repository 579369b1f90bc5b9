#include "package/wav_header.h"

#include "package/scratch_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <limits>
#include <ostream>
#include <variant>

namespace lumetra {

// Readable failure output for whole results.
static void PrintTo(const WAVParseResult& r, std::ostream* out) {
    *out << "{format ";
    if (r.format) {
        *out << r.format->audioFormat << "/" << r.format->channels << "ch/" << r.format->sampleRate
             << "Hz/align " << r.format->blockAlign << "/" << r.format->bitsPerSample << "bit";
    } else {
        *out << "-";
    }
    *out << ", dataSize " << r.dataSize << ", sampleCount "
         << (r.sampleCount ? std::to_string(*r.sampleCount) : "-") << ", aligned "
         << r.dataIsAligned << ", bext "
         << (r.bext ? std::to_string(r.bext->timeReference) : "-") << ", others [";
    for (const auto& id : r.otherChunkIDs) {
        *out << "'" << id << "'";
    }
    *out << "], truncated " << r.truncated << ", walkIncomplete " << r.walkIncomplete
         << ", formType '" << r.formType << "', dataOffset "
         << (r.dataOffset ? std::to_string(*r.dataOffset) : "-") << ", fmt chunks " << r.formatChunkCount
         << ", data chunks " << r.dataChunkCount << ", next chunk "
         << (r.nextChunkOffset ? std::to_string(*r.nextChunkOffset) : "-") << "}";
}

namespace {

using package_test::interfaceLanguages;
using package_test::InterfaceLanguage;
using package_test::Localised;
using package_test::ScratchFolder;
using Bytes = std::vector<std::uint8_t>;

// Builds RIFF bytes chunk by chunk; sizes are written as given so a test can
// make a chunk claim more than it holds.
class WAVBytes {
public:
    // Writes the 12 bytes that precede the first chunk, so chunk offsets in the tests start
    // counting at 12. Both tags can be replaced to build files that must be rejected.
    explicit WAVBytes(std::string_view riff = "RIFF", std::string_view form = "WAVE") {
        text(riff);
        u32(0); // the RIFF size plays no part
        text(form);
    }
    // Appends a complete chunk. The size field holds the body length without the pad byte, as RIFF
    // requires: a 5-byte body is written with size 5 but takes 8 + 5 + 1 = 14 bytes. Passing pad =
    // false leaves an odd body as the last byte, for a file that ends too early.
    WAVBytes& chunk(std::string_view id, const Bytes& body, bool pad = true) {
        header(id, static_cast<std::uint32_t>(body.size()));
        bytes_.insert(bytes_.end(), body.begin(), body.end());
        if (pad && body.size() % 2 == 1) {
            bytes_.push_back(0);
        }
        // Returning the builder itself allows chaining, but on a temporary the reference is valid
        // just until the end of the full expression, so callers copy or move the result out.
        return *this;
    }
    // Writes an identifier and a claimed size with no body and no check, so the claim can exceed
    // what follows. The identifier must be four characters long, or every later offset shifts.
    WAVBytes& header(std::string_view id, std::uint32_t size) {
        text(id);
        u32(size);
        return *this;
    }
    // Adds bytes with neither header nor padding: sample data after a bare header, malformed
    // identifiers, or stray trailing bytes.
    WAVBytes& raw(const Bytes& bytes) {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    [[nodiscard]] const Bytes& bytes() const { return bytes_; }
    // Cuts the built bytes to a leading window. The count must not exceed the bytes present, since
    // the end iterator is not checked.
    [[nodiscard]] Bytes first(std::size_t count) const {
        return Bytes(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(count));
    }
    [[nodiscard]] std::uint64_t size() const { return bytes_.size(); }

private:
    void text(std::string_view value) { bytes_.insert(bytes_.end(), value.begin(), value.end()); }
    // RIFF sizes are little-endian, so the lowest byte goes first: 600 is 0x258 and is written as
    // 58 02 00 00.
    void u32(std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    }
    Bytes bytes_;
};

// Overwrites bytes in place, lowest first, and never grows the buffer; the caller must have sized
// it to at least at + count.
void putLE(Bytes& bytes, std::size_t at, std::uint64_t value, int count) {
    for (int i = 0; i < count; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Lays out the six fields in their on-disk order, which fills exactly 16 bytes. A larger size
// leaves zeros at the end, as with the 18-byte form, and a smaller one drops the fields that no
// longer fit whole.
Bytes fmtBody(const WAVFormat& format, std::size_t size = 16) {
    Bytes body(size, 0);
    const std::pair<std::uint64_t, int> fields[] = {
        {format.audioFormat, 2}, {format.channels, 2},   {format.sampleRate, 4},
        {format.byteRate, 4},    {format.blockAlign, 2}, {format.bitsPerSample, 2}};
    std::size_t at = 0;
    for (const auto& [value, count] : fields) {
        // With size 14, bitsPerSample would occupy bytes 14 and 15, so it is left out and the
        // first five fields are still real values. That makes the short chunk wrong in length
        // alone.
        if (at + static_cast<std::size_t>(count) <= size) {
            putLE(body, at, value, count);
        }
        at += static_cast<std::size_t>(count);
    }
    return body;
}

// The time reference is a 64-bit value at offset 338 and so ends at byte 346. A body of 345 bytes
// is one short of holding it and stays all zeros; 602 bytes is the fixed part of the chunk.
Bytes bextBody(std::uint64_t timeReference, std::size_t size = 602) {
    Bytes body(size, 0);
    if (size >= 346) {
        putLE(body, 338, timeReference, 8);
    }
    return body;
}

// The fields agree with one another: 2 channels of 24 bits make a 6-byte frame, and 48,000 frames
// a second make 288,000 bytes. For the float format below, 4 bytes times 44,100 is 176,400. Sample
// counts in the cases are data size divided by these frame sizes.
constexpr WAVFormat stereo24{1, 2, 48'000, 288'000, 6, 24};
constexpr WAVFormat monoFloat{3, 1, 44'100, 176'400, 4, 32};

// Starts from a default result with formType "WAVE", the state after the 12-byte RIFF header and
// no chunks. Each case sets just the fields that differ, so a field it does not mention is still
// compared, against its default.
WAVParseResult walked(const std::function<void(WAVParseResult&)>& adjust = {}) {
    WAVParseResult result;
    result.formType = "WAVE";
    // Calling an empty std::function throws, and walked() without an argument passes one.
    if (adjust) {
        adjust(result);
    }
    return result;
}

// The same with the "fmt " and "data" chunks the walk met.
WAVParseResult walked(std::uint32_t formatChunks, std::uint32_t dataChunks,
                      const std::function<void(WAVParseResult&)>& adjust = {}) {
    return walked([&](WAVParseResult& r) {
        r.formatChunkCount = formatChunks;
        r.dataChunkCount = dataChunks;
        if (adjust) {
            adjust(r);
        }
    });
}

// The canonical 44-byte header: "fmt " of 16 bytes, then "data" of 600.
WAVBytes canonical(std::uint32_t dataSize = 600) {
    // The chain yields an lvalue reference to a temporary, so std::move lets the return value take
    // over its buffer before the temporary is destroyed. The bytes stop after the data header;
    // callers append samples with raw() when they need them.
    return std::move(WAVBytes().chunk("fmt ", fmtBody(stereo24)).header("data", dataSize));
}

// ---- WAVChunkReader::parse ----

struct ParseCase {
    const char* name;
    // The bytes handed to the parser, which may be just the start of a longer file.
    Bytes data;
    // The size of the whole file. Without a value, data is itself the whole file, so running out
    // of bytes means truncation rather than a short window.
    std::optional<std::uint64_t> totalByteCount;
    std::variant<WAVParseResult, WAVParseError> expected;
};

TEST(WAVChunkReaderParse, ReadsHeadersAndFlagsCutOffWalks) {
    const Bytes samples600(600, 0x11);
    const Bytes samples601(601, 0x11);
    const ParseCase cases[] = {
        {"11 bytes", WAVBytes().first(11), std::nullopt, WAVParseError::tooShort()},
        {"RIFF header only", WAVBytes().bytes(), std::nullopt, walked()},
        {"big-endian RIFX", WAVBytes("RIFX").bytes(), std::nullopt, WAVParseError::notRIFF()},
        {"64-bit RF64", WAVBytes("RF64").bytes(), std::nullopt, WAVParseError::notRIFF()},
        {"lower-case riff", WAVBytes("riff").bytes(), std::nullopt, WAVParseError::notRIFF()},
        {"form type AVI", WAVBytes("RIFF", "AVI ").bytes(), std::nullopt, WAVParseError::notWAVE()},
        {"lower-case wave", WAVBytes("RIFF", "wave").bytes(), std::nullopt,
         WAVParseError::notWAVE()},
        {"canonical header wholly inside the window", canonical().raw(samples600).bytes(),
         std::nullopt, walked(1, 1, [](WAVParseResult& r) {
             r.format = stereo24;
             r.dataSize = 600;
             r.sampleCount = 100;
             r.dataIsAligned = true;
             r.dataOffset = 44;
         })},
        {"odd data size followed by its pad byte",
         WAVBytes().chunk("fmt ", fmtBody(stereo24)).chunk("data", samples601).bytes(),
         std::nullopt, walked(1, 1, [](WAVParseResult& r) {
             r.format = stereo24;
             r.dataSize = 601;
             r.dataOffset = 44;
         })},
        {"odd data size and the file ends before the pad byte",
         WAVBytes().chunk("fmt ", fmtBody(stereo24)).chunk("data", samples601, false).bytes(),
         std::nullopt, walked(1, 1, [](WAVParseResult& r) {
             r.format = stereo24;
             r.dataSize = 601;
             r.dataOffset = 44;
             r.truncated = true;
         })},
        {"data chunk claims more than the file holds", canonical(1000).raw(samples600).bytes(),
         std::nullopt, walked(1, 0, [](WAVParseResult& r) {
             r.format = stereo24;
             r.truncated = true;
         })},
        {"data chunk claims more than a larger file holds", canonical(1000).raw(samples600).bytes(),
         44 + 999, walked(1, 0, [](WAVParseResult& r) {
             r.format = stereo24;
             r.truncated = true;
         })},
        {"short fmt chunk clears an earlier one",
         WAVBytes()
             .chunk("fmt ", fmtBody(stereo24))
             .chunk("fmt ", fmtBody(stereo24, 14))
             .chunk("data", samples600)
             .bytes(),
         std::nullopt, walked(2, 1, [](WAVParseResult& r) {
             r.dataSize = 600;
             r.dataOffset = 66;
         })},
        {"later fmt chunk replaces an earlier one",
         WAVBytes()
             .chunk("fmt ", fmtBody(stereo24))
             .chunk("fmt ", fmtBody(monoFloat, 18))
             .chunk("data", samples600)
             .bytes(),
         std::nullopt, walked(2, 1, [](WAVParseResult& r) {
             r.format = monoFloat;
             r.dataSize = 600;
             r.sampleCount = 150;
             r.dataIsAligned = true;
             r.dataOffset = 70;
         })},
        {"second data chunk replaces the first and its sample count",
         WAVBytes()
             .chunk("fmt ", fmtBody(stereo24))
             .chunk("data", samples600)
             .chunk("fmt ", fmtBody(stereo24, 14))
             .chunk("data", Bytes(0))
             .bytes(),
         std::nullopt, walked(2, 2, [](WAVParseResult& r) {
             r.dataSize = 0;
             r.dataOffset = 44 + 600 + 22 + 8;
         })},
        {"bext chunk carries the time reference",
         WAVBytes().chunk("bext", bextBody(0x0102030405060708)).bytes(), std::nullopt,
         walked([](WAVParseResult& r) { r.bext = BWFExtension{0x0102030405060708}; })},
        {"bext chunk of 345 bytes clears an earlier one",
         WAVBytes().chunk("bext", bextBody(7)).chunk("bext", bextBody(9, 345)).bytes(),
         std::nullopt, walked()},
        {"fmt chunk after the data chunk gives no sample count",
         WAVBytes().chunk("data", samples600).chunk("fmt ", fmtBody(stereo24)).bytes(),
         std::nullopt, walked(1, 1, [](WAVParseResult& r) {
             r.format = stereo24;
             r.dataSize = 600;
             r.dataOffset = 20;
         })},
        {"unknown chunks in file order with repeats",
         WAVBytes()
             .chunk("LIST", Bytes(5, 0))
             .chunk("JUNK", Bytes(4, 0))
             .chunk("fact", Bytes(4, 0))
             .chunk("JUNK", Bytes(0))
             .chunk("fmt ", fmtBody(stereo24))
             .chunk("data", samples600)
             .bytes(),
         std::nullopt, walked(1, 1, [](WAVParseResult& r) {
             r.format = stereo24;
             r.dataSize = 600;
             r.sampleCount = 100;
             r.dataIsAligned = true;
             r.otherChunkIDs = {"LIST", "JUNK", "fact", "JUNK"};
             r.dataOffset = 44 + 14 + 12 + 12 + 8;
         })},
        {"identifier with bytes that are not UTF-8",
         WAVBytes().raw({0xFF, 'a', 0xE2, 0x82, 0, 0, 0, 0}).bytes(), std::nullopt,
         walked([](WAVParseResult& r) { r.otherChunkIDs = {"\uFFFDa\uFFFD"}; })},
        {"file ends exactly after its last chunk and pad byte",
         WAVBytes().chunk("fmt ", fmtBody(stereo24)).chunk("LIST", Bytes(3, 0)).bytes(),
         std::nullopt, walked(1, 0, [](WAVParseResult& r) {
             r.format = stereo24;
             r.otherChunkIDs = {"LIST"};
         })},
        {"stray bytes after the last chunk",
         WAVBytes().chunk("fmt ", fmtBody(stereo24)).raw({'J', 'U', 'N', 'K', 0}).bytes(),
         std::nullopt, walked(1, 0, [](WAVParseResult& r) {
             r.format = stereo24;
             r.truncated = true;
         })},
        {"window ends where the next chunk begins",
         WAVBytes().chunk("fmt ", fmtBody(stereo24)).bytes(), 36 + 8 + 600,
         walked(1, 0, [](WAVParseResult& r) {
             r.nextChunkOffset = 36;
             r.format = stereo24;
             r.walkIncomplete = true;
         })},
        {"usual layout in a file longer than the window", canonical().bytes(), 44 + 600,
         walked(1, 1, [](WAVParseResult& r) {
             r.nextChunkOffset = 44 + 600;
             r.format = stereo24;
             r.dataSize = 600;
             r.sampleCount = 100;
             r.dataIsAligned = true;
             r.dataOffset = 44;
             r.walkIncomplete = true;
         })},
        {"fmt chunk cut by the window end is ignored", canonical().first(30), 44 + 600,
         walked(1, 0, [](WAVParseResult& r) {
             r.walkIncomplete = true;
             r.nextChunkOffset = 36;
         })},
        {"bext chunk cut by the window end is ignored",
         WAVBytes().chunk("bext", bextBody(5)).first(400), 12 + 8 + 602,
         walked(0, 0, [](WAVParseResult& r) {
             r.walkIncomplete = true;
             r.nextChunkOffset = 12 + 8 + 602;
         })},
        {"largest chunk size in a file of its own", WAVBytes().header("JUNK", 0xFFFFFFFF).bytes(),
         std::nullopt, walked([](WAVParseResult& r) { r.truncated = true; })},
        {"largest chunk size in a huge file", WAVBytes().header("JUNK", 0xFFFFFFFF).bytes(),
         std::uint64_t{1} << 40, walked(0, 0, [](WAVParseResult& r) {
             r.nextChunkOffset = 20 + 0xFFFFFFFFULL + 1;
             r.otherChunkIDs = {"JUNK"};
             r.walkIncomplete = true;
         })},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        if (const auto* expected = std::get_if<WAVParseResult>(&testCase.expected)) {
            EXPECT_EQ(WAVChunkReader::parse(testCase.data, testCase.totalByteCount), *expected);
            continue;
        }
        const auto& expectedError = std::get<WAVParseError>(testCase.expected);
        try {
            (void)WAVChunkReader::parse(testCase.data, testCase.totalByteCount);
            ADD_FAILURE() << "no error thrown";
        } catch (const WAVParseError& error) {
            EXPECT_TRUE(error == expectedError) << error.what();
        }
    }
}

// Both readers need four whole bytes at the offset. In eight bytes of data, offset 4 is the last
// that works and 5 would need a ninth byte. The extreme offsets catch a bounds check that adds 4
// to the offset before comparing, which would overflow at the maximum.
TEST(WAVChunkReaderFields, OutOfRangeOffsetsGiveEmptyTextAndZero) {
    const Bytes data{'R', 'I', 'F', 'F', 0x10, 0x20, 0x30, 0x40};
    struct FieldCase {
        std::int64_t offset;
        std::string text;
        std::uint32_t value;
    };
    // "RIFF" read as a little-endian number is 0x46464952, with 'R' (0x52) as the lowest byte.
    const FieldCase cases[] = {
        {-1, "", 0},
        {0, "RIFF", 0x46464952},
        {4, "\x10\x20\x30\x40", 0x40302010},
        {5, "", 0},
        {8, "", 0},
        {std::numeric_limits<std::int64_t>::max(), "", 0},
        {std::numeric_limits<std::int64_t>::min(), "", 0},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.offset);
        EXPECT_EQ(WAVChunkReader::readASCII(data, testCase.offset), testCase.text);
        EXPECT_EQ(WAVChunkReader::readUInt32LE(data, testCase.offset), testCase.value);
    }
}

// ---- errors ----

TEST(WAVErrors, EqualByKindAndPayloadOnly) {
    // The chunk name is part of the comparison, so the same kind with another name is a different
    // error.
    EXPECT_TRUE(WAVParseError::truncatedChunk("data") == WAVParseError::truncatedChunk("data"));
    EXPECT_FALSE(WAVParseError::truncatedChunk("data") == WAVParseError::truncatedChunk("fmt "));
    EXPECT_FALSE(WAVParseError::notRIFF() == WAVParseError::notWAVE());
    // File errors compare the wrapped parse error but not the path. The read cases further down
    // rely on this when they use a placeholder path.
    EXPECT_TRUE(WAVFileHeaderError::parse(WAVParseError::notRIFF(), "/a/one.wav") ==
                WAVFileHeaderError::parse(WAVParseError::notRIFF(), "/b/two.wav"));
    EXPECT_FALSE(WAVFileHeaderError::parse(WAVParseError::notRIFF(), "x.wav") ==
                 WAVFileHeaderError::parse(WAVParseError::tooShort(), "x.wav"));
    EXPECT_FALSE(WAVFileHeaderError::unreadable("x.wav") == WAVFileHeaderError::empty("x.wav"));
}

TEST(WAVErrors, DescriptionsNameTheFileAndTheFaultInTheInterfaceLanguage) {
    const std::string path = "/show/song1/鼓組.wav";
    // Spells out the whole sentence for one kind of error in both languages. It holds the file
    // name without its folders, and that name is non-ASCII to check that its UTF-8 bytes come
    // through intact.
    const Localised notRIFF{"無法讀取WAV檔頭「鼓組.wav」：不是RIFF檔案。",
                            "Could not read the WAV header of \"鼓組.wav\": it is not a RIFF file."};
    for (const char* language : interfaceLanguages) {
        SCOPED_TRACE(language);
        // Must be in place before the errors below are created and their text is read, because the
        // wording depends on the language in force.
        InterfaceLanguage scope(language);
        EXPECT_EQ(WAVFileHeaderError::parse(WAVParseError::notRIFF(), path).what(),
                  notRIFF.in(language));
        // Every kind reads differently and names the file.
        const std::string descriptions[] = {
            WAVFileHeaderError::parse(WAVParseError::tooShort(), path).what(),
            WAVFileHeaderError::parse(WAVParseError::notWAVE(), path).what(),
            WAVFileHeaderError::parse(WAVParseError::truncatedChunk("data"), path).what(),
            WAVFileHeaderError::unreadable(path).what(),
            WAVFileHeaderError::empty(path).what(),
            notRIFF.in(language),
        };
        // Compares each pair once by starting j after i: six descriptions make 15 pairs. Two kinds
        // sharing a sentence would leave the user unable to tell them apart.
        for (std::size_t i = 0; i < std::size(descriptions); ++i) {
            EXPECT_NE(descriptions[i].find("鼓組.wav"), std::string::npos) << descriptions[i];
            for (std::size_t j = i + 1; j < std::size(descriptions); ++j) {
                EXPECT_NE(descriptions[i], descriptions[j]);
            }
        }
    }
}

// ---- WAVFileHeaderReader::read ----

// The chunks of `wav` as stored, without its RIFF header: to append to a file.
std::string storedChunks(const WAVBytes& wav) {
    const Bytes& bytes = wav.bytes();
    return std::string(bytes.begin() + 12, bytes.end());
}

struct ReadCase {
    const char* name;
    // Creates the file when the case runs, because each case has its own folder that does not
    // exist yet while the table is built. It returns the path to read.
    std::function<std::filesystem::path(ScratchFolder&)> make;
    std::int64_t windowBytes;
    std::variant<WAVFileHeader, WAVFileHeaderError> expected;
};

TEST(WAVFileHeaderReaderRead, ReadsTheLeadingWindowOfRegularFilesOnly) {
    const std::int64_t window = WAVFileHeaderReader::defaultWindowBytes;
    const WAVBytes canonicalFile = canonical().raw(Bytes(600, 0x22));
    const WAVParseResult canonicalResult = walked(1, 1, [](WAVParseResult& r) {
        r.format = stereo24;
        r.dataSize = 600;
        r.sampleCount = 100;
        r.dataIsAligned = true;
        r.dataOffset = 44;
    });
    // A 100 MB stem: "fmt ", "bext", then "data" running to the end of the file.
    constexpr std::uint64_t largeDataOffset = 36 + 610 + 8;
    constexpr std::uint64_t largeSize = largeDataOffset + 6 * 16'666'000;
    const WAVBytes largeHead = WAVBytes()
                                   .chunk("fmt ", fmtBody(stereo24))
                                   .chunk("bext", bextBody(172'800'000))
                                   .header("data", static_cast<std::uint32_t>(
                                                       largeSize - largeDataOffset));
    const std::string anyPath = "x.wav";

    const ReadCase cases[] = {
        {"canonical file",
         [&](ScratchFolder& f) { return f.file("drums.wav", canonicalFile.bytes()); }, window,
         WAVFileHeader{canonicalResult, 644}},
        {"100 MB file read through a 1 MiB window",
         [&](ScratchFolder& f) { return f.sparseFile("long.wav", largeHead.bytes(), largeSize); },
         window, WAVFileHeader{walked(1, 1, [&](WAVParseResult& r) {
                                   r.format = stereo24;
                                   r.bext = BWFExtension{172'800'000};
                                   r.dataOffset = largeDataOffset;
                                   r.dataSize = largeSize - largeDataOffset;
                                   r.sampleCount = 16'666'000;
                                   r.dataIsAligned = true;
                                   r.walkIncomplete = true;
                                   r.nextChunkOffset = largeSize;
                               }),
                               largeSize}},
        {"a second fmt after 100 MB of data, beyond the window",
         [&](ScratchFolder& f) {
             const auto path = f.sparseFile("long.wav", largeHead.bytes(), largeSize);
             std::ofstream(path, std::ios::binary | std::ios::app)
                 << storedChunks(WAVBytes().chunk("fmt ", fmtBody(monoFloat)));
             return path;
         },
         window, WAVFileHeader{walked(2, 1, [&](WAVParseResult& r) {
                                   r.format = stereo24;
                                   r.bext = BWFExtension{172'800'000};
                                   r.dataOffset = largeDataOffset;
                                   r.dataSize = largeSize - largeDataOffset;
                                   r.sampleCount = 16'666'000;
                                   r.dataIsAligned = true;
                                   r.walkIncomplete = true;
                                   r.nextChunkOffset = largeSize;
                               }),
                               largeSize + 24}},
        {"a second data chunk after 100 MB of data, beyond the window",
         [&](ScratchFolder& f) {
             const auto path = f.sparseFile("long.wav", largeHead.bytes(), largeSize);
             std::ofstream(path, std::ios::binary | std::ios::app)
                 << storedChunks(WAVBytes().chunk("JUNK", Bytes(3, 0)).chunk("data", Bytes(6, 1)));
             return path;
         },
         window, WAVFileHeader{walked(1, 2, [&](WAVParseResult& r) {
                                   r.format = stereo24;
                                   r.bext = BWFExtension{172'800'000};
                                   r.dataOffset = largeDataOffset;
                                   r.dataSize = largeSize - largeDataOffset;
                                   r.sampleCount = 16'666'000;
                                   r.dataIsAligned = true;
                                   r.walkIncomplete = true;
                                   r.nextChunkOffset = largeSize;
                               }),
                               largeSize + 12 + 14}},
        {"window ends where the next chunk begins",
         [&](ScratchFolder& f) { return f.file("drums.wav", canonicalFile.bytes()); }, 36,
         WAVFileHeader{walked(1, 1, [](WAVParseResult& r) {
                           r.format = stereo24;
                           r.walkIncomplete = true;
                           r.nextChunkOffset = 36;
                       }),
                       644}},
        {"11-byte file", [](ScratchFolder& f) { return f.file("short.wav", WAVBytes().first(11)); },
         window, WAVFileHeaderError::parse(WAVParseError::tooShort(), anyPath)},
        {"not a RIFF file with a non-ASCII name",
         [](ScratchFolder& f) { return f.file("鼓組.wav", WAVBytes("RIFX").bytes()); }, window,
         WAVFileHeaderError::parse(WAVParseError::notRIFF(), anyPath)},
        {"empty file", [](ScratchFolder& f) { return f.file("empty.wav", ""); }, window,
         WAVFileHeaderError::empty(anyPath)},
        {"symbolic link to a valid WAV file",
         [&](ScratchFolder& f) {
             return f.link("link.wav", f.file("drums.wav", canonicalFile.bytes()));
         },
         window, WAVFileHeaderError::unreadable(anyPath)},
        {"directory", [](ScratchFolder& f) { return f.folder("song1.wav"); }, window,
         WAVFileHeaderError::unreadable(anyPath)},
        {"named pipe without a writer", [](ScratchFolder& f) { return f.pipe("cue.wav"); }, window,
         WAVFileHeaderError::unreadable(anyPath)},
        {"missing file", [](ScratchFolder& f) { return f.root() / "missing.wav"; }, window,
         WAVFileHeaderError::unreadable(anyPath)},
        {"zero window", [&](ScratchFolder& f) { return f.file("drums.wav", canonicalFile.bytes()); },
         0, WAVFileHeaderError::unreadable(anyPath)},
        {"negative window",
         [&](ScratchFolder& f) { return f.file("drums.wav", canonicalFile.bytes()); }, -1,
         WAVFileHeaderError::unreadable(anyPath)},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ScratchFolder folder;
        const std::string path = testCase.make(folder).string();
        if (const auto* expected = std::get_if<WAVFileHeader>(&testCase.expected)) {
            const WAVFileHeader header = WAVFileHeaderReader::read(path, testCase.windowBytes);
            EXPECT_EQ(header.result, expected->result);
            EXPECT_EQ(header.fileSize, expected->fileSize);
            continue;
        }
        const auto& expectedError = std::get<WAVFileHeaderError>(testCase.expected);
        try {
            (void)WAVFileHeaderReader::read(path, testCase.windowBytes);
            ADD_FAILURE() << "no error thrown";
        } catch (const WAVFileHeaderError& error) {
            EXPECT_TRUE(error == expectedError) << error.what();
            EXPECT_EQ(error.path(), path);
        }
    }
}

} // namespace
} // namespace lumetra
