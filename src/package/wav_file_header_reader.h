#pragma once

#include "package/file_handle.h"
#include "package/wav_file_header_error.h"
#include "package/wav_parse_result.h"

#include <cstdint>
#include <string>

namespace lumetra {

// A WAV header together with the size of the file it came from.
struct WAVFileHeader {
    WAVParseResult result;
    std::uint64_t fileSize = 0;

    friend bool operator==(const WAVFileHeader&, const WAVFileHeader&) = default;
};

namespace WAVFileHeaderReader {

// One leading window per file is enough for the usual header layouts.
inline constexpr std::int64_t defaultWindowBytes = 1'048'576;

// Reads at most `windowBytes` leading bytes of the regular file at `path`
// (never through a final symbolic link, never blocking) and parses them.
// Throws WAVFileHeaderError: unreadable, empty, or parse(WAVParseError).
[[nodiscard]] WAVFileHeader read(const std::string& path, std::int64_t windowBytes);
// The same for a regular file already open; its path names it in errors.
[[nodiscard]] WAVFileHeader read(const FileHandle& handle, std::int64_t windowBytes);

} // namespace WAVFileHeaderReader

} // namespace lumetra
