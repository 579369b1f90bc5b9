#include "package/guarded_file.h"

#include "base/require.h"
#include "base/show_error.h"
#include "base/ui_text.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <stdexcept>

namespace lumetra {

namespace {

std::string nameOf(const std::filesystem::path& path) { return path.filename().string(); }

// One positional read, retried when a signal interrupts it; a failure is
// thrown as the file system's error.
std::size_t readAt(const FileHandle& handle, std::uint8_t* into, std::size_t count,
                   std::int64_t offset) {
    // A result of 0 means the end of the file, and fewer bytes than asked for is a normal result,
    // so callers must loop and advance by what they got.
    for (;;) {
        const ssize_t got = ::pread(handle.fd(), into, count, static_cast<off_t>(offset));
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            throw fileSystemError(errno, "讀取", "read", handle.path().string());
        }
    }
}

// The high half of each byte comes first, so 0x3f becomes "3f" and leading zeros are kept.
std::string lowercaseHex(const unsigned char* bytes, unsigned int count) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (unsigned int i = 0; i < count; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0f]);
    }
    return text;
}

// What a checksum's block visitor is shown at a time.
constexpr std::size_t visitPieceBytes = 64 * 1024;

// Lets a unique_ptr release the context on every way out, including the throws in the middle of a
// digest.
struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};

} // namespace

FileHandle openRegular(const std::filesystem::path& path) {
    const std::string name = nameOf(path);
    // O_NONBLOCK keeps the open from waiting on a pipe that has no writer; the type check below
    // then refuses the pipe.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    require(fd >= 0, [&] {
        return uiText("無法讀取「" + name + "」。", "Could not read \"" + name + "\".");
    });
    // The handle takes the descriptor before the checks, so a throw from require still closes it.
    // The type is asked of the descriptor, not the path, so it describes the very file that will
    // be read even if the name is replaced meanwhile.
    FileHandle handle(fd, path);
    struct stat status {};
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    require(regular, [&] {
        return uiText("來源「" + name + "」須為一般檔案。",
                      "The source \"" + name + "\" must be a regular file.");
    });
    return handle;
}

std::vector<std::uint8_t> boundedFile(const std::filesystem::path& path, std::int64_t maxBytes) {
    const FileHandle handle = openRegular(path);

    // One byte beyond the limit is enough to tell that the file is too large.
    const std::uint64_t limit = maxBytes < 0 ? 0 : static_cast<std::uint64_t>(maxBytes) + 1;
    struct stat status {};
    // The reported size only guides the reservation, and a failed fstat counts as 0. The loop goes
    // by what the reads return, so a file that grows or shrinks meanwhile does not upset it.
    const std::uint64_t expected =
        ::fstat(handle.fd(), &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;

    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(std::min(limit, expected + 1)));
    constexpr std::size_t step = 65'536;
    // With maxBytes 100,000 the limit is 100,001. A file of exactly 100,000 bytes, read in full
    // steps, gives 65,536, then 34,464, then 0, and passes; a longer one stops at 100,001 bytes
    // and is refused below.
    while (bytes.size() < limit) {
        const std::size_t before = bytes.size();
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(limit - before, step));
        bytes.resize(before + want);
        const std::size_t got =
            readAt(handle, bytes.data() + before, want, static_cast<std::int64_t>(before));
        // Drops the part a short read did not fill, so that size() is again both the content
        // length and the next offset.
        bytes.resize(before + got);
        if (got == 0) {
            break;
        }
    }

    // A negative maxBytes made the limit 0, so nothing was read and this check refuses even an
    // empty file.
    require(maxBytes >= 0 && bytes.size() <= static_cast<std::uint64_t>(maxBytes), [&] {
        const std::string name = nameOf(path);
        const std::string limitText = std::to_string(maxBytes);
        return uiText(name + "超出" + limitText + " bytes。",
                      name + " is larger than " + limitText + " bytes.");
    });
    return bytes;
}

std::string fingerprint(const std::filesystem::path& path) {
    // The temporary handle lives until the call returns, so the file stays open for the whole
    // digest and is closed right after.
    return fingerprint(openRegular(path));
}

std::string fingerprint(const std::filesystem::path& path, std::span<std::uint8_t> scratch) {
    return fingerprint(openRegular(path), scratch);
}

std::string fingerprint(const FileHandle& handle) { return fingerprint(handle, {}); }

std::string fingerprintOf(std::span<const std::uint8_t> bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 computation failed");
    }
    return lowercaseHex(digest, length);
}

std::string fingerprint(const FileHandle& handle, std::span<std::uint8_t> scratch) {
    return fingerprint(handle, scratch, {});
}

std::string fingerprint(const FileHandle& handle, std::span<std::uint8_t> scratch,
                        const ChecksumBlockVisitor& visit) {
    std::unique_ptr<std::uint8_t[]> ownBuffer;
    if (scratch.empty()) {
        ownBuffer = std::make_unique_for_overwrite<std::uint8_t[]>(checksumReadChunk);
        scratch = std::span<std::uint8_t>(ownBuffer.get(), checksumReadChunk);
    }
    const std::size_t block = std::min(scratch.size(), checksumReadChunk);

    // Package files are read once from start to end: let the kernel read
    // ahead aggressively. Only advice, so a failure changes nothing.
    (void)::posix_fadvise(handle.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);

    const std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is not available");
    }
    std::int64_t offset = 0;
    for (;;) {
        const std::size_t got = readAt(handle, scratch.data(), block, offset);
        if (got == 0) {
            break;
        }
        // A visitor sees each piece right after it was hashed, while it is
        // still in the second-level cache: its look costs no memory traffic.
        // The first block is shown whole: a file's header lies in it.
        const std::size_t piece = visit && offset > 0 ? visitPieceBytes : got;
        for (std::size_t at = 0; at < got; at += piece) {
            const std::size_t bytes = std::min(piece, got - at);
            if (EVP_DigestUpdate(context.get(), scratch.data() + at, bytes) != 1) {
                throw std::runtime_error("SHA-256 computation failed");
            }
            if (visit) {
                visit(offset + std::int64_t(at), std::span<const std::uint8_t>(scratch.data() + at, bytes));
            }
        }
        offset += static_cast<std::int64_t>(got);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
        throw std::runtime_error("SHA-256 computation failed");
    }
    return lowercaseHex(digest, length);
}

} // namespace lumetra
