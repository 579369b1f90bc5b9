/*
 * Builds the program's error types, and turns an errno value into a sentence in the interface
 * language.
 */
#include "base/show_error.h"

#include "base/ui_text.h"

#include <cstring>
#include <filesystem>

namespace lumetra {

ShowError::ShowError(const std::string& message) : std::runtime_error(message), message_(message) {}

FileSystemError::FileSystemError(int errorNumber, const std::string& description)
    : std::runtime_error(description), errorNumber_(errorNumber) {}

FileSystemError fileSystemError(int errorNumber, const std::string& operationZh,
                                const std::string& operationEn, const std::string& path) {
    // Only the last path component is shown: "/shows/a/song.wav" gives "song.wav", and a path
    // ending in a slash gives an empty name.
    const std::string name = std::filesystem::path(path).filename().string();
    // The system's reason is put into both texts as it is, untranslated.
    const std::string reason = std::strerror(errorNumber);
    return FileSystemError(errorNumber,
                           uiText(operationZh + "「" + name + "」時發生系統錯誤：" + reason + "。",
                                  "The system could not " + operationEn + " \"" + name + "\": " +
                                      reason + "."));
}

} // namespace lumetra
