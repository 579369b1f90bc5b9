#include "entry/option_numbers.h"

#include <cctype>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace lumetra {

namespace {

// The C locale, independent of whatever locale the process has set.
locale_t cLocale() {
    static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return locale;
}

} // namespace

std::optional<int64_t> decimalInteger(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);  // from_chars reads "-" but not "+"
        if (!digits.empty() && digits.front() == '-') {
            return std::nullopt;
        }
    }
    int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> floatingNumber(std::string_view text) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) {
        return std::nullopt;
    }
    const std::string copy(text);  // strtod needs the terminating NUL
    char* end = nullptr;
    const double value = ::strtod_l(copy.c_str(), &end, cLocale());
    if (end != copy.c_str() + copy.size()) {
        return std::nullopt;  // trailing text, or a NUL inside the value
    }
    return value;
}

} // namespace lumetra
