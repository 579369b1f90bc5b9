#include "package/wav_file_header_reader.h"

#include "base/show_error.h"
#include "package/guarded_file.h"
#include "package/wav_chunk_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <span>
#include <vector>

namespace lumetra::WAVFileHeaderReader {

namespace {

// Fills `window` from offset 0 with positional reads; stops early at the end
// of the file. Returns the number of bytes read, or throws unreadable.
std::size_t readWindow(int fd, std::span<std::uint8_t> window, const std::string& path) {
    std::size_t filled = 0;
    while (filled < window.size()) {
        // pread may return fewer bytes than asked, so each pass resumes at `filled`. It leaves the
        // descriptor's own file position unchanged.
        const ssize_t got = ::pread(fd, window.data() + filled, window.size() - filled,
                                    static_cast<off_t>(filled));
        if (got < 0) {
            // A signal interrupted the call before any byte arrived; the same range is asked for
            // again.
            if (errno == EINTR) {
                continue;
            }
            throw WAVFileHeaderError::unreadable(path);
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    return filled;
}

// The most chunk headers read beyond the window. A stem has a handful; a
// file with more is not walked to its end and counts as cut short.
constexpr int tailChunkLimit = 4096;

// Goes on with the walk beyond the window, reading only the 8-byte chunk
// headers, so that a "fmt " or "data" chunk placed after a long data chunk
// is still counted. Chunk bodies are never read. A header that runs past the
// end of the file ends the walk, as the walk inside the window would.
void countTailChunks(int fd, std::uint64_t fileSize, WAVParseResult& result, const std::string& path) {
    std::uint64_t position = *result.nextChunkOffset;
    for (int chunks = 0; position + 8 <= fileSize; ++chunks) {
        if (chunks == tailChunkLimit) {
            result.truncated = true;
            return;
        }
        std::array<std::uint8_t, 8> header{};
        std::size_t got = 0;
        while (got < header.size()) {
            const ssize_t n = ::pread(fd, header.data() + got, header.size() - got, off_t(position + got));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                throw WAVFileHeaderError::unreadable(path);
            }
            if (n == 0) {
                return;  // the file became shorter meanwhile; its checksum tells
            }
            got += std::size_t(n);
        }
        const std::string identifier = WAVChunkReader::readASCII(header, 0);
        const std::uint64_t size = WAVChunkReader::readUInt32LE(header, 4);
        if (identifier == "fmt ") {
            ++result.formatChunkCount;
        } else if (identifier == "data") {
            ++result.dataChunkCount;
        }
        position += 8 + size + size % 2;
    }
}

} // namespace

WAVFileHeader read(const std::string& path, std::int64_t windowBytes) {
    if (windowBytes <= 0) {
        throw WAVFileHeaderError::unreadable(path);
    }
    // The guarded open already refuses links, blocking files and anything
    // but a regular file; here every such refusal is simply "unreadable".
    std::optional<FileHandle> handle;
    try {
        handle.emplace(openRegular(path));
    } catch (const ShowError&) {
        throw WAVFileHeaderError::unreadable(path);
    }
    return read(*handle, windowBytes);
}

WAVFileHeader read(const FileHandle& handle, std::int64_t windowBytes) {
    const std::string path = handle.path().string();
    if (windowBytes <= 0) {
        throw WAVFileHeaderError::unreadable(path);
    }
    struct stat status {};
    if (::fstat(handle.fd(), &status) != 0) {
        throw WAVFileHeaderError::unreadable(path);
    }
    const auto fileSize = static_cast<std::uint64_t>(status.st_size);
    if (fileSize == 0) {
        throw WAVFileHeaderError::empty(path);
    }

    const auto length =
        static_cast<std::size_t>(std::min(static_cast<std::uint64_t>(windowBytes), fileSize));
    std::vector<std::uint8_t> window(length, 0);
    const std::size_t got = readWindow(handle.fd(), window, path);
    if (got == 0) {
        throw WAVFileHeaderError::empty(path);
    }

    WAVFileHeader header;
    header.fileSize = fileSize;
    try {
        header.result = WAVChunkReader::parse(std::span<const std::uint8_t>(window.data(), got), fileSize);
    } catch (const WAVParseError& error) {
        throw WAVFileHeaderError::parse(error, path);
    } catch (const std::exception&) {
        throw WAVFileHeaderError::unreadable(path);
    }
    if (header.result.walkIncomplete && header.result.nextChunkOffset) {
        countTailChunks(handle.fd(), fileSize, header.result, path);
    }
    return header;
}

} // namespace lumetra::WAVFileHeaderReader
