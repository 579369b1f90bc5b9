#include "base/show_language.h"

#include <atomic>
#include <cstring>

namespace lumetra::ShowLanguage {

namespace {

// Relaxed: the value stands alone, and a message built while it changes
// may take either language.
std::atomic<bool> speaksEnglish{false};

} // namespace

bool english() { return speaksEnglish.load(std::memory_order_relaxed); }

void use(bool english) { speaksEnglish.store(english, std::memory_order_relaxed); }

bool englishChosenBy(const char* environment, const std::optional<std::string>& stored) {
    if (environment != nullptr) {
        return std::strcmp(environment, "en") == 0;
    }
    return stored && *stored == "en";
}

} // namespace lumetra::ShowLanguage
