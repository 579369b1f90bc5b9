/*
 * Picks the private IPv4 addresses out of an interface list. Each address is turned into numeric
 * text, split at the dots by dottedNumbers, which reads each piece through readDecimal, and then
 * tested by isPrivateIPv4.
 */
#include "pair/pair_address.h"

#include <algorithm>
#include <limits>

#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace lumetra {

bool readDecimal(std::string_view text, int64_t lowest, int64_t highest, int64_t& value) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return false;
    }
    uint64_t magnitude = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return false;
        }
        const uint64_t digit = uint64_t(c - '0');
        // Tests for overflow before multiplying. At magnitude 1844674407370955161 a next digit of
        // 5 still fits in 64 bits, while 6 is refused.
        if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
            return false;
        }
        magnitude = magnitude * 10 + digit;
    }
    // Any text that reads at all fits a 64-bit magnitude check here; the
    // ranges callers ask for are far inside int64.
    if (magnitude > uint64_t(std::numeric_limits<int64_t>::max())) {
        return false;
    }
    // The magnitude is at most the int64 maximum here, so neither the cast nor the negation can
    // overflow.
    const int64_t read = negative ? -int64_t(magnitude) : int64_t(magnitude);
    if (read < lowest || read > highest) {
        return false;
    }
    value = read;
    return true;
}

std::vector<int64_t> dottedNumbers(std::string_view text, int64_t lowest, int64_t highest) {
    std::vector<int64_t> numbers;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t dot = text.find('.', start);
        const size_t end = dot == std::string_view::npos ? text.size() : dot;
        int64_t value = 0;
        // A piece that does not read leaves no gap: "10.x..7" gives {10, 7}. Callers that need a
        // fixed number of parts must check the count, as isPrivateIPv4 does.
        if (readDecimal(text.substr(start, end - start), lowest, highest, value)) {
            numbers.push_back(value);
        }
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    return numbers;
}

bool isPrivateIPv4(const std::vector<int64_t>& numbers) {
    if (numbers.size() != 4) {
        return false;
    }
    const int64_t first = numbers[0];
    const int64_t second = numbers[1];
    return first == 10 || (first == 100 && second >= 64 && second <= 127) ||
           (first == 172 && second >= 16 && second <= 31) || (first == 192 && second == 168);
}

std::vector<std::string> privateIPv4Addresses(const ifaddrs* first) {
    std::vector<std::string> result;
    for (const ifaddrs* entry = first; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        char host[NI_MAXHOST];
        // The fixed length is right because only AF_INET entries get this far. NI_NUMERICHOST asks
        // for digits, so no host name is looked up.
        if (::getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0, NI_NUMERICHOST) !=
            0) {
            continue;
        }
        const std::string text = host;
        const std::vector<int64_t> numbers =
            dottedNumbers(text, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
        // An address listed twice keeps its first place, which preserves list order.
        if (isPrivateIPv4(numbers) && std::find(result.begin(), result.end(), text) == result.end()) {
            result.push_back(text);
        }
    }
    return result;
}

} // namespace lumetra
