#pragma once

#include <optional>
#include <string>

namespace lumetra::ShowLanguage {

// The name of the environment variable that overrides the stored preference.
inline constexpr const char* environmentVariable = "QIRAL_SHOW_LANG";
// The preference key shared with the operator window.
inline constexpr const char* preferenceKey = "showLanguage";

// True when the interface speaks English: the language the process's entry
// point chose with use(), Traditional Chinese until then. Any thread.
[[nodiscard]] bool english();

// Makes this process speak English (true) or Traditional Chinese (false).
// Safe to call while other threads read the language.
void use(bool english);

// The rule every entry point chooses by: the environment variable's value
// when it is set (even empty), else the stored preference; only the exact
// text "en" means English.
[[nodiscard]] bool englishChosenBy(const char* environment, const std::optional<std::string>& stored);

} // namespace lumetra::ShowLanguage
