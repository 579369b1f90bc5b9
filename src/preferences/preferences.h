#pragma once

#include <optional>
#include <string>

namespace lumetra::Preferences {

// The per-user preference store shared by the player and the operator window
// (organisation "QIRAL", application "Lumetra").
inline constexpr const char* organisation = "QIRAL";
inline constexpr const char* application = "Lumetra";

// The text stored under `key`, absent when nothing is stored there. Read from
// the store on every call, so a change by another process is seen at once.
[[nodiscard]] std::optional<std::string> text(const char* key);

// Stores `value` under `key` and writes the store out.
void setText(const char* key, const std::string& value);

// Removes `key` from the store.
void remove(const char* key);

} // namespace lumetra::Preferences
