#include "packages/net/CNetAdapterImpl.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "packages/net/NetLinkEntry.h"

namespace Aldrix::net {

namespace {

const char kUnknownIp[] = "0.0.0.0";
const char kUnknownMac[] = "00-00-00-00-00-00";

// A new object of class C handed out as interface I with one reference.
template <class C, class I, class... Args>
I* makeObject(Args&&... args) {
    IAldrixUnknown* unknown = nullptr;
    if (C::InternalCreateInstance(&unknown, std::forward<Args>(args)...) != ALDRIX_OK ||
        unknown == nullptr) {
        return nullptr;
    }
    void* p = nullptr;
    unknown->queryInterface(interfaceIds<I>().shortId, &p);
    unknown->release();
    return static_cast<I*>(p);
}

bool terminatedIn16(const _IPV4_ADDRESS_STRING& a) {
    return std::memchr(a.text, '\0', sizeof(a.text)) != nullptr;
}

bool sameAddress(const _IPV4_ADDRESS_STRING& a, const _IPV4_ADDRESS_STRING& b) {
    return std::memcmp(a.text, b.text, sizeof(a.text)) == 0;
}

_IPV4_ADDRESS_STRING addressOf(const char* text) {
    _IPV4_ADDRESS_STRING a{};
    std::memcpy(a.text, text, strnlen(text, sizeof(a.text) - 1));
    return a;
}

unsigned long listCount(const IIpV4AddressList* list) {
    // The count is not a const operation of the interface, though it changes nothing.
    return const_cast<IIpV4AddressList*>(list)->getCount();
}

}  // namespace

// ---- IPv4 address list ----

void CIpV4AddressListImpl::clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_addresses.clear();
}

ErrorCode CIpV4AddressListImpl::addAddress(const _IPV4_ADDRESS_STRING& address) {
    // A text without its NUL inside the record is refused rather than read past.
    if (!terminatedIn16(address) || !_isValidIpAddrString(address.text)) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_addresses.push_back(addressOf(address.text));
        return ALDRIX_OK;
    });
}

ErrorCode CIpV4AddressListImpl::removeAddress(const _IPV4_ADDRESS_STRING& address) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_addresses.erase(
        std::remove_if(m_addresses.begin(), m_addresses.end(),
                       [&](const _IPV4_ADDRESS_STRING& a) { return sameAddress(a, address); }),
        m_addresses.end());
    return ALDRIX_OK;
}

unsigned long CIpV4AddressListImpl::getCount() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_addresses.size();
}

ErrorCode CIpV4AddressListImpl::getAddressByIndex(unsigned long index,
                                                  _IPV4_ADDRESS_STRING& address) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (index >= m_addresses.size()) {
        return ERR_INVALID_ARG;
    }
    address = m_addresses[index];
    return ALDRIX_OK;
}

// ---- adapter ----

CNetAdapterImpl::CNetAdapterImpl(const char* name, const char* ipv4, const char* mac,
                                 NetAdapterType type)
    : m_type(type) {
    std::snprintf(m_name, sizeof(m_name), "%s", name != nullptr ? name : "");
    m_address = addressOf(kUnknownIp);
    if (ipv4 != nullptr && std::strlen(ipv4) <= 15 && _isValidIpAddrString(ipv4)) {
        m_address = addressOf(ipv4);
    }
    if (mac == nullptr || !m_mac.resetByMacString(mac)) {
        m_mac.resetByMacString(kUnknownMac);
    }
}

ErrorCode CNetAdapterImpl::getAdapterType(NetAdapterType& type) const {
    if (!named()) {
        return ERR_GENERAL;
    }
    type = m_type;
    return ALDRIX_OK;
}

ErrorCode CNetAdapterImpl::getMacAddress(_MAC_ADDRESS& mac) const {
    if (!named()) {
        return ERR_GENERAL;
    }
    mac = m_mac;
    return ALDRIX_OK;
}

ErrorCode CNetAdapterImpl::getAdapterIndex(unsigned& index) const {
    if (!named()) {
        return ERR_GENERAL;
    }
    index = 0xFFFFFFFFu;
    return ALDRIX_OK;
}

