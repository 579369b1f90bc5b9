/*
 * Covers what a user sets before pairing: the role, the shared key, the list of this machine's
 * addresses and the endpoint text. Most tests are tables whose rows sit on both sides of a limit.
 * Address listing is tried on interface lists built in memory and then once on the real machine.
 * Generated keys and listed addresses are passed on to checkPairEndpoint, so what the setup offers
 * must also be what the endpoint check takes. Texts shown to the user are compared in both
 * languages, each under its own language scope.
 */
#include "pair/pair_address.h"
#include "pair/pair_endpoint.h"
#include "pair/pair_role.h"
#include "pair/pair_setup.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace lumetra {
namespace {

using namespace lumetra::testing;

// Lower case in the first half and upper case in the second, so each test that accepts it also
// shows that both cases are read.
const std::string goodKey = "00112233445566778899aabbccddeeffFFEEDDCCBBAA99887766554433221100";

// The ids are raw values that are read back by pairRoleFromID, so they must not change with the
// language; only the names do.
TEST(PairRoleTest, RolesKeepTheirOrderRawValuesAndNamesInBothLanguages) {
    struct Case {
        PairRole role;
        const char* id;
        const char* zh;
        const char* en;
    };
    const Case cases[] = {{PairRole::solo, "solo", "單機", "Single"},
                          {PairRole::primary, "primary", "主機", "Primary"},
                          {PairRole::standby, "standby", "備機", "Standby"}};
    // Stops the test on a difference, since the loop below uses one index for both lists.
    ASSERT_EQ(allPairRoles.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.id);
        EXPECT_EQ(allPairRoles[i], c.role) << "declaration order is the listing order";
        EXPECT_EQ(pairRoleID(c.role), c.id);
        EXPECT_EQ(pairRoleFromID(c.id), c.role);
        {
            LanguageScope english("en");
            EXPECT_EQ(pairRoleName(c.role), c.en);
        }
        LanguageScope chinese("zh");
        EXPECT_EQ(pairRoleName(c.role), c.zh);
    }
    // The id has to match exactly: capitals are not folded and spaces are not trimmed.
    for (const char* other : {"Primary", "STANDBY", "", " solo", "solo "}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(pairRoleFromID(other), std::nullopt);
    }
}

