#pragma once

#include "base/show_error.h"

#include <concepts>
#include <string>
#include <utility>

namespace lumetra {

// Checks a stated condition: false throws ShowError(message). The condition is
// evaluated once by the caller; an error thrown while evaluating it passes on
// unchanged.
inline void require(bool condition, const std::string& message) {
    if (!condition) {
        throw ShowError(message);
    }
}

// The same, for loops that check many items: the message is built only when
// the condition fails.
template <std::invocable MakeMessage>
void require(bool condition, MakeMessage&& makeMessage) {
    if (!condition) {
        throw ShowError(std::forward<MakeMessage>(makeMessage)());
    }
}

} // namespace lumetra