ErrorCode CNetAdapterImpl::getIsPhysical(bool& physical) {
    if (!named()) {
        return ERR_GENERAL;
    }
    physical = false;
    return ALDRIX_OK;
}

ErrorCode CNetAdapterImpl::getDhcpEnabled(unsigned& enabled) {
    if (!named()) {
        return ERR_GENERAL;
    }
    enabled = 0xFFFFFFFFu;
    return ALDRIX_OK;
}

ErrorCode CNetAdapterImpl::getDnsAutoConfigEnabled(unsigned& enabled) {
    if (!named()) {
        return ERR_GENERAL;
    }
    enabled = 0;
    return ALDRIX_OK;
}

ErrorCode CNetAdapterImpl::getIsHasWINSServer(bool& has) {
    if (!named()) {
        return ERR_GENERAL;
    }
    has = false;
    return ALDRIX_OK;
}

ErrorCode CNetAdapterImpl::getCurrentIpAddress(_IPV4_ADDRESS_STRING& address,
                                               _IPV4_ADDRESS_STRING& second) {
    if (!named()) {
        return ERR_GENERAL;
    }
    address = m_address;
    second = m_secondAddress;
    return ALDRIX_OK;
}

ErrorCode CNetAdapterImpl::getCurrentDnsServerAddress(_IPV4_ADDRESS_STRING& address) {
    if (!named()) {
        return ERR_GENERAL;
    }
    address = m_dnsServer;
    return ALDRIX_OK;
}

ErrorCode CNetAdapterImpl::newList(IIpV4AddressList** list) const {
    *list = makeObject<CIpV4AddressListImpl, IIpV4AddressList>();
    return *list != nullptr ? ALDRIX_OK : ERR_NO_INTERFACE;
}

ErrorCode CNetAdapterImpl::serverList(const std::vector<_IPV4_ADDRESS_STRING>& servers,
                                      IIpV4AddressList** list) const {
    if (list == nullptr) {
        return ERR_INVALID_ARG;
    }
    if (!named()) {
        return ERR_GENERAL;
    }
    if (servers.empty()) {
        *list = nullptr;
        return ALDRIX_OK;
    }
    ErrorCode rc = newList(list);
    for (size_t i = 0; rc == ALDRIX_OK && i < servers.size(); ++i) {
        (*list)->addAddress(servers[i]);
    }
    return rc;
}

ErrorCode CNetAdapterImpl::getGatewayList(IIpV4AddressList** list) {
    if (list == nullptr) {
        return ERR_INVALID_ARG;
    }
    if (!named()) {
        return ERR_GENERAL;
    }
    ErrorCode rc = newList(list);
    for (size_t i = 0; rc == ALDRIX_OK && i < m_gateways.size(); ++i) {
        (*list)->addAddress(m_gateways[i]);
    }
    return rc;
}

ErrorCode CNetAdapterImpl::getIpAddressList(IIpV4AddressList** list) {
    if (list == nullptr) {
        return ERR_INVALID_ARG;
    }
    if (!named()) {
        return ERR_GENERAL;
    }
    ErrorCode rc = newList(list);
    for (size_t i = 0; rc == ALDRIX_OK && i < m_ipList.size(); ++i) {
        (*list)->addAddress(m_ipList[i]);
    }
    return rc;
}

ErrorCode CNetAdapterImpl::getDnsServerList(IIpV4AddressList** list) {
    return serverList(m_dnsServers, list);
}

ErrorCode CNetAdapterImpl::getDhcpServerList(IIpV4AddressList** list) {
    return serverList(m_dhcpServers, list);
}

ErrorCode CNetAdapterImpl::getPrimaryWinsServerList(IIpV4AddressList** list) {
    return serverList(m_primaryWins, list);
}

ErrorCode CNetAdapterImpl::getSecondaryWinsServerList(IIpV4AddressList** list) {
    return serverList(m_secondaryWins, list);
}

ErrorCode CNetAdapterImpl::enableDHCP(IAldrixUser*) {
    return notServed();
}

