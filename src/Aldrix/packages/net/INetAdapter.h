// The host's network interfaces: name, link-level (MAC) address, one IPv4 address and the
// interface type. Created through a user as "net.INetAdapterEnum" (one process-wide
// object); the lists and adapters it hands out belong to the caller. On this platform only
// the full list is served: lookups by name, GUID or address and every configuration
// operation answer 0xE0010001, and the DHCP, DNS, WINS and gateway data are fixed values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "IAldrix.h"

namespace Aldrix::net {

// NUL-terminated dotted-quad text, zero-padded; "0.0.0.0" stands for an unknown address
// and 16 zero bytes for an empty one.
struct _IPV4_ADDRESS_STRING {
    char text[16];
};

// Six groups of two upper-case hexadecimal digits joined by "-" (NUL-terminated), and the
// bytes parsed from it (the first six are used, the rest stay zero).
struct _MAC_ADDRESS {
    char text[18];
    unsigned char address[9];

    // Takes `text` when it has at most 17 characters and passes the MAC text check (each
    // group of one or two digits, either case, gives one byte); otherwise leaves the record
    // as it is and answers false.
    inline bool resetByMacString(const char* text);
};

// The interface type of the link-level entry: 6 Ethernet, 24 loopback, 71 IEEE 802.11, 1
// any other link; 0 when the interface has no link-level entry.
typedef uint32_t NetAdapterType;

// Six groups of one or two hexadecimal digits joined by "-" (a "-" after the sixth is
// accepted).
inline bool _isValidMacAddrString(const char* text);
// Four "."-separated parts of digits and blanks, each at most 255 (an empty part is 0).
inline bool _isValidIpAddrString(const char* text);

// IPv4 addresses; every operation is locked, so threads may share a list.
class IIpV4AddressList : public IAldrixUnknown {
public:
    virtual void clear() = 0;
    // 0xE0010004 for a text that fails the IPv4 text check.
    virtual ErrorCode addAddress(const _IPV4_ADDRESS_STRING& address) = 0;
    // Removes every entry equal to `address` in all 16 bytes; 0 also when none was there.
    virtual ErrorCode removeAddress(const _IPV4_ADDRESS_STRING& address) = 0;
    virtual unsigned long getCount() = 0;
    // 0xE0010004 for an index not below the count.
    virtual ErrorCode getAddressByIndex(unsigned long index, _IPV4_ADDRESS_STRING& address) = 0;

protected:
    ~IIpV4AddressList() = default;
};
ALDRIX_INTERFACE_IDS(IIpV4AddressList, "IIpV4AddressList", "", "net.IIpV4AddressList")

// One network interface. Every operation but the two UnSafe ones answers 0xE0010000 for an
// adapter without a name; the list getters check their out pointer first (0xE0010004).
// The configuration operations check their arguments (0xE0010004), then answer 0xE0010001.
class INetAdapter : public IAldrixUnknown {
public:
    virtual ErrorCode getAdapterType(NetAdapterType& type) const = 0;
    // The stored texts, valid while the adapter lives.
    virtual const char* getAdapterNameUnSafe() = 0;
    virtual const char* getAdapterDescriptionUnSafe() = 0;
    virtual ErrorCode getMacAddress(_MAC_ADDRESS& mac) const = 0;
    virtual ErrorCode getAdapterIndex(unsigned& index) const = 0;
    virtual ErrorCode getIsPhysical(bool& physical) = 0;
    virtual ErrorCode getDhcpEnabled(unsigned& enabled) = 0;
    virtual ErrorCode getDnsAutoConfigEnabled(unsigned& enabled) = 0;
    virtual ErrorCode getIsHasWINSServer(bool& has) = 0;
    virtual ErrorCode getCurrentIpAddress(_IPV4_ADDRESS_STRING& address,
                                          _IPV4_ADDRESS_STRING& second) = 0;
    virtual ErrorCode getCurrentDnsServerAddress(_IPV4_ADDRESS_STRING& address) = 0;
    // A new list owned by the caller; 0xE0010002 when none can be made.
    virtual ErrorCode getGatewayList(IIpV4AddressList** list) = 0;
    virtual ErrorCode getIpAddressList(IIpV4AddressList** list) = 0;
    // 0 and no list while the adapter has no such servers.
    virtual ErrorCode getDnsServerList(IIpV4AddressList** list) = 0;
    virtual ErrorCode getDhcpServerList(IIpV4AddressList** list) = 0;
    virtual ErrorCode getPrimaryWinsServerList(IIpV4AddressList** list) = 0;
    virtual ErrorCode getSecondaryWinsServerList(IIpV4AddressList** list) = 0;
    virtual ErrorCode enableDHCP(IAldrixUser* user) = 0;
    virtual ErrorCode setIpConfig(IAldrixUser* user, const _IPV4_ADDRESS_STRING* address,
                                  const _IPV4_ADDRESS_STRING* mask,
                                  const _IPV4_ADDRESS_STRING* gateway) = 0;
    virtual ErrorCode setIpConfigMulti(IAldrixUser* user, const _IPV4_ADDRESS_STRING* addresses,
                                       const _IPV4_ADDRESS_STRING* masks, unsigned long count,
                                       const _IPV4_ADDRESS_STRING* gateways,
                                       unsigned long gatewayCount) = 0;
    virtual ErrorCode setIpConfigMulti(IAldrixUser* user, const IIpV4AddressList* addresses,
                                       const IIpV4AddressList* masks,
                                       const IIpV4AddressList* gateways) = 0;
    virtual ErrorCode setGatewayConfig(IAldrixUser* user, const _IPV4_ADDRESS_STRING* gateway) = 0;
    virtual ErrorCode setGatewayConfigMulti(IAldrixUser* user, const _IPV4_ADDRESS_STRING* gateways,
                                            unsigned long count) = 0;
    virtual ErrorCode setGatewayConfigMulti(IAldrixUser* user,
                                            const IIpV4AddressList* gateways) = 0;
    virtual ErrorCode enableAutoDns(IAldrixUser* user) = 0;
    virtual ErrorCode setDnsServerAddr(IAldrixUser* user, const _IPV4_ADDRESS_STRING& primary,
                                       const _IPV4_ADDRESS_STRING& secondary) = 0;
    virtual ErrorCode setDnsSearchOrder(IAldrixUser* user, const _IPV4_ADDRESS_STRING* servers,
                                        unsigned long count) = 0;
    virtual ErrorCode setDnsSearchOrder(IAldrixUser* user, const IIpV4AddressList* servers) = 0;
    virtual ErrorCode getIsUsbNetcard(bool& usb) = 0;

protected:
    ~INetAdapter() = default;
};
ALDRIX_INTERFACE_IDS(INetAdapter, "INetAdapter", "", "net.INetAdapter")

// Adapters in insertion order, each held with one reference; every operation is locked.
class INetAdapterList : public IAldrixUnknown {
public:
    virtual void clear() = 0;
    // 0xE0010004 for a null adapter.
    virtual ErrorCode addAdapter(INetAdapter* adapter) = 0;
    // Removes every occurrence; 0 also when none was there.
    virtual ErrorCode removeAdapter(INetAdapter* adapter) = 0;
    virtual unsigned long getCount() = 0;
    // The adapter with a new reference. 0xE0010004 for a null out pointer or an index not
    // below the count.
    virtual ErrorCode getNetAdapterByIndex(unsigned long index, INetAdapter** adapter) = 0;

protected:
    ~INetAdapterList() = default;
};
ALDRIX_INTERFACE_IDS(INetAdapterList, "INetAdapterList", "", "net.INetAdapterList")

class INetAdapterEnum : public IAldrixUnknown {
public:
    // A fresh list of the host's interfaces, one adapter per name in byte order of the
    // names, owned by the caller. 0xE0010004 for a null out pointer; the system error (or
    // 0xE0010000) when the interfaces cannot be read; 0xE0010002 when no list can be made.
    virtual ErrorCode getNetAdapterList(IAldrixUser* user, INetAdapterList** list) = 0;
    // Not served here: 0xE0010004 for missing arguments, else 0xE0010001.
    virtual ErrorCode getNetAdapterByName(IAldrixUser* user, const char* name,
                                          INetAdapter** adapter) = 0;
    virtual ErrorCode getNetAdapterByGuid(IAldrixUser* user, const char* guid,
                                          INetAdapter** adapter) = 0;
    virtual ErrorCode getNetAdapterByIpAddr(IAldrixUser* user, const _IPV4_ADDRESS_STRING* address,
                                            INetAdapter** adapter) = 0;

protected:
    ~INetAdapterEnum() = default;
};
ALDRIX_INTERFACE_IDS(INetAdapterEnum, "INetAdapterEnum", "", "net.INetAdapterEnum")

// The text checks and the MAC record's parser are inline: every deliverable that reads
// adapters uses them on its own records.
namespace detail {
inline int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

inline bool isDecimal(char c) {
    return c >= '0' && c <= '9';
}
}  // namespace detail

inline bool _isValidIpAddrString(const char* text) {
    if (text == nullptr || text[0] == '\0') {
        return false;
    }
    for (const char* p = text; *p != '\0'; ++p) {
        if (!(detail::isDecimal(*p) || *p == '.' || *p == ' ')) {
            return false;
        }
    }
    int parts = 0;
    const char* p = text;
    for (;;) {
        ++parts;
        while (*p == ' ') {
            ++p;
        }
        unsigned value = 0;
        while (detail::isDecimal(*p)) {
            // Past 1000 the part is too large whatever follows; stop growing.
            value = value * 10 + static_cast<unsigned>(*p - '0');
            if (value > 1000) {
                value = 1000;
            }
            ++p;
        }
        if (value > 255) {
            return false;
        }
        // Whatever follows the number up to the next "." (blanks, more digits after a
        // blank) is not read, as a decimal read of the part would not.
        while (*p != '\0' && *p != '.') {
            ++p;
        }
        if (*p == '\0') {
            break;
        }
        ++p;
    }
    return parts == 4;
}

inline bool _isValidMacAddrString(const char* text) {
    if (text == nullptr || text[0] == '\0') {
        return false;
    }
    int groups = 0;
    const char* p = text;
    while (*p != '\0') {
        int digits = 0;
        while (detail::hexValue(*p) >= 0) {
            ++digits;
            ++p;
        }
        if (digits < 1 || digits > 2) {
            return false;
        }
        ++groups;
        if (*p == '\0') {
            break;
        }
        if (*p != '-') {
            return false;
        }
        ++p;
        // A "-" after the sixth group ends the text.
        if (groups == 6 && *p == '\0') {
            break;
        }
    }
    return groups == 6;
}

inline bool _MAC_ADDRESS::resetByMacString(const char* mac) {
    if (mac == nullptr || std::strlen(mac) > 17 || !_isValidMacAddrString(mac)) {
        return false;
    }
    std::memset(this, 0, sizeof(*this));
    std::memcpy(text, mac, std::strlen(mac) + 1);
    const char* p = mac;
    for (int i = 0; i < 6; ++i) {
        unsigned value = 0;
        while (detail::hexValue(*p) >= 0) {
            value = value * 16 + static_cast<unsigned>(detail::hexValue(*p));
            ++p;
        }
        address[i] = static_cast<unsigned char>(value);
        if (*p == '-') {
            ++p;
        }
    }
    return true;
}

}  // namespace Aldrix::net
