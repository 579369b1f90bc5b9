#include "support/test_files.h"

#include "base/show_language.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace lumetra::testing {

TemporaryFolder::TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumetra-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so `pattern` holds the real folder name only
    // after this call.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    // Gives the owner access back in case a test took it from the folder, which would block the
    // removal. Errors are ignored because a destructor must not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

LanguageScope::LanguageScope(const char* language) : before_(ShowLanguage::english()) {
    ::setenv(ShowLanguage::environmentVariable, language, 1);
    ShowLanguage::use(ShowLanguage::englishChosenBy(language, std::nullopt));
}

LanguageScope::~LanguageScope() {
    ::unsetenv(ShowLanguage::environmentVariable);
    ShowLanguage::use(before_);
}

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void patchBytes(const std::filesystem::path& path, int64_t offset, const std::string& bytes) {
    // Opening for both reading and writing keeps the existing content and fails when the file is
    // missing.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(offset);
    file.write(bytes.data(), std::streamsize(bytes.size()));
    if (!file) {
        throw std::runtime_error("could not patch " + path.string());
    }
}

std::string littleEndian(uint64_t value, int width) {
    std::string bytes;
    for (int i = 0; i < width; ++i) {
        // Lowest byte first: 0x0102 at width 4 gives 02 01 00 00. `width` must not exceed 8, the
        // size of the value.
        bytes.push_back(char((value >> (8 * i)) & 0xFF));
    }
    return bytes;
}

} // namespace lumetra::testing
