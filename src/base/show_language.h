#pragma once

namespace lumetra::ShowLanguage {

// The name of the environment variable that overrides the stored preference.
inline constexpr const char* environmentVariable = "QIRAL_SHOW_LANG";
// The preference key shared with the operator window.
inline constexpr const char* preferenceKey = "showLanguage";

// True when the interface speaks English. Read afresh on every call:
// QIRAL_SHOW_LANG when set (even empty), else the stored "showLanguage"
// preference; only the exact text "en" means English.
[[nodiscard]] bool english();

} // namespace lumetra::ShowLanguage
