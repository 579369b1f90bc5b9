#pragma once

// Real files for the package tests: a private temporary folder removed with
// everything in it at the end of the test, and a guard that sets the
// interface language for the messages a test checks.

#include "base/show_language.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra::package_test {

class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumetra-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a temporary folder");
        }
        // Resolved, so the folder's own path is free of symbolic links.
        root_ = std::filesystem::canonical(pattern);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    [[nodiscard]] const std::filesystem::path& root() const { return root_; }

    std::filesystem::path file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const auto path = prepare(name);
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    std::filesystem::path file(const std::string& name, std::string_view text) {
        return file(name, std::vector<std::uint8_t>(text.begin(), text.end()));
    }
    // A file of `size` bytes that starts with `bytes` and holds zeros after
    // them, without writing the zeros (sparse).
    std::filesystem::path sparseFile(const std::string& name,
                                     const std::vector<std::uint8_t>& bytes,
                                     std::uintmax_t size) {
        const auto path = file(name, bytes);
        std::filesystem::resize_file(path, size);
        return path;
    }
    std::filesystem::path folder(const std::string& name) {
        const auto path = prepare(name);
        std::filesystem::create_directories(path);
        return path;
    }
    std::filesystem::path link(const std::string& name, const std::filesystem::path& target) {
        const auto path = prepare(name);
        std::filesystem::create_symlink(target, path);
        return path;
    }
    std::filesystem::path pipe(const std::string& name) {
        const auto path = prepare(name);
        if (::mkfifo(path.c_str(), 0600) != 0) {
            throw std::runtime_error("cannot create a named pipe");
        }
        return path;
    }

private:
    std::filesystem::path prepare(const std::string& name) {
        const auto path = root_ / name;
        std::filesystem::create_directories(path.parent_path());
        return path;
    }

    std::filesystem::path root_;
};

// Speaks `language` (and sets QIRAL_SHOW_LANG) for the guard's lifetime;
// messages are built in the language current when they are made.
class InterfaceLanguage {
public:
    explicit InterfaceLanguage(const char* language) : english_(ShowLanguage::english()) {
        if (const char* previous = std::getenv(variable)) {
            previous_ = previous;
        }
        ::setenv(variable, language, 1);
        ShowLanguage::use(ShowLanguage::englishChosenBy(language, std::nullopt));
    }
    ~InterfaceLanguage() {
        if (previous_) {
            ::setenv(variable, previous_->c_str(), 1);
        } else {
            ::unsetenv(variable);
        }
        ShowLanguage::use(english_);
    }
    InterfaceLanguage(const InterfaceLanguage&) = delete;
    InterfaceLanguage& operator=(const InterfaceLanguage&) = delete;

private:
    static constexpr const char* variable = ShowLanguage::environmentVariable;
    std::optional<std::string> previous_;
    bool english_;
};

// A message in both interface languages.
struct Localised {
    std::string zh;
    std::string en;

    [[nodiscard]] const std::string& in(std::string_view language) const {
        return language == "en" ? en : zh;
    }
};

inline constexpr const char* interfaceLanguages[] = {"zh", "en"};

} // namespace lumetra::package_test
