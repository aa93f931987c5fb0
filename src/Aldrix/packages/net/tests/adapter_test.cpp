// Network adapters: the real loopback interface, made-up interface lists through the
// builder's seam, the text checks and the fixed answers of the operations not served here.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <sys/socket.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "FrameworkUser.h"
#include "packages/net/CNetAdapterImpl.h"

namespace Aldrix::net {
namespace {

// An interface-address list made up for the builder, owning its entries.
class FakeIfaddrs {
public:
    // Adds a link-level entry. The full size of `mac` goes into `sll_halen`, so a test can state a
    // length other than six; `readNetLinkEntry` takes the address as a MAC only at exactly six.
    // The copy stops at 8 bytes, which is all `sll_addr` holds.
    void link(const char* name, unsigned short hatype, std::vector<unsigned char> mac) {
        sockaddr_ll& ll = m_links.emplace_back();
        std::memset(&ll, 0, sizeof(ll));
        ll.sll_family = AF_PACKET;
        ll.sll_hatype = hatype;
        ll.sll_halen = static_cast<unsigned char>(mac.size());
        // `data()` of an empty vector may be null, and `memcpy` must not be given a null pointer
        // even for zero bytes.
        if (!mac.empty()) {
            std::memcpy(ll.sll_addr, mac.data(), std::min<size_t>(mac.size(), 8));
        }
        add(name, reinterpret_cast<sockaddr*>(&ll));
    }
    // `address` has to be a dotted quad, since the result of `inet_pton` is not looked at.
    void ipv4(const char* name, const char* address) {
        sockaddr_in& in = m_inet.emplace_back();
        std::memset(&in, 0, sizeof(in));
        in.sin_family = AF_INET;
        inet_pton(AF_INET, address, &in.sin_addr);
        add(name, reinterpret_cast<sockaddr*>(&in));
    }
    void ipv6(const char* name) {
        sockaddr_in6& in6 = m_inet6.emplace_back();
        std::memset(&in6, 0, sizeof(in6));
        in6.sin6_family = AF_INET6;
        add(name, reinterpret_cast<sockaddr*>(&in6));
    }
    // An entry may carry a null `ifa_addr`, as `getifaddrs` reports for an interface without an
    // address; code that walks the list has to test for it before reading the family.
    void noAddress(const char* name) { add(name, nullptr); }
    // Chains the entries only when asked, so call it after the last entry is added: a later one
    // stays out of the chain until the next call. The last `ifa_next` is still null from the
    // `memset` in `add`. The result points into this object and is good only while it lives.
    // Writing the bound as `i + 1 < size` keeps an empty list from wrapping below zero.
    const ifaddrs* head() {
        for (size_t i = 0; i + 1 < m_entries.size(); ++i) {
            m_entries[i].ifa_next = &m_entries[i + 1];
        }
        return m_entries.empty() ? nullptr : &m_entries.front();
    }

private:
    // Keeps its own copy of the name and points `ifa_name` at it, so callers may pass a temporary.
    // `addr` is stored as it is and must point into one of the deques below, or be null.
    void add(const char* name, sockaddr* addr) {
        ifaddrs& e = m_entries.emplace_back();
        std::memset(&e, 0, sizeof(e));
        m_names.emplace_back(name);
        e.ifa_name = const_cast<char*>(m_names.back().c_str());
        e.ifa_addr = addr;
    }
    // These are deques because the entries point into them: growing a deque at its end leaves
    // existing elements where they are. In a vector, a reallocation would leave `ifa_name`,
    // `ifa_addr` and `ifa_next` dangling, short strings included, since their characters lie
    // inside the string object.
    std::deque<ifaddrs> m_entries;
    std::deque<std::string> m_names;
    std::deque<sockaddr_ll> m_links;
    std::deque<sockaddr_in> m_inet;
    std::deque<sockaddr_in6> m_inet6;
};

// Plain copies of one adapter's answers, which can still be compared after the adapter is
// released.
struct Seen {
    std::string name;
    NetAdapterType type;
    std::string mac;
    std::string ipv4;
};

// Reads the adapters in list order and gives back each reference it takes; the list itself stays
// the caller's to release. The checks are `EXPECT_*` because `ASSERT_*` can't be used in a
// function that returns a value.
std::vector<Seen> describe(INetAdapterList* list) {
    std::vector<Seen> out;
    for (unsigned long i = 0; i < list->getCount(); ++i) {
        INetAdapter* a = nullptr;
        EXPECT_EQ(list->getNetAdapterByIndex(i, &a), ALDRIX_OK);
        Seen s;
        s.name = a->getAdapterNameUnSafe();
        EXPECT_EQ(a->getAdapterType(s.type), ALDRIX_OK);
        _MAC_ADDRESS mac{};
        EXPECT_EQ(a->getMacAddress(mac), ALDRIX_OK);
        s.mac = mac.text;
        _IPV4_ADDRESS_STRING ip{}, second;
        // Filled with a non-zero byte so that the empty text checked below can only come from the
        // call having written it.
        std::memset(&second, 'z', sizeof(second));
        EXPECT_EQ(a->getCurrentIpAddress(ip, second), ALDRIX_OK);
        EXPECT_EQ(second.text[0], '\0');
        s.ipv4 = ip.text;
        out.push_back(s);
        a->release();
    }
    return out;
}

TEST(NetAdapters, LoopbackOfThisHost) {
    void* p = nullptr;
    ASSERT_EQ(zqtest::frameworkUser()->createAldrixInterface("net.INetAdapterEnum", &p), ALDRIX_OK);
    auto* adapters = static_cast<INetAdapterEnum*>(p);
    // The returned count is the fixed singleton one, not a falling number, so `adapters` can still
    // be used after this release.
    EXPECT_EQ(adapters->release(), kSingletonRefCount);
    INetAdapterList* list = nullptr;
    EXPECT_EQ(adapters->getNetAdapterList(nullptr, nullptr), ERR_INVALID_ARG);
    ASSERT_EQ(adapters->getNetAdapterList(nullptr, &list), ALDRIX_OK);
    std::vector<Seen> seen = describe(list);
    bool found = false;
    for (size_t i = 0; i < seen.size(); ++i) {
        // The strict comparison of neighbours checks the order and also rules out two adapters of
        // the same name.
        if (i > 0) {
            EXPECT_LT(seen[i - 1].name, seen[i].name);  // one per name, byte order
        }
        if (seen[i].name == "lo") {
            found = true;
            // 24 is what `typeOfHardware` gives for `ARPHRD_LOOPBACK`.
            EXPECT_EQ(seen[i].type, 24u);
            EXPECT_EQ(seen[i].mac, "00-00-00-00-00-00");
            EXPECT_EQ(seen[i].ipv4, "127.0.0.1");
        }
    }
    EXPECT_TRUE(found);
    INetAdapter* a = nullptr;
    // The count is one past the last valid index.
    EXPECT_EQ(list->getNetAdapterByIndex(list->getCount(), &a), ERR_INVALID_ARG);
    EXPECT_EQ(list->getNetAdapterByIndex(0, nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(list->release(), 0u);
}

TEST(NetAdapters, BuiltFromTheInterfaceList) {
    FakeIfaddrs fake;
    fake.link("eth0", ARPHRD_ETHER, {0x00, 0x1a, 0x2b, 0xc3, 0xd4, 0xef});
    fake.ipv4("eth0", "10.0.0.1");
    fake.ipv6("eth0");
    fake.ipv4("eth0", "192.168.7.20");  // the last one listed wins
    fake.link("wlan0", ARPHRD_IEEE80211, {1, 2, 3, 4, 5, 6});
    fake.link("tun0", ARPHRD_NONE, {});  // no hardware address
    // Eight bytes make `sll_halen` 8 rather than 6, so no MAC is taken and the expected text is
    // all zeros; this hardware type has no case of its own and falls to the default, 1.
    fake.link("ib0", ARPHRD_INFINIBAND, std::vector<unsigned char>(8, 0xee));
    fake.ipv4("dummy", "172.16.0.9");  // no link-level entry
    fake.noAddress("ghost");           // skipped: no address
    fake.ipv6("Zeta");
    INetAdapterList* list = nullptr;
    ASSERT_EQ(CNetAdapterEnumImpl::buildList(fake.head(), &list), ALDRIX_OK);
    std::vector<Seen> seen = describe(list);
    ASSERT_EQ(seen.size(), 6u);
    // In byte order, where 'Z' (0x5A) sorts before 'd' (0x64). Type 0 marks a name that had no
    // link-level entry, and "ghost" is absent, which leaves six of the seven names.
    const Seen expected[] = {
        {"Zeta", 0, "00-00-00-00-00-00", "0.0.0.0"},
        {"dummy", 0, "00-00-00-00-00-00", "172.16.0.9"},
        {"eth0", 6, "00-1A-2B-C3-D4-EF", "192.168.7.20"},
        {"ib0", 1, "00-00-00-00-00-00", "0.0.0.0"},
        {"tun0", 1, "00-00-00-00-00-00", "0.0.0.0"},
        {"wlan0", 71, "01-02-03-04-05-06", "0.0.0.0"},
    };
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].name, expected[i].name);
        EXPECT_EQ(seen[i].type, expected[i].type) << seen[i].name;
        EXPECT_EQ(seen[i].mac, expected[i].mac) << seen[i].name;
        EXPECT_EQ(seen[i].ipv4, expected[i].ipv4) << seen[i].name;
    }
    INetAdapter* eth = nullptr;
    // Index 2 is "eth0" in the sorted order checked above.
    ASSERT_EQ(list->getNetAdapterByIndex(2, &eth), ALDRIX_OK);
    _MAC_ADDRESS mac{};
    ASSERT_EQ(eth->getMacAddress(mac), ALDRIX_OK);
    // The six MAC bytes are followed by zeros in the rest of the field.
    EXPECT_EQ(std::vector<unsigned char>(mac.address, mac.address + 9),
              (std::vector<unsigned char>{0x00, 0x1a, 0x2b, 0xc3, 0xd4, 0xef, 0, 0, 0}));
    // The fixed values of this platform.
    unsigned index = 0, dhcp = 0, dns = 7;
    // Each variable starts at a value other than the expected one, so a call that returned success
    // without writing its result would show.
    bool physical = true, wins = true, usb = true;
    EXPECT_EQ(eth->getAdapterIndex(index), ALDRIX_OK);
    EXPECT_EQ(index, 0xFFFFFFFFu);
    EXPECT_EQ(eth->getDhcpEnabled(dhcp), ALDRIX_OK);
    EXPECT_EQ(dhcp, 0xFFFFFFFFu);
    EXPECT_EQ(eth->getDnsAutoConfigEnabled(dns), ALDRIX_OK);
    EXPECT_EQ(dns, 0u);
    EXPECT_EQ(eth->getIsPhysical(physical), ALDRIX_OK);
    EXPECT_EQ(eth->getIsHasWINSServer(wins), ALDRIX_OK);
    EXPECT_EQ(eth->getIsUsbNetcard(usb), ALDRIX_OK);
    EXPECT_FALSE(physical || wins || usb);
    EXPECT_STREQ(eth->getAdapterDescriptionUnSafe(), "");
    IIpV4AddressList* ips = nullptr;
    ASSERT_EQ(eth->getIpAddressList(&ips), ALDRIX_OK);
    EXPECT_EQ(ips->getCount(), 0u);
    ips->release();
    // A non-null start value shows that the call itself stores null. It succeeds without a list,
    // whereas `getIpAddressList` above hands out an empty list that has to be released.
    IIpV4AddressList* none = reinterpret_cast<IIpV4AddressList*>(1);
    EXPECT_EQ(eth->getDnsServerList(&none), ALDRIX_OK);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(eth->getGatewayList(nullptr), ERR_INVALID_ARG);
    eth->release();
    EXPECT_EQ(list->release(), 0u);

