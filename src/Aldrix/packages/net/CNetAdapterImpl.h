// The network adapter services of package "net" (internal to libAldrix).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "AldrixObject.h"
#include "packages/net/INetAdapter.h"

struct ifaddrs;

namespace Aldrix::net {

class CIpV4AddressListImpl : public CObjectBaseImpl<CIpV4AddressListImpl, IIpV4AddressList> {
public:
    void clear() override;
    ErrorCode addAddress(const _IPV4_ADDRESS_STRING& address) override;
    ErrorCode removeAddress(const _IPV4_ADDRESS_STRING& address) override;
    unsigned long getCount() override;
    ErrorCode getAddressByIndex(unsigned long index, _IPV4_ADDRESS_STRING& address) override;

private:
    std::mutex m_lock;
    std::vector<_IPV4_ADDRESS_STRING> m_addresses;
};

class CNetAdapterImpl : public CObjectBaseImpl<CNetAdapterImpl, INetAdapter> {
public:
    CNetAdapterImpl(const char* name, const char* ipv4, const char* mac, NetAdapterType type);

    ErrorCode getAdapterType(NetAdapterType& type) const override;
    const char* getAdapterNameUnSafe() override { return m_name; }
    const char* getAdapterDescriptionUnSafe() override { return m_description; }
    ErrorCode getMacAddress(_MAC_ADDRESS& mac) const override;
    ErrorCode getAdapterIndex(unsigned& index) const override;
    ErrorCode getIsPhysical(bool& physical) override;
    ErrorCode getDhcpEnabled(unsigned& enabled) override;
    ErrorCode getDnsAutoConfigEnabled(unsigned& enabled) override;
    ErrorCode getIsHasWINSServer(bool& has) override;
    ErrorCode getCurrentIpAddress(_IPV4_ADDRESS_STRING& address,
                                  _IPV4_ADDRESS_STRING& second) override;
    ErrorCode getCurrentDnsServerAddress(_IPV4_ADDRESS_STRING& address) override;
    ErrorCode getGatewayList(IIpV4AddressList** list) override;
    ErrorCode getIpAddressList(IIpV4AddressList** list) override;
    ErrorCode getDnsServerList(IIpV4AddressList** list) override;
    ErrorCode getDhcpServerList(IIpV4AddressList** list) override;
    ErrorCode getPrimaryWinsServerList(IIpV4AddressList** list) override;
    ErrorCode getSecondaryWinsServerList(IIpV4AddressList** list) override;
    ErrorCode enableDHCP(IAldrixUser* user) override;
    ErrorCode setIpConfig(IAldrixUser* user, const _IPV4_ADDRESS_STRING* address,
                          const _IPV4_ADDRESS_STRING* mask,
                          const _IPV4_ADDRESS_STRING* gateway) override;
    ErrorCode setIpConfigMulti(IAldrixUser* user, const _IPV4_ADDRESS_STRING* addresses,
                               const _IPV4_ADDRESS_STRING* masks, unsigned long count,
                               const _IPV4_ADDRESS_STRING* gateways,
                               unsigned long gatewayCount) override;
    ErrorCode setIpConfigMulti(IAldrixUser* user, const IIpV4AddressList* addresses,
                               const IIpV4AddressList* masks,
                               const IIpV4AddressList* gateways) override;
    ErrorCode setGatewayConfig(IAldrixUser* user, const _IPV4_ADDRESS_STRING* gateway) override;
    ErrorCode setGatewayConfigMulti(IAldrixUser* user, const _IPV4_ADDRESS_STRING* gateways,
                                    unsigned long count) override;
    ErrorCode setGatewayConfigMulti(IAldrixUser* user, const IIpV4AddressList* gateways) override;
    ErrorCode enableAutoDns(IAldrixUser* user) override;
    ErrorCode setDnsServerAddr(IAldrixUser* user, const _IPV4_ADDRESS_STRING& primary,
                               const _IPV4_ADDRESS_STRING& secondary) override;
    ErrorCode setDnsSearchOrder(IAldrixUser* user, const _IPV4_ADDRESS_STRING* servers,
                                unsigned long count) override;
    ErrorCode setDnsSearchOrder(IAldrixUser* user, const IIpV4AddressList* servers) override;
    ErrorCode getIsUsbNetcard(bool& usb) override;

private:
    bool named() const { return m_name[0] != '\0'; }
    // The answer of a configuration operation whose arguments passed.
    ErrorCode notServed() const { return named() ? ERR_NOT_IMPL : ERR_GENERAL; }
    ErrorCode newList(IIpV4AddressList** list) const;
    ErrorCode serverList(const std::vector<_IPV4_ADDRESS_STRING>& servers,
                         IIpV4AddressList** list) const;

    char m_name[260] = {};
    char m_description[132] = {};
    _MAC_ADDRESS m_mac = {};
    NetAdapterType m_type = 0;
    _IPV4_ADDRESS_STRING m_address = {};
    _IPV4_ADDRESS_STRING m_secondAddress = {};
    _IPV4_ADDRESS_STRING m_dnsServer = {};
    std::vector<_IPV4_ADDRESS_STRING> m_ipList, m_gateways, m_dnsServers, m_dhcpServers,
        m_primaryWins, m_secondaryWins;
};

class CNetAdapterListImpl : public CObjectBaseImpl<CNetAdapterListImpl, INetAdapterList> {
public:
    ~CNetAdapterListImpl() override;
    void clear() override;
    ErrorCode addAdapter(INetAdapter* adapter) override;
    ErrorCode removeAdapter(INetAdapter* adapter) override;
    unsigned long getCount() override;
    ErrorCode getNetAdapterByIndex(unsigned long index, INetAdapter** adapter) override;

private:
    std::mutex m_lock;
    std::vector<INetAdapter*> m_adapters;
};

class CNetAdapterEnumImpl : public CObjectBaseImpl<CNetAdapterEnumImpl, INetAdapterEnum>,
                            public singleton_object {
public:
    ErrorCode getNetAdapterList(IAldrixUser* user, INetAdapterList** list) override;
    ErrorCode getNetAdapterByName(IAldrixUser* user, const char* name,
                                  INetAdapter** adapter) override;
    ErrorCode getNetAdapterByGuid(IAldrixUser* user, const char* guid,
                                  INetAdapter** adapter) override;
    ErrorCode getNetAdapterByIpAddr(IAldrixUser* user, const _IPV4_ADDRESS_STRING* address,
                                    INetAdapter** adapter) override;

    // The list built from an interface-address list (the system's, or one made up by a
    // test): one adapter per name in byte order, the last IPv4 entry of a name winning.
    static ErrorCode buildList(const ifaddrs* entries, INetAdapterList** list);
};

}  // namespace Aldrix::net
