/*
 * Reads the leading bytes of a file and hands them to WAVChunkReader::parse along with the full
 * file size. The path overload opens the file and passes the handle to the other overload, which
 * does the sizing, reading and parsing. Failures to open, stat, read or parse are turned into
 * WAVFileHeaderError with the path attached.
 */
#include "package/wav_file_header_reader.h"

#include "base/show_error.h"
#include "package/guarded_file.h"
#include "package/wav_chunk_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

    // The window is known to be positive here, so the cast keeps its value. A 44-byte file gets a
    // 44-byte buffer even with the default window.
    const auto length =
        static_cast<std::size_t>(std::min(static_cast<std::uint64_t>(windowBytes), fileSize));
    std::vector<std::uint8_t> window(length, 0);
    const std::size_t got = readWindow(handle.fd(), window, path);
    // The file can shrink between fstat and the read, so a nonzero size may still give no bytes.
    if (got == 0) {
        throw WAVFileHeaderError::empty(path);
    }

    try {
        // Passing the file size lets the parser tell a short window from a cut-off file. With a
        // 1,048,576-byte window on a 10,000,000-byte file, a "data" chunk ending at 9,000,000 sets
        // walkIncomplete, not truncated.
        return WAVFileHeader{
            WAVChunkReader::parse(std::span<const std::uint8_t>(window.data(), got), fileSize),
            fileSize};
    } catch (const WAVParseError& error) {
        // This handler must precede the next one, because WAVParseError is itself a
        // std::exception.
        throw WAVFileHeaderError::parse(error, path);
    } catch (const std::exception&) {
        throw WAVFileHeaderError::unreadable(path);
    }
}

} // namespace lumetra::WAVFileHeaderReader
