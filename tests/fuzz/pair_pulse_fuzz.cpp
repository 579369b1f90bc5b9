// Feeds arbitrary datagrams to pair pulse verification, and arbitrary bodies
// (tagged with the right key, so they get past the tag) to decoding and the
// show checks. Nothing may crash; whatever decodes must encode and decode
// back to the identical pulse and carry well-formed fresh values (run
// identities, challenge) if any; whatever verifies must be the pulse its
// body decodes to, plausible by the cheap checks, and belong to the
// receiver's show.
#include "pair/pair_pulse.h"
#include "pair/pair_run_identity.h"
#include "pair/pair_seal.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

const lumetra::PairKeyBytes key{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa,
                                0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab,
                                0xcd, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
const lumetra::PairPulseScope show{"show-7f3a", 1781000000.625, 96000};

void check(bool condition) {
    if (!condition) std::abort();
}

std::string tagged(std::string_view body) {
    std::string datagram(32, '\0');
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(body.data()),
         body.size(), reinterpret_cast<unsigned char*>(datagram.data()), &length);
    return datagram.append(body);
}

void verifyDatagram(const std::string& datagram, std::string_view body, const lumetra::PairPulseScope& scope) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(datagram.data());
    const auto pulse = lumetra::verifyPairDatagram(bytes, datagram.size(), key, scope);
    if (!pulse) return;
    check(lumetra::plausiblePairDatagram(bytes, datagram.size()));
    check(pulse == lumetra::decodePairPulse(body));
    check(pulse->version == 1 && pulse->package == scope.package && pulse->startUTC == scope.epoch &&
          pulse->startFrame == scope.begin);
}

void verifyDatagram(const std::string& datagram, std::string_view body) {
    verifyDatagram(datagram, body, show);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // As a datagram off the wire: it must not verify unless its tag is right.
    const std::string raw(input);
    verifyDatagram(raw, raw.size() >= 32 ? std::string_view(raw).substr(32) : std::string_view());

    // As the body of an authentic datagram.
    verifyDatagram(tagged(input), input);

    const auto decoded = lumetra::decodePairPulse(input);
    if (decoded) {
        check(!decoded->run || lumetra::isPairRunIdentity(*decoded->run));
        check(!decoded->primaryRun || lumetra::isPairRunIdentity(*decoded->primaryRun));
        check(!decoded->challenge || lumetra::isPairRunIdentity(*decoded->challenge));
        const auto encoded = lumetra::encodePairPulse(*decoded);
        check(encoded.has_value());  // decoded text is valid UTF-8, so it encodes
        check(lumetra::decodePairPulse(*encoded) == decoded);
        const auto sealed = lumetra::sealPairPulse(*decoded, key);
        if (sealed) {
            check(lumetra::verifyPairDatagram(reinterpret_cast<const uint8_t*>(sealed->data()), sealed->size(), key,
                                              {decoded->package, decoded->startUTC, decoded->startFrame}) ==
                  (decoded->version == 1 ? decoded : std::nullopt));
        }
    }
    return 0;
}
