#include "tools/showwriter/byte_order.h"

namespace lumetra::showwriter {

namespace {

void appendLE(std::vector<uint8_t>& bytes, uint64_t value, int count) {
    for (int i = 0; i < count; ++i) {
        bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

void appendBE(std::vector<uint8_t>& bytes, uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
        bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

} // namespace

void appendUInt16LE(std::vector<uint8_t>& bytes, uint16_t value) { appendLE(bytes, value, 2); }
void appendUInt32LE(std::vector<uint8_t>& bytes, uint32_t value) { appendLE(bytes, value, 4); }
void appendUInt64LE(std::vector<uint8_t>& bytes, uint64_t value) { appendLE(bytes, value, 8); }
void appendUInt16BE(std::vector<uint8_t>& bytes, uint16_t value) { appendBE(bytes, value, 2); }
void appendUInt32BE(std::vector<uint8_t>& bytes, uint32_t value) { appendBE(bytes, value, 4); }

void appendText(std::vector<uint8_t>& bytes, std::string_view text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
}

void appendFixedText(std::vector<uint8_t>& bytes, std::string_view text, size_t width) {
    const std::string_view kept = text.substr(0, width);
    appendText(bytes, kept);
    bytes.insert(bytes.end(), width - kept.size(), 0);
}

} // namespace lumetra::showwriter
