// Linux lists one AF_PACKET entry per interface as its link-level entry: the hardware type
// (ARPHRD_*) is mapped onto the interface type numbers callers know, and the hardware
// address is the MAC when it has six bytes.
#include "packages/net/NetLinkEntry.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <sys/socket.h>

#include <cstring>

namespace Aldrix::net {

namespace {

NetAdapterType typeOfHardware(unsigned short hatype) {
    switch (hatype) {
        case ARPHRD_ETHER:
            return 6;
        case ARPHRD_LOOPBACK:
            return 24;
        case ARPHRD_IEEE80211:
        case ARPHRD_IEEE80211_PRISM:
        case ARPHRD_IEEE80211_RADIOTAP:
            return 71;
        default:
            return 1;
    }
}

}  // namespace

bool readNetLinkEntry(const ifaddrs& entry, NetLinkFacts& facts) {
    if (entry.ifa_addr == nullptr || entry.ifa_addr->sa_family != AF_PACKET) {
        return false;
    }
    sockaddr_ll link;
    std::memcpy(&link, entry.ifa_addr, sizeof(link));
    facts.type = typeOfHardware(link.sll_hatype);
    facts.hasMac = link.sll_halen == 6;
    if (facts.hasMac) {
        std::memcpy(facts.mac, link.sll_addr, 6);
    }
    return true;
}

}  // namespace Aldrix::net
