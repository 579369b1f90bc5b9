#pragma once

#include <nlohmann/json.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>

namespace lumetra::testing {

// A temporary folder that is removed with everything in it.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Speaks `language` for the life of the object: in this process as an entry
// point would choose it, and in every child through QIRAL_SHOW_LANG.
class LanguageScope {
public:
    explicit LanguageScope(const char* language);
    ~LanguageScope();
    LanguageScope(const LanguageScope&) = delete;
    LanguageScope& operator=(const LanguageScope&) = delete;

private:
    bool before_;
};

// The message of the error `action` throws, or "no error".
template <typename Action>
std::string errorText(Action&& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

// Reads a whole file.
std::string fileText(const std::filesystem::path& path);
// Overwrites bytes of a file at `offset`.
void patchBytes(const std::filesystem::path& path, int64_t offset, const std::string& bytes);
// Little-endian bytes of an integer, `width` bytes wide.
std::string littleEndian(uint64_t value, int width);

} // namespace lumetra::testing
