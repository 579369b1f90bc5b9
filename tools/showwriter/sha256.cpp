/*
 * Computes SHA-256 digests through OpenSSL, either in one call for bytes in memory or piece by
 * piece for a file, so a file's size doesn't affect memory use. Both ways end in the same
 * hexadecimal conversion.
 */
#include "tools/showwriter/sha256.h"

#include "base/require.h"
#include "base/show_error.h"

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

namespace lumetra::showwriter {

namespace {

std::string lowercaseHex(const unsigned char* digest, unsigned int length) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, so the byte 0xA5 becomes "a5".
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 0x0F];
    }
    return text;
}

// These OpenSSL calls return 1 on success.
void requireDigest(int status) {
    require(status == 1, "OpenSSL SHA-256 failed.");
}

} // namespace

std::string sha256Hex(std::span<const uint8_t> bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // OpenSSL sets `length` to the digest's real size, 32 bytes here; the array is sized for the
    // largest digest it supports.
    requireDigest(EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr));
    return lowercaseHex(digest.data(), length);
}

std::string sha256OfFile(const std::filesystem::path& path) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) {
        throw fileSystemError(errno, "讀取", "read", path.string());
    }
    const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // A context that couldn't be allocated counts as status 0 and fails the same check.
    requireDigest(context ? EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) : 0);
    // Stems are tens of megabytes: hash them in pieces.
    std::vector<uint8_t> buffer(1 << 20);
    size_t count = 0;
    while ((count = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0) {
        requireDigest(EVP_DigestUpdate(context.get(), buffer.data(), count));
    }
    // A count of 0 means either end of file or a read error. Without this test, a partly read file
    // would get a plausible but wrong digest.
    if (std::ferror(file.get())) {
        throw fileSystemError(errno, "讀取", "read", path.string());
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    requireDigest(EVP_DigestFinal_ex(context.get(), digest.data(), &length));
    return lowercaseHex(digest.data(), length);
}

} // namespace lumetra::showwriter