ErrorCode CNetAdapterImpl::setIpConfig(IAldrixUser*, const _IPV4_ADDRESS_STRING* address,
                                       const _IPV4_ADDRESS_STRING* mask,
                                       const _IPV4_ADDRESS_STRING*) {
    if (address == nullptr || mask == nullptr) {
        return ERR_INVALID_ARG;
    }
    return notServed();
}

ErrorCode CNetAdapterImpl::setIpConfigMulti(IAldrixUser*, const _IPV4_ADDRESS_STRING* addresses,
                                            const _IPV4_ADDRESS_STRING* masks, unsigned long count,
                                            const _IPV4_ADDRESS_STRING*, unsigned long) {
    if (addresses == nullptr || masks == nullptr || count == 0) {
        return ERR_INVALID_ARG;
    }
    return notServed();
}

ErrorCode CNetAdapterImpl::setIpConfigMulti(IAldrixUser*, const IIpV4AddressList* addresses,
                                            const IIpV4AddressList* masks,
                                            const IIpV4AddressList*) {
    if (addresses == nullptr || masks == nullptr || listCount(addresses) == 0 ||
        listCount(masks) == 0) {
        return ERR_INVALID_ARG;
    }
    return notServed();
}

ErrorCode CNetAdapterImpl::setGatewayConfig(IAldrixUser*, const _IPV4_ADDRESS_STRING* gateway) {
    if (gateway == nullptr) {
        return ERR_INVALID_ARG;
    }
    return notServed();
}

ErrorCode CNetAdapterImpl::setGatewayConfigMulti(IAldrixUser*, const _IPV4_ADDRESS_STRING* gateways,
                                                 unsigned long count) {
    if (gateways == nullptr || count == 0) {
        return ERR_INVALID_ARG;
    }
    return notServed();
}

ErrorCode CNetAdapterImpl::setGatewayConfigMulti(IAldrixUser*, const IIpV4AddressList* gateways) {
    if (gateways == nullptr || listCount(gateways) == 0) {
        return ERR_INVALID_ARG;
    }
    return notServed();
}

ErrorCode CNetAdapterImpl::enableAutoDns(IAldrixUser*) {
    return notServed();
}

ErrorCode CNetAdapterImpl::setDnsServerAddr(IAldrixUser*, const _IPV4_ADDRESS_STRING&,
                                            const _IPV4_ADDRESS_STRING&) {
    return notServed();
}

ErrorCode CNetAdapterImpl::setDnsSearchOrder(IAldrixUser*, const _IPV4_ADDRESS_STRING*,
                                             unsigned long) {
    return notServed();
}

ErrorCode CNetAdapterImpl::setDnsSearchOrder(IAldrixUser*, const IIpV4AddressList*) {
    return notServed();
}

ErrorCode CNetAdapterImpl::getIsUsbNetcard(bool& usb) {
    if (!named()) {
        return ERR_GENERAL;
    }
    usb = false;
    return ALDRIX_OK;
}

// ---- adapter list ----

CNetAdapterListImpl::~CNetAdapterListImpl() {
    clear();
}

void CNetAdapterListImpl::clear() {
    std::vector<INetAdapter*> old;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        old.swap(m_adapters);
    }
    for (INetAdapter* a : old) {
        a->release();
    }
}

ErrorCode CNetAdapterListImpl::addAdapter(INetAdapter* adapter) {
    if (adapter == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_adapters.push_back(adapter);
        adapter->addRef();
        return ALDRIX_OK;
    });
}

ErrorCode CNetAdapterListImpl::removeAdapter(INetAdapter* adapter) {
    std::vector<INetAdapter*> removed;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto keep = std::stable_partition(m_adapters.begin(), m_adapters.end(),
                                          [&](INetAdapter* a) { return a != adapter; });
        removed.assign(keep, m_adapters.end());
        m_adapters.erase(keep, m_adapters.end());
    }
    for (INetAdapter* a : removed) {
        a->release();
    }
    return ALDRIX_OK;
}