// Makes 32 keys and checks each for form, then the set for repeats, since a set keeps equal keys
// only once.
TEST(PairSetupTest, NewKeysAreValidLowerCaseAndFresh) {
    std::set<std::string> keys;
    for (int i = 0; i < 32; ++i) {
        const std::string key = PairSetup::newPairKey();
        EXPECT_EQ(key.size(), 64u);
        EXPECT_TRUE(PairSetup::validPairKey(key)) << key;
        // Needed on its own because validPairKey accepts capitals too.
        EXPECT_TRUE(std::none_of(key.begin(), key.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) << key;
        EXPECT_NO_THROW((void)checkPairEndpoint("127.0.0.1:45000", key));
        keys.insert(key);
    }
    EXPECT_EQ(keys.size(), 32u) << "two keys practically never agree";
}

TEST(PairSetupTest, AValidKeyIsExactlySixtyFourHexDigits) {
    struct Case {
        const char* name;
        std::string text;
        bool valid;
    };
    // Rows with a wrong character keep the length at 64 by dropping a digit, so the character
    // alone is at fault. The last row has one character less but still 64 bytes: é takes two bytes
    // in UTF-8 and 62 digits follow.
    const Case cases[] = {
        {"mixed case", goodKey, true},
        {"63 digits", goodKey.substr(1), false},
        {"65 digits", goodKey + "0", false},
        {"letter g", "g" + goodKey.substr(1), false},
        {"leading space", " " + goodKey.substr(1), false},
        {"trailing space", goodKey.substr(1) + " ", false},
        {"empty", "", false},
        {"64 bytes with a two-byte character", "é" + goodKey.substr(2), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PairSetup::validPairKey(c.text), c.valid);
    }
}

// An interface list as getifaddrs hands it out, built from address texts:
// "v4:<dotted>", "v6:<text>" or "none" (an entry without an address).
class InterfaceList {
public:
    // Both vectors get their full size before the loop takes addresses into them. New entries are
    // zeroed, so "none" needs no branch: its ifa_addr simply stays null.
    explicit InterfaceList(const std::vector<std::string>& entries) : entries_(entries.size()) {
        storage_.resize(entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            const std::string& text = entries[i];
            ifaddrs& entry = entries_[i];
            // Links to the next element ahead of filling it, which works because it already
            // exists; the last entry ends the list with null.
            entry.ifa_next = i + 1 < entries.size() ? &entries_[i + 1] : nullptr;
            if (text.starts_with("v4:")) {
                // A sockaddr_storage is large and aligned enough for either family, so one vector
                // serves both.
                auto* address = reinterpret_cast<sockaddr_in*>(&storage_[i]);
                address->sin_family = AF_INET;
                // Skips the three characters of the prefix. A text that does not parse is reported
                // here, so a typing mistake in a table shows up as such.
                EXPECT_EQ(inet_pton(AF_INET, text.c_str() + 3, &address->sin_addr), 1) << text;
                entry.ifa_addr = reinterpret_cast<sockaddr*>(address);
            } else if (text.starts_with("v6:")) {
                auto* address = reinterpret_cast<sockaddr_in6*>(&storage_[i]);
                address->sin6_family = AF_INET6;
                EXPECT_EQ(inet_pton(AF_INET6, text.c_str() + 3, &address->sin6_addr), 1) << text;
                entry.ifa_addr = reinterpret_cast<sockaddr*>(address);
            }
        }
    }

    // An empty list is a null pointer, as in the C interface. The pointer is good only as long as
    // this object lives.
    [[nodiscard]] const ifaddrs* first() const { return entries_.empty() ? nullptr : entries_.data(); }

private:
    // The entries point into both vectors, so neither may grow after construction, and the list is
    // used where it was built and not copied.
    std::vector<ifaddrs> entries_;
    std::vector<sockaddr_storage> storage_;
};

// The public addresses sit right outside the private blocks: 172.15 and 172.32 around 172.16 to
// 172.31, 100.63 and 100.128 around 100.64 to 100.127, and 192.169 after 192.168. A repeated
// address keeps the place of its first appearance.
TEST(PairSetupTest, LocalAddressesKeepPrivateIPv4OnlyOnceInInterfaceOrder) {
    struct Case {
        const char* name;
        std::vector<std::string> interfaces;
        std::vector<std::string> listed;
    };
    const Case cases[] = {
        {"only loopback", {"v4:127.0.0.1", "v6:::1"}, {}},
        {"empty list", {}, {}},
        {"every private range in interface order",
         {"v4:192.168.1.20", "v4:10.0.0.7", "v4:172.16.5.5", "v4:100.64.0.1", "v4:172.31.0.9", "v4:100.127.1.1"},
         {"192.168.1.20", "10.0.0.7", "172.16.5.5", "100.64.0.1", "172.31.0.9", "100.127.1.1"}},
        {"public, documentation and edge ranges left out",
         {"v4:8.8.8.8", "v4:192.0.2.2", "v4:172.15.0.1", "v4:172.32.0.1", "v4:100.63.0.1", "v4:100.128.0.1",
          "v4:192.169.0.1", "v4:10.9.8.7"},
         {"10.9.8.7"}},
        {"entries without an address and IPv6 skipped",
         {"none", "v6:fd00::1", "v4:10.1.1.1", "none"},
         {"10.1.1.1"}},
        {"an address on two interfaces listed once",
         {"v4:10.1.1.1", "v4:192.168.0.2", "v4:10.1.1.1"},
         {"10.1.1.1", "192.168.0.2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A named object, so the entries are still there while the function walks them.
        const InterfaceList list(c.interfaces);
        EXPECT_EQ(privateIPv4Addresses(list.first()), c.listed);
    }
}

// Depends on the machine it runs on, so it checks only what must hold on all of them. Without a
// private address the loop has nothing to check and the test passes.
TEST(PairSetupTest, ThisMachineListsNoLoopbackAndOnlyAddressesAPairAccepts) {
    const std::vector<std::string> addresses = PairSetup::localAddresses();
    // Loopback would be accepted as an endpoint, but another machine can't reach it, so it must
    // not be offered.
    EXPECT_EQ(std::count(addresses.begin(), addresses.end(), "127.0.0.1"), 0);
    for (const std::string& address : addresses) {
        SCOPED_TRACE(address);
        EXPECT_NO_THROW((void)checkPairEndpoint(address + ":45000", goodKey));
    }
}

TEST(PairEndpointTest, RulesApplyInOrderWithTheirMessagesInBothLanguages) {
    struct Rule {
        const char* zh;
        const char* en;
    };
    // The text must split into host and port at exactly one colon; none or two end here, before
    // host or key is looked at.
    const Rule rule1{"Pair位址需為私有IPv4:port。", "The pair address must be a private IPv4:port."};
    const Rule rule2{"Pair僅使用私有LAN、Tailscale IPv4或127.0.0.1。",
                     "Pairing uses only a private LAN, Tailscale IPv4 or 127.0.0.1."};
    // Covers the port and the length of the key together. The characters of a key with the right
    // length are left to the next rule.
    const Rule rule3{"Pair需要非特權埠及64碼十六進位共用金鑰。",
                     "Pairing needs a port above 1023 and a 64-digit hexadecimal shared key."};
    const Rule rule4{"Pair金鑰格式無效。", "The pair key is not valid."};
    // The last rule catches hosts such as "10.0.0.1.x" and "10.0..0.1". Without the unreadable
    // piece both leave four numbers of a private address, so they get past the range rule and fail
    // only here.
    const Rule rule5{"Pair位址無效。", "The pair address is not valid."};
    struct Case {
        const char* name;
        std::string endpoint;
        std::string key;
        const Rule* rule;  // null: passes every rule
    };
    // One digit short, which breaks rule 3; the next key keeps 64 characters and breaks rule 4.
    const std::string shortKey = goodKey.substr(1);
    const std::string keyWithG = goodKey.substr(0, 63) + "g";
    const Case cases[] = {
        {"loopback", "127.0.0.1:45000", goodKey, nullptr},
        {"no colon", "192.168.0.245", goodKey, &rule1},
        {"two colons", "192.168.0.245:45000:1", goodKey, &rule1},
        {"two colons before a bad key", "8.8.8.8:1:2", "x", &rule1},
        {"public host", "8.8.8.8:45000", goodKey, &rule2},
        {"below the Tailscale range", "100.63.0.1:45000", goodKey, &rule2},
        {"above the Tailscale range", "100.128.0.1:45000", goodKey, &rule2},
        {"above 172.16/12", "172.32.0.1:45000", goodKey, &rule2},
        {"other loopback", "127.0.0.2:45000", goodKey, &rule2},
        {"piece above 255", "10.0.0.256:45000", goodKey, &rule2},
        {"three pieces", "10.0.1:45000", goodKey, &rule2},
        {"public host before a bad port", "8.8.8.8:80", goodKey, &rule2},
        {"Tailscale", "100.64.0.1:45000", goodKey, nullptr},
        {"Tailscale top", "100.127.255.1:45000", goodKey, nullptr},
        {"172.16", "172.16.0.1:45000", goodKey, nullptr},
        {"172.31", "172.31.255.1:45000", goodKey, nullptr},
        {"ten", "10.1.2.3:45000", goodKey, nullptr},
        {"192.168", "192.168.0.245:45000", goodKey, nullptr},
        {"port 1023", "10.1.2.3:1023", goodKey, &rule3},
        {"port 70000", "10.1.2.3:70000", goodKey, &rule3},
        {"empty port", "10.1.2.3:", goodKey, &rule3},
        {"port with a space", "10.1.2.3: 45000", goodKey, &rule3},
        {"port 1024", "10.1.2.3:1024", goodKey, nullptr},
        {"port 65535", "10.1.2.3:65535", goodKey, nullptr},
        {"63-digit key", "10.1.2.3:45000", shortKey, &rule3},
        {"65-digit key", "10.1.2.3:45000", goodKey + "0", &rule3},
        {"empty key", "10.1.2.3:45000", "", &rule3},
        {"key with g", "10.1.2.3:45000", keyWithG, &rule4},
        {"key with a space", "10.1.2.3:45000", " " + goodKey.substr(1), &rule4},
        {"key with g and a bad host text", "10.0.0.1.x:45000", keyWithG, &rule4},
        {"host with a piece that does not read", "10.0.0.1.x:45000", goodKey, &rule5},
        {"host with an empty piece", "10.0..0.1:45000", goodKey, &rule5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            LanguageScope english("en");
            // The result is cast to void because only the message matters; errorText gives "no
            // error" when nothing is thrown.
            EXPECT_EQ(errorText([&] { (void)checkPairEndpoint(c.endpoint, c.key); }),
                      c.rule ? c.rule->en : "no error");
        }
        LanguageScope chinese("zh");
        EXPECT_EQ(errorText([&] { (void)checkPairEndpoint(c.endpoint, c.key); }), c.rule ? c.rule->zh : "no error");
    }
}

TEST(PairEndpointTest, DecodesTheAddressPortAndKey) {
    // An accepted endpoint comes back ready for the socket calls, with the key already turned from
    // text into bytes.
    const PairEndpoint endpoint = checkPairEndpoint("192.168.0.245:45000", goodKey);
    EXPECT_EQ(endpoint.address.sin_family, AF_INET);
    EXPECT_EQ(endpoint.address.sin_port, htons(45000)) << "the port is kept in network byte order";
    char text[INET_ADDRSTRLEN];
    // Turned back into text for the comparison, which avoids depending on the byte order of the
    // stored address.
    ASSERT_NE(inet_ntop(AF_INET, &endpoint.address.sin_addr, text, sizeof text), nullptr);
    EXPECT_STREQ(text, "192.168.0.245");
    // Two digits make one byte, so 64 digits fill the 32 bytes; the second half is written in
    // capitals in the key and must give the same kind of values.
    const std::array<uint8_t, 32> expected{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa,
                                           0xbb, 0xcc, 0xdd, 0xee, 0xff, 0xff, 0xee, 0xdd, 0xcc, 0xbb, 0xaa,
                                           0x99, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00};
    EXPECT_EQ(endpoint.pairKeyBytes, expected) << "first digit of each pair is the high half; both cases read";
}

} // namespace
} // namespace lumetra
