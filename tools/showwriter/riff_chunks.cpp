#include "tools/showwriter/riff_chunks.h"

#include "tools/showwriter/byte_order.h"

namespace lumetra::showwriter {

void appendChunk(std::vector<uint8_t>& bytes, std::string_view id, const std::vector<uint8_t>& body) {
    appendText(bytes, id);
    appendUInt32LE(bytes, static_cast<uint32_t>(body.size()));
    bytes.insert(bytes.end(), body.begin(), body.end());
    if (body.size() % 2 != 0) {
        bytes.push_back(0);
    }
}

std::vector<uint8_t> bextBody(uint64_t timeReference) {
    std::vector<uint8_t> body;
    body.reserve(bextBodyBytes);
    appendFixedText(body, "Lumetra show writer", 256); // Description
    appendFixedText(body, "lumetra-make-show", 32);    // Originator
    appendFixedText(body, "", 32);                     // OriginatorReference
    // Fixed date and time so that every written package is byte-identical.
    appendFixedText(body, "2024-01-01", 10);
    appendFixedText(body, "00:00:00", 8);
    appendUInt64LE(body, timeReference); // TimeReferenceLow, TimeReferenceHigh
    appendUInt16LE(body, 1);             // Version
    appendFixedText(body, "", 64);       // UMID
    appendFixedText(body, "", 190);      // Reserved
    return body;
}

std::vector<uint8_t> fillerChunkBody(std::string_view id) {
    std::vector<uint8_t> body;
    if (id == "LIST") {
        appendText(body, "INFO");
        std::vector<uint8_t> software;
        appendText(software, "Lumetra show writer");
        software.push_back(0); // INFO strings end with a zero byte
        appendChunk(body, "ISFT", software);
        return body;
    }
    appendText(body, "lumetra"); // 7 bytes: the chunk needs a pad byte
    return body;
}

} // namespace lumetra::showwriter