unsigned long CNetAdapterListImpl::getCount() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_adapters.size();
}

ErrorCode CNetAdapterListImpl::getNetAdapterByIndex(unsigned long index, INetAdapter** adapter) {
    if (adapter == nullptr) {
        return ERR_INVALID_ARG;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    if (index >= m_adapters.size()) {
        return ERR_INVALID_ARG;
    }
    if (m_adapters[index] == nullptr) {
        return ERR_GENERAL;
    }
    *adapter = m_adapters[index];
    (*adapter)->addRef();
    return ALDRIX_OK;
}

// ---- enumerator ----

ErrorCode CNetAdapterEnumImpl::buildList(const ifaddrs* entries, INetAdapterList** list) {
    if (list == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        struct Record {
            NetAdapterType type = 0;
            std::string ipv4 = kUnknownIp;
            std::string mac = kUnknownMac;
        };
        std::map<std::string, Record> records;  // byte order of the names
        for (const ifaddrs* e = entries; e != nullptr; e = e->ifa_next) {
            if (e->ifa_addr == nullptr || e->ifa_name == nullptr) {
                continue;
            }
            Record& r = records[e->ifa_name];
            NetLinkFacts link;
            if (readNetLinkEntry(*e, link)) {
                r.type = link.type;
                if (link.hasMac) {
                    char text[18];
                    std::snprintf(text, sizeof(text), "%02X-%02X-%02X-%02X-%02X-%02X", link.mac[0],
                                  link.mac[1], link.mac[2], link.mac[3], link.mac[4], link.mac[5]);
                    r.mac = text;
                }
            }
            if (e->ifa_addr->sa_family == AF_INET) {
                sockaddr_in in;
                std::memcpy(&in, e->ifa_addr, sizeof(in));
                char text[INET_ADDRSTRLEN] = {};
                if (inet_ntop(AF_INET, &in.sin_addr, text, sizeof(text)) != nullptr) {
                    r.ipv4 = text;
                }
            }
        }
        INetAdapterList* out = makeObject<CNetAdapterListImpl, INetAdapterList>();
        if (out == nullptr) {
            return ERR_NO_INTERFACE;
        }
        for (const auto& kv : records) {
            INetAdapter* adapter = makeObject<CNetAdapterImpl, INetAdapter>(
                kv.first.c_str(), kv.second.ipv4.c_str(), kv.second.mac.c_str(), kv.second.type);
            if (adapter == nullptr) {
                continue;
            }
            out->addAdapter(adapter);
            adapter->release();
        }
        *list = out;
        return ALDRIX_OK;
    });
}

ErrorCode CNetAdapterEnumImpl::getNetAdapterList(IAldrixUser*, INetAdapterList** list) {
    if (list == nullptr) {
        return ERR_INVALID_ARG;
    }
    ifaddrs* entries = nullptr;
    if (getifaddrs(&entries) != 0) {
        return errno != 0 ? static_cast<ErrorCode>(errno) : ERR_GENERAL;
    }
    ErrorCode rc = buildList(entries, list);
    freeifaddrs(entries);
    return rc;
}

ErrorCode CNetAdapterEnumImpl::getNetAdapterByName(IAldrixUser*, const char*,
                                                   INetAdapter** adapter) {
    return adapter == nullptr ? ERR_INVALID_ARG : ERR_NOT_IMPL;
}

ErrorCode CNetAdapterEnumImpl::getNetAdapterByGuid(IAldrixUser*, const char* guid,
                                                   INetAdapter** adapter) {
    if (guid == nullptr || guid[0] == '\0' || adapter == nullptr) {
        return ERR_INVALID_ARG;
    }
    return ERR_NOT_IMPL;
}

ErrorCode CNetAdapterEnumImpl::getNetAdapterByIpAddr(IAldrixUser*,
                                                     const _IPV4_ADDRESS_STRING* address,
                                                     INetAdapter** adapter) {
    if (address == nullptr || adapter == nullptr) {
        return ERR_INVALID_ARG;
    }
    return ERR_NOT_IMPL;
}

}  // namespace Aldrix::net
