#pragma once

#include <optional>

namespace lumetra::ShowLanguage {

// The name of the environment variable that overrides the stored preference.
inline constexpr const char* environmentVariable = "QIRAL_SHOW_LANG";
// The preference key shared with the operator window.
inline constexpr const char* preferenceKey = "showLanguage";

// True when the interface speaks English. Read afresh on every call: the
// language set for this process (useForThisProcess), else QIRAL_SHOW_LANG
// when set (even empty), else the stored "showLanguage" preference; only the
// exact text "en" means English.
[[nodiscard]] bool english();

// Makes this process speak English (true) or Chinese (false) without storing
// the choice; none goes back to the environment and the stored preference.
// Safe to call while other threads read the language.
void useForThisProcess(std::optional<bool> english);

} // namespace lumetra::ShowLanguage
