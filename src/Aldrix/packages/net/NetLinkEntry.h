// What the platform's link-level entry of an interface-address list says about the
// interface. The entry's form differs per OS; each has its implementation in its folder.
#pragma once

#include "packages/net/INetAdapter.h"

struct ifaddrs;

namespace Aldrix::net {

struct NetLinkFacts {
    NetAdapterType type = 0;
    bool hasMac = false;
    unsigned char mac[6] = {};
};

// True when `entry` is the interface's link-level entry; `facts` then holds its type and,
// when the link address has six bytes, the MAC.
bool readNetLinkEntry(const ifaddrs& entry, NetLinkFacts& facts);

}  // namespace Aldrix::net
