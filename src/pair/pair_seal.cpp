#include "pair/pair_seal.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <string_view>

namespace lumetra {

namespace {

using Tag = std::array<uint8_t, pairTagBytes>;

std::optional<Tag> tagOf(const uint8_t* body, size_t count, const PairKeyBytes& pairKeyBytes) {
    Tag tag{};
    unsigned int length = 0;
    const unsigned char* sealed =
        HMAC(EVP_sha256(), pairKeyBytes.data(), int(pairKeyBytes.size()), body, count, tag.data(), &length);
    // The length must match as well, since the comparison later reads the full tag.
    if (sealed == nullptr || length != tag.size()) {
        return std::nullopt;
    }
    return tag;
}

} // namespace

std::optional<std::string> sealPairPulse(const PairPulse& pulse, const PairKeyBytes& pairKeyBytes) {
    const std::optional<std::string> body = encodePairPulse(pulse);
    // With a limit of 1024 and a 32-byte tag, a body of 992 bytes still fits and one of 993 is
    // refused.
    if (!body || pairTagBytes + body->size() > pairDatagramLimit) {
        return std::nullopt;
    }
    const std::optional<Tag> tag =
        tagOf(reinterpret_cast<const uint8_t*>(body->data()), body->size(), pairKeyBytes);
    if (!tag) {
        return std::nullopt;
    }
    // The length is given explicitly because a raw tag may contain zero bytes.
    std::string datagram(reinterpret_cast<const char*>(tag->data()), tag->size());
    datagram += *body;
    return datagram;
}

bool plausiblePairDatagram(const uint8_t* bytes, size_t count) {
    return count >= pairDatagramMinimum && count <= pairDatagramLimit && bytes[pairTagBytes] == '{' &&
           bytes[count - 1] == '}';
}

std::optional<PairPulse> verifyPairDatagram(const uint8_t* bytes, size_t count, const PairKeyBytes& pairKeyBytes,
                                            const PairPulseScope& scope) {
    // 1. Size and shape; no MAC is computed for a datagram that cannot be one.
    if (!plausiblePairDatagram(bytes, count)) {
        return std::nullopt;
    }
    // 2. Tag first, body after it.
    const uint8_t* tag = bytes;
    const uint8_t* body = bytes + pairTagBytes;
    const size_t bodyCount = count - pairTagBytes;
    // 3. Authenticate in constant time.
    const std::optional<Tag> expected = tagOf(body, bodyCount, pairKeyBytes);
    if (!expected || CRYPTO_memcmp(expected->data(), tag, pairTagBytes) != 0) {
        return std::nullopt;
    }
    // 4. Decode the very bytes that were authenticated.
    std::optional<PairPulse> pulse =
        decodePairPulse(std::string_view(reinterpret_cast<const char*>(body), bodyCount));
    if (!pulse) {
        return std::nullopt;
    }
    // 5. to 7. The same format, show and start.
    if (pulse->version != 1 || pulse->package != scope.package || pulse->startUTC != scope.epoch ||
        pulse->startFrame != scope.begin) {
        return std::nullopt;
    }
    return pulse;
}

} // namespace lumetra
