#pragma once

#include <string_view>

namespace lumetra::BuildVersion {

// This build's version, as the top CMakeLists names it ("0.8.0").
[[nodiscard]] std::string_view version();

// The git commit the build was configured from (a short hash), or "unknown"
// for a build outside a git checkout.
[[nodiscard]] std::string_view commit();

// The application's reverse-DNS id: the name of its desktop entry, icon and
// AppStream metadata.
[[nodiscard]] std::string_view applicationID();

} // namespace lumetra::BuildVersion
