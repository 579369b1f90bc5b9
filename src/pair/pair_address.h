#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ifaddrs;

namespace lumetra {

// The pieces of dotted text that read as decimal integers from `lowest` to
// `highest` (an optional sign, then digits only), in order; every other
// piece, the empty ones included, is left out.
[[nodiscard]] std::vector<int64_t> dottedNumbers(std::string_view text, int64_t lowest, int64_t highest);

// Reads `text` as a decimal integer from `lowest` to `highest` into `value`;
// false (and `value` untouched) when it does not read or lies outside.
[[nodiscard]] bool readDecimal(std::string_view text, int64_t lowest, int64_t highest, int64_t& value);

// Four numbers of an IPv4 address in a range meant for private networks:
// 10/8, the shared range 100.64/10 (Tailscale), 172.16/12 or 192.168/16.
[[nodiscard]] bool isPrivateIPv4(const std::vector<int64_t>& numbers);

// The private IPv4 addresses of an interface list (as getifaddrs gives it),
// as numeric text in list order, each once. Entries without an address,
// other families, loopback and public addresses are left out.
[[nodiscard]] std::vector<std::string> privateIPv4Addresses(const ifaddrs* first);

} // namespace lumetra
