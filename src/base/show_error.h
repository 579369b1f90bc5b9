#pragma once

#include <stdexcept>
#include <string>

namespace lumetra {

// The error of every own failure. It carries one finished, already localised
// message, which is also what a person reads.
class ShowError : public std::runtime_error {
public:
    explicit ShowError(const std::string& message);

    [[nodiscard]] const std::string& message() const noexcept { return message_; }

private:
    std::string message_;
};

// A failure of the file system (open, seek, read) passed on with a readable
// description that names the file and the system's reason.
class FileSystemError : public std::runtime_error {
public:
    FileSystemError(int errorNumber, const std::string& description);

    [[nodiscard]] int errorNumber() const noexcept { return errorNumber_; }

private:
    int errorNumber_;
};

// Builds the FileSystemError for `operation` ("read", "seek", …) failing on
// the file at `path` with errno value `errorNumber`.
[[nodiscard]] FileSystemError fileSystemError(int errorNumber, const std::string& operationZh,
                                              const std::string& operationEn,
                                              const std::string& path);

} // namespace lumetra
