#pragma once

#include "package/wav_parse_error.h"

#include <exception>
#include <optional>
#include <string>

namespace lumetra {

// Why the header of a WAV file could not be read. Equal by kind and payload;
// the file's path only feeds the localised description returned by what().
class WAVFileHeaderError : public std::exception {
public:
    enum class Kind { parse, unreadable, empty };

    [[nodiscard]] static WAVFileHeaderError parse(WAVParseError error, const std::string& path);
    [[nodiscard]] static WAVFileHeaderError unreadable(const std::string& path);
    [[nodiscard]] static WAVFileHeaderError empty(const std::string& path);

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    // The parse error carried by `parse`; absent for the other kinds.
    [[nodiscard]] const std::optional<WAVParseError>& parseError() const noexcept {
        return parseError_;
    }
    [[nodiscard]] const std::string& path() const noexcept { return path_; }
    [[nodiscard]] const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const WAVFileHeaderError& a, const WAVFileHeaderError& b) noexcept {
        return a.kind_ == b.kind_ && a.parseError_ == b.parseError_;
    }

private:
    WAVFileHeaderError(Kind kind, std::optional<WAVParseError> parseError, std::string path);

    Kind kind_;
    std::optional<WAVParseError> parseError_;
    std::string path_;
    std::string description_;
};

} // namespace lumetra
