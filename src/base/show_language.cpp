/*
 * Settles the interface language from the first source that has a say, with one atomic as the
 * process-wide override.
 */
#include "base/show_language.h"

#include "base/preferences.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace lumetra::ShowLanguage {

namespace {

// -1: no language set for the process; 0: Chinese; 1: English.
std::atomic<int> processLanguage{-1};

} // namespace

void useForThisProcess(std::optional<bool> english) {
    processLanguage.store(english ? int(*english) : -1, std::memory_order_relaxed);
}

bool english() {
    // Testing for 0 or more lets an explicit Chinese choice (0) end the search too; only -1 falls
    // through.
    if (const int chosen = processLanguage.load(std::memory_order_relaxed); chosen >= 0) {
        return chosen == 1;
    }
    if (const char* value = std::getenv(environmentVariable)) {
        return std::strcmp(value, "en") == 0;
    }
    const auto stored = Preferences::text(preferenceKey);
    return stored && *stored == "en";
}

} // namespace lumetra::ShowLanguage
