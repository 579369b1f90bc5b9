#pragma once

#include <string>

namespace lumetra {

// What --help prints: the usage of every mode and --run option, the
// environment and the exit statuses, in the interface language.
[[nodiscard]] std::string usageText();

// What --version prints: "lumetra <version> (<commit>)" and a line feed.
[[nodiscard]] std::string versionLine();

} // namespace lumetra
