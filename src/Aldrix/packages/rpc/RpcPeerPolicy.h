// Who may talk to a named server: the peer's user id, read from the kernel when the
// connection is made, must be one the name's policy allows. Servers check their clients;
// clients check the server they reached the same way, so nobody can stand in for a server.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "packages/rpc/ISafeRpc.h"

namespace Aldrix {
namespace rpc {

struct RpcPeerPolicy {
    bool allowRoot = true;
    bool allowOwnUser = true;        // this process's effective user
    bool allowConsoleUser = false;   // whoever is logged on at the console right now
    bool allowAnyLocalUser = false;  // any user of the user database
    std::vector<uint32_t> extraUsers;
    // Sessions one user other than root and this process's user may hold at once on a
    // server; connections past it are refused. Such a session costs no thread while idle.
    uint32_t maxSessionsPerUser = 16;

    // True when a peer running as `uid` may talk to us; false for an unknown uid (-1).
    bool allows(int64_t uid) const;
    // 0600 when only root and this user may connect, else 0666 (peers are then filtered
    // by the uid check).
    uint32_t socketMode() const;
};

// isPrivilegedPeer (root and this process's own user) is in ISafeRpc.h, for the servers of
// other packages.

// The policy of a server name: one set by setPeerPolicy for the name or the longest
// matching prefix, else the built-in table (the two servers whose clients are programs of the
// console user: the permission prompt server and the main window's hand-over "lumra", each
// with a bound on that user's sessions; the plug-in host's gateway server, root only), else
// root and this process's user: every other server of the agent (the hubs, the daemon's own
// server, the plug-in host's instruction and report servers) is reached by the agent's own
// processes only, all of which run as root.
RpcPeerPolicy peerPolicyFor(const std::string& name);

// Who may serve `name` for a client of this process: a policy set by setPeerPolicy, else
// root and this user, plus the console user for the servers of the console user's programs.
// Hubs reached by the console user's processes still have to run as root or as the client.
RpcPeerPolicy serverPolicyFor(const std::string& name);

// Sets the policy of `name`, or of every name starting with it when `isPrefix`, for both
// ends: later servers of the name check their clients by it, later clients their server.
void setPeerPolicy(const std::string& name, const RpcPeerPolicy& policy, bool isPrefix = false);
// Forgets every policy set by setPeerPolicy.
void clearPeerPolicies();

}  // namespace rpc
}  // namespace Aldrix
