/*
 * Holds a secret in one heap buffer that moves by pointer, so no second copy arises, and
 * overwrites it before freeing.
 */
#include "entry/secret_bytes.h"

#include <algorithm>
#include <utility>

#include <openssl/crypto.h>

namespace lumetra {

SecretBytes::SecretBytes(std::string_view bytes)
    : bytes_(std::make_unique_for_overwrite<char[]>(std::max<size_t>(bytes.size(), 1))), size_(bytes.size()) {
    std::copy(bytes.begin(), bytes.end(), bytes_.get());
}

SecretBytes::~SecretBytes() { wipe(); }

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        // Must come first: assigning the pointer would free the old buffer with its bytes intact.
        wipe();
        bytes_ = std::move(other.bytes_);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void SecretBytes::wipe() {
    if (bytes_) {
        // A plain memset just before the free could be optimized away as a dead store.
        OPENSSL_cleanse(bytes_.get(), size_);
        bytes_.reset();
    }
    size_ = 0;
}

} // namespace lumetra
