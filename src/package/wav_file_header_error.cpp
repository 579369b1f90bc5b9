/*
 * Builds the exception for an unreadable WAV header together with its message in two languages.
 * The factories are the way in, since the constructor is private; each fixes the kind, and only
 * parse() supplies a parse error.
 */
#include "package/wav_file_header_error.h"

#include "base/ui_text.h"

#include <filesystem>
#include <utility>

namespace lumetra {

WAVFileHeaderError::WAVFileHeaderError(Kind kind, std::optional<WAVParseError> parseError,
                                       std::string path)
    : kind_(kind), parseError_(std::move(parseError)), path_(std::move(path)) {
    WAVParseError::Reason why;
    switch (kind_) {
    case Kind::parse:
        // The optional is read unchecked, which holds because parse() fills it. The member is used
        // since the parameter has already been moved from.
        why = parseError_->reason();
        break;
    case Kind::unreadable:
        why = {"無法以一般檔案開啟或讀取", "it cannot be opened or read as a regular file"};
        break;
    case Kind::empty:
        why = {"檔案是空的", "the file is empty"};
        break;
    }
    // Only the last path component is shown: /a/b/take.wav appears as take.wav, while path() keeps
    // the whole.
    const std::string name = std::filesystem::path(path_).filename().string();
    description_ = uiText("無法讀取WAV檔頭「" + name + "」：" + why.zh + "。",
                          "Could not read the WAV header of \"" + name + "\": " + why.en + ".");
}

WAVFileHeaderError WAVFileHeaderError::parse(WAVParseError error, const std::string& path) {
    return WAVFileHeaderError(Kind::parse, std::move(error), path);
}

WAVFileHeaderError WAVFileHeaderError::unreadable(const std::string& path) {
    return WAVFileHeaderError(Kind::unreadable, std::nullopt, path);
}

WAVFileHeaderError WAVFileHeaderError::empty(const std::string& path) {
    return WAVFileHeaderError(Kind::empty, std::nullopt, path);
}

} // namespace lumetra