    // An empty interface list gives an empty adapter list.
    ASSERT_EQ(CNetAdapterEnumImpl::buildList(nullptr, &list), ALDRIX_OK);
    EXPECT_EQ(list->getCount(), 0u);
    list->release();
}

TEST(NetAdapters, TextChecks) {
    // Four parts are needed, each at most 255; an empty part and spaces around digits are
    // accepted.
    const std::pair<const char*, bool> ips[] = {
        {"127.0.0.1", true},
        {"255.255.255.255", true},
        {"1..2.3", true},
        {" 1. 2 .3.4", true},
        {"256.1.1.1", false},
        {"1.2.3", false},
        {"1.2.3.4.5", false},
        {"", false},
        {"1.2.3.a", false},
        {"1.2.3.-4", false},
        {"99999999999.1.1.1", false},
    };
    for (const auto& c : ips) {
        EXPECT_EQ(_isValidIpAddrString(c.first), c.second) << c.first;
    }
    // Six parts of one or two hex digits, with one trailing hyphen allowed. Unlike in the address
    // check, an empty part is refused: "00--11-22-33-44" has six parts only if the empty one is
    // counted.
    const std::pair<const char*, bool> macs[] = {
        {"00-1A-2b-3C-4d-5E", true},     {"0-1-2-3-4-5", true},
        {"00-11-22-33-44-55-", true},    {"00-11-22-33-44", false},
        {"00-11-22-33-44-55-66", false}, {"001-1-2-3-4-5", false},
        {"00:11:22:33:44:55", false},    {"", false},
        {"00--11-22-33-44", false},      {"0g-11-22-33-44-55", false},
    };
    for (const auto& c : macs) {
        EXPECT_EQ(_isValidMacAddrString(c.first), c.second) << c.first;
    }
    _MAC_ADDRESS mac{};
    // One-digit parts are whole bytes, so "a" gives 0x0a, and the text is kept as typed, case
    // included.
    ASSERT_TRUE(mac.resetByMacString("a-bC-0-1-2-ff"));
    EXPECT_STREQ(mac.text, "a-bC-0-1-2-ff");
    EXPECT_EQ(mac.address[0], 0x0a);
    EXPECT_EQ(mac.address[1], 0xbc);
    EXPECT_EQ(mac.address[5], 0xff);
    // `_isValidMacAddrString` accepts this form above, but here it is refused: six pairs and five
    // hyphens make 17 characters.
    EXPECT_FALSE(mac.resetByMacString("00-11-22-33-44-55-"));  // 18 characters
    EXPECT_FALSE(mac.resetByMacString("zz"));
    EXPECT_STREQ(mac.text, "a-bC-0-1-2-ff");  // left as it was

    IAldrixUnknown* unknown = nullptr;
    ASSERT_EQ(CIpV4AddressListImpl::InternalCreateInstance(&unknown), ALDRIX_OK);
    void* p = nullptr;
    ASSERT_EQ(unknown->queryInterface("net.IIpV4AddressList", &p), ALDRIX_OK);
    // `queryInterface` took a reference of its own, so dropping the first leaves `list` with the
    // only one, and its last release returns 0.
    unknown->release();
    auto* list = static_cast<IIpV4AddressList*>(p);
    _IPV4_ADDRESS_STRING a{}, b{}, bad{}, unterminated;
    std::strcpy(a.text, "10.1.2.3");
    std::strcpy(b.text, "1..2.3");
    std::strcpy(bad.text, "300.1.1.1");
    // No terminator anywhere in the buffer: `addAddress` has to refuse it rather than read on past
    // the end.
    std::memset(unterminated.text, '1', sizeof(unterminated.text));
    EXPECT_EQ(list->addAddress(a), ALDRIX_OK);
    EXPECT_EQ(list->addAddress(b), ALDRIX_OK);
    // Duplicates are kept, so the count reaches 3; removing `a` then takes out both copies and
    // leaves only `b`. Removing an address that is not in the list also succeeds.
    EXPECT_EQ(list->addAddress(a), ALDRIX_OK);
    EXPECT_EQ(list->addAddress(bad), ERR_INVALID_ARG);
    EXPECT_EQ(list->addAddress(unterminated), ERR_INVALID_ARG);
    EXPECT_EQ(list->getCount(), 3u);
    EXPECT_EQ(list->removeAddress(a), ALDRIX_OK);
    EXPECT_EQ(list->removeAddress(bad), ALDRIX_OK);
    ASSERT_EQ(list->getCount(), 1u);
    _IPV4_ADDRESS_STRING got{};
    EXPECT_EQ(list->getAddressByIndex(0, got), ALDRIX_OK);
    EXPECT_STREQ(got.text, "1..2.3");
    EXPECT_EQ(list->getAddressByIndex(1, got), ERR_INVALID_ARG);
    list->clear();
    EXPECT_EQ(list->getCount(), 0u);
    EXPECT_EQ(list->release(), 0u);
}

// Argument checks come before the "not implemented" answer, so most operations are called once
// with a bad argument and once with acceptable ones.
TEST(NetAdapters, OperationsNotServedHere) {
    FakeIfaddrs fake;
    fake.ipv4("eth0", "10.0.0.1");
    INetAdapterList* list = nullptr;
    ASSERT_EQ(CNetAdapterEnumImpl::buildList(fake.head(), &list), ALDRIX_OK);
    INetAdapter* a = nullptr;
    ASSERT_EQ(list->getNetAdapterByIndex(0, &a), ALDRIX_OK);
    IAldrixUser* user = zqtest::frameworkUser();
    _IPV4_ADDRESS_STRING ip{};
    std::strcpy(ip.text, "10.0.0.2");
    IIpV4AddressList* empty = nullptr;
    IIpV4AddressList* one = nullptr;
    // Each call hands out a separate list: the address added to `one` must not appear in `empty`,
    // or the refusals of an empty list below would not hold.
    ASSERT_EQ(a->getGatewayList(&empty), ALDRIX_OK);
    ASSERT_EQ(a->getGatewayList(&one), ALDRIX_OK);
    ASSERT_EQ(one->addAddress(ip), ALDRIX_OK);

    EXPECT_EQ(a->enableDHCP(user), ERR_NOT_IMPL);
    // The second address is required, while the third may be null.
    EXPECT_EQ(a->setIpConfig(user, &ip, nullptr, &ip), ERR_INVALID_ARG);
    EXPECT_EQ(a->setIpConfig(user, &ip, &ip, nullptr), ERR_NOT_IMPL);
    EXPECT_EQ(a->setIpConfigMulti(user, &ip, &ip, 0, nullptr, 0), ERR_INVALID_ARG);
    EXPECT_EQ(a->setIpConfigMulti(user, &ip, &ip, 1, nullptr, 0), ERR_NOT_IMPL);
    EXPECT_EQ(a->setIpConfigMulti(user, one, empty, nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(a->setIpConfigMulti(user, one, one, nullptr), ERR_NOT_IMPL);
    EXPECT_EQ(a->setGatewayConfig(user, nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(a->setGatewayConfig(user, &ip), ERR_NOT_IMPL);
    EXPECT_EQ(a->setGatewayConfigMulti(user, &ip, 0), ERR_INVALID_ARG);
    EXPECT_EQ(a->setGatewayConfigMulti(user, &ip, 1), ERR_NOT_IMPL);
    EXPECT_EQ(a->setGatewayConfigMulti(user, empty), ERR_INVALID_ARG);
    EXPECT_EQ(a->setGatewayConfigMulti(user, one), ERR_NOT_IMPL);
    EXPECT_EQ(a->enableAutoDns(user), ERR_NOT_IMPL);
    EXPECT_EQ(a->setDnsServerAddr(user, ip, ip), ERR_NOT_IMPL);
    EXPECT_EQ(a->setDnsSearchOrder(user, &ip, 1), ERR_NOT_IMPL);
    EXPECT_EQ(a->setDnsSearchOrder(user, one), ERR_NOT_IMPL);

    // An adapter without a name answers 0xE0010000 after the argument checks.
    auto* nameless = new CNetAdapterImpl("", "1.2.3.4", nullptr, 6);
    void* p = nullptr;
    // The new object has no reference to give back yet: the one taken here is the only one, so
    // `anon->release()` returns 0 and neither pointer may be used after it.
    ASSERT_EQ(nameless->queryInterface("INetAdapter", &p), ALDRIX_OK);
    auto* anon = static_cast<INetAdapter*>(p);
    NetAdapterType type = 0;
    EXPECT_EQ(anon->getAdapterType(type), ERR_GENERAL);
    EXPECT_EQ(anon->setGatewayConfig(user, nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(anon->setGatewayConfig(user, &ip), ERR_GENERAL);
    EXPECT_EQ(anon->getGatewayList(nullptr), ERR_INVALID_ARG);
    // The failing call must leave `empty` untouched, as it still holds the earlier list, which is
    // released at the end.
    EXPECT_EQ(anon->getGatewayList(&empty), ERR_GENERAL);
    EXPECT_STREQ(anon->getAdapterNameUnSafe(), "");
    EXPECT_EQ(anon->release(), 0u);

    INetAdapterEnum* adapters = CNetAdapterEnumImpl::instance();
    // These lookups must leave `a` as it was on failure, because the adapter it holds is used
    // again below.
    EXPECT_EQ(adapters->getNetAdapterByName(user, "lo", &a), ERR_NOT_IMPL);
    EXPECT_EQ(adapters->getNetAdapterByName(user, "lo", nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(adapters->getNetAdapterByGuid(user, "", &a), ERR_INVALID_ARG);
    EXPECT_EQ(adapters->getNetAdapterByGuid(user, "{x}", &a), ERR_NOT_IMPL);
    EXPECT_EQ(adapters->getNetAdapterByIpAddr(user, nullptr, &a), ERR_INVALID_ARG);
    EXPECT_EQ(adapters->getNetAdapterByIpAddr(user, &ip, &a), ERR_NOT_IMPL);

    // The list holds its own references: removing every occurrence releases each.
    list->addAdapter(a);
    // The adapter was in the list from `buildList`, so adding it again makes two occurrences, and
    // one `removeAdapter` clears both.
    EXPECT_EQ(list->getCount(), 2u);
    EXPECT_EQ(list->removeAdapter(a), ALDRIX_OK);
    EXPECT_EQ(list->getCount(), 0u);
    EXPECT_EQ(list->addAdapter(nullptr), ERR_INVALID_ARG);
    // With the list's references gone, the one from `getNetAdapterByIndex` is the last.
    EXPECT_EQ(a->release(), 0u);
    empty->release();
    one->release();
    list->release();
}

}  // namespace
}  // namespace Aldrix::net
