// How many registrations one connection may hold in a root hub. Any admitted user may
// register as often as it likes, and each registration is an entry the hub keeps until the
// connection closes: without a bound, one program registering in a loop would grow the hub
// without end. Header-only beside PeerLogThrottle.h, for the hubs of every package.
#pragma once

#include <cstddef>
#include <unordered_map>

namespace Aldrix {
namespace rpc {

// Not locked: the hub guards it with its table's lock, as it guards the entries counted.
template <typename Connection>
class RegistrationQuota {
public:
    static constexpr size_t kPerConnection = 1024;

    // True, and counted, when `count` more entries fit within the connection's share.
    bool take(Connection c, size_t count) {
        auto found = m_held.find(c);
        const size_t held = found == m_held.end() ? 0 : found->second;
        if (count > kPerConnection - held) {
            return false;
        }
        if (count != 0) {
            m_held[c] = held + count;
        }
        return true;
    }

    void giveBack(Connection c, size_t count) {
        auto found = m_held.find(c);
        if (found == m_held.end()) {
            return;
        }
        if (count >= found->second) {
            m_held.erase(found);
        } else {
            found->second -= count;
        }
    }

    void forget(Connection c) { m_held.erase(c); }

private:
    std::unordered_map<Connection, size_t> m_held;
};

}  // namespace rpc
}  // namespace Aldrix
