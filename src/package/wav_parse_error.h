#pragma once

#include <exception>
#include <string>

namespace lumetra {

// Why the leading bytes of a file are not a WAV header. Equal by kind and
// payload; what() is a localised description built when the error is made.
class WAVParseError : public std::exception {
public:
    enum class Kind { truncatedChunk, tooShort, notRIFF, notWAVE };

    // The reason as a Chinese / English pair, for messages that name the file.
    struct Reason {
        std::string zh;
        std::string en;
    };

    // `chunk` is the payload of truncatedChunk and ignored by the other kinds.
    explicit WAVParseError(Kind kind, std::string chunk = {});

    [[nodiscard]] static WAVParseError truncatedChunk(std::string chunk);
    [[nodiscard]] static WAVParseError tooShort();
    [[nodiscard]] static WAVParseError notRIFF();
    [[nodiscard]] static WAVParseError notWAVE();

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    // The text carried by truncatedChunk; empty for the other kinds.
    [[nodiscard]] const std::string& payload() const noexcept { return payload_; }
    [[nodiscard]] Reason reason() const;
    [[nodiscard]] const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const WAVParseError& a, const WAVParseError& b) noexcept {
        return a.kind_ == b.kind_ && a.payload_ == b.payload_;
    }

private:
    Kind kind_;
    std::string payload_;
    std::string description_;
};

} // namespace lumetra
