/*
 * Describes why bytes are not a WAV header. The constructor stores the kind and payload, then
 * builds the what() text from reason(), which WAVFileHeaderError also calls to put the same
 * wording in a message naming the file.
 */
#include "package/wav_parse_error.h"

#include "base/ui_text.h"

#include <utility>

namespace lumetra {

WAVParseError::WAVParseError(Kind kind, std::string chunk)
    : kind_(kind), payload_(kind == Kind::truncatedChunk ? std::move(chunk) : std::string()) {
    // reason() reads kind_ and payload_, so both must be set before this call.
    const Reason why = reason();
    description_ = uiText("WAV檔頭有誤：" + why.zh + "。", "Invalid WAV header: " + why.en + ".");
}

WAVParseError WAVParseError::truncatedChunk(std::string chunk) {
    return WAVParseError(Kind::truncatedChunk, std::move(chunk));
}
WAVParseError WAVParseError::tooShort() { return WAVParseError(Kind::tooShort); }
WAVParseError WAVParseError::notRIFF() { return WAVParseError(Kind::notRIFF); }
WAVParseError WAVParseError::notWAVE() { return WAVParseError(Kind::notWAVE); }

WAVParseError::Reason WAVParseError::reason() const {
    switch (kind_) {
    case Kind::truncatedChunk:
        return {"區塊「" + payload_ + "」在檔案結束前中斷",
                "the chunk \"" + payload_ + "\" is cut off by the end of the file"};
    case Kind::tooShort:
        return {"檔案不足12 bytes", "it is shorter than 12 bytes"};
    case Kind::notRIFF:
        return {"不是RIFF檔案", "it is not a RIFF file"};
    case Kind::notWAVE:
        return {"RIFF形式不是WAVE", "its RIFF form type is not WAVE"};
    }
    // Reached only if kind_ holds a value outside the enumerators.
    return {"未知的錯誤", "unknown error"};
}

} // namespace lumetra
