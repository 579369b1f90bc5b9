#include "base/utf8_text.h"

#include <cstdint>

namespace lumetra {

namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

struct ByteRange {
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
};

// How many bytes the sequence led by `lead` has, and the range its second
// byte must lie in; 0 for a byte that cannot lead a sequence.
int sequenceLength(uint8_t lead, ByteRange& second) {
    second = ByteRange{};
    if (lead <= 0x7F) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead == 0xE0) { second.low = 0xA0; return 3; }
    if (lead == 0xED) { second.high = 0x9F; return 3; }  // no surrogates
    if (lead >= 0xE1 && lead <= 0xEF) return 3;
    if (lead == 0xF0) { second.low = 0x90; return 4; }
    if (lead >= 0xF1 && lead <= 0xF3) return 4;
    if (lead == 0xF4) { second.high = 0x8F; return 4; }  // nothing above U+10FFFF
    return 0;
}

} // namespace

std::string utf8WithReplacement(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    size_t at = 0;
    while (at < bytes.size()) {
        ByteRange next;
        const int length = sequenceLength(uint8_t(bytes[at]), next);
        if (length == 0) {
            text += replacementCharacter;
            at += 1;
            continue;
        }
        int matched = 1;
        while (matched < length && at + size_t(matched) < bytes.size()) {
            const uint8_t byte = uint8_t(bytes[at + size_t(matched)]);
            if (byte < next.low || byte > next.high) {
                break;
            }
            next = ByteRange{};
            ++matched;
        }
        if (matched == length) {
            text.append(bytes.substr(at, size_t(length)));
        } else {
            text += replacementCharacter;
        }
        at += size_t(matched);
    }
    return text;
}

} // namespace lumetra
