#include "RpcPeerPolicy.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "system/userinfo.h"

namespace Aldrix {
namespace rpc {

namespace {

struct PolicyTable {
    std::mutex lock;
    std::map<std::string, RpcPeerPolicy> exact;
    std::map<std::string, RpcPeerPolicy> prefixes;
};

PolicyTable& table() {
    static PolicyTable* s = new PolicyTable();
    return *s;
}

// Every process of the agent runs as root (the workers and the interface's processes they
// start included), so a server of ours admits root only unless its peer must be a process of
// the console user. Each such row says why, bounds that user's sessions, and its server hands
// a session nothing but answers to what the session itself asked.
struct PolicyRow {
    const char* name;
    bool ownUser;      // this process's user besides root (for a server not run as root)
    bool consoleUser;  // the console user's processes
    uint32_t maxSessionsPerUser;
};

const PolicyRow kPolicyRows[] = {
    // The permission prompt server of the user worker: its requesters are programs of the
    // console user. A session gets the answer to its own request; its prompts are bounded by
    // the server.
    {"com.pipe.ISysGrantServer", true, true, 16},
    // The main window's hand-over: a second interface process started by the file manager
    // (as the console user) passes a scan path and ends. Nothing is ever written back.
    {"lumra", true, true, 4},
    // Root only, whoever serves it: the plug-in host's gateway server acts on pulls and
    // reports for the whole agent.
    {"pipe.process.agent.gateway", false, false, 16},
};

// Servers that programs of the console user run for us (their clients accept such a server).
const char* const kConsoleServedNames[] = {"lumra", "lumraNotifyDialog"};

bool knownUser(uint32_t uid) {
    passwd record{};
    passwd* found = nullptr;
    char buffer[4096];
    return ::getpwuid_r(uid, &record, buffer, sizeof(buffer), &found) == 0 && found != nullptr;
}

}  // namespace

bool RpcPeerPolicy::allows(int64_t uid) const {
    if (uid < 0 || uid > UINT32_MAX) {
        return false;
    }
    if (allowRoot && uid == 0) {
        return true;
    }
    if (allowOwnUser && uid == static_cast<int64_t>(::geteuid())) {
        return true;
    }
    if (std::find(extraUsers.begin(), extraUsers.end(), static_cast<uint32_t>(uid)) !=
        extraUsers.end()) {
        return true;
    }
    if (allowConsoleUser && sys::getActiveUserID_inl() == uid) {
        return true;
    }
    return allowAnyLocalUser && knownUser(static_cast<uint32_t>(uid));
}

uint32_t RpcPeerPolicy::socketMode() const {
    return (allowConsoleUser || allowAnyLocalUser || !extraUsers.empty()) ? 0666 : 0600;
}

namespace {
bool overridden(const std::string& name, RpcPeerPolicy* out);
}  // namespace

RpcPeerPolicy peerPolicyFor(const std::string& name) {
    RpcPeerPolicy set;
    if (overridden(name, &set)) {
        return set;
    }
    for (const PolicyRow& row : kPolicyRows) {
        if (name == row.name) {
            RpcPeerPolicy p;
            p.allowOwnUser = row.ownUser;
            p.allowConsoleUser = row.consoleUser;
            p.maxSessionsPerUser = row.maxSessionsPerUser;
            return p;
        }
    }
    // Everything else (the hubs, the daemon's own server, the plug-in host's instruction and
    // report servers): root, and this process's own user for a process not run as root.
    return RpcPeerPolicy();
}

RpcPeerPolicy serverPolicyFor(const std::string& name) {
    RpcPeerPolicy set;
    if (overridden(name, &set)) {
        return set;
    }
    for (const char* n : kConsoleServedNames) {
        if (name == n) {
            RpcPeerPolicy p;
            p.allowConsoleUser = true;
            return p;
        }
    }
    return RpcPeerPolicy();
}

namespace {

bool overridden(const std::string& name, RpcPeerPolicy* out) {
    {
        PolicyTable& t = table();
        std::lock_guard<std::mutex> hold(t.lock);
        auto exact = t.exact.find(name);
        if (exact != t.exact.end()) {
            *out = exact->second;
            return true;
        }
        const RpcPeerPolicy* best = nullptr;
        size_t bestLength = 0;
        for (const auto& kv : t.prefixes) {
            if (name.compare(0, kv.first.size(), kv.first) == 0 && kv.first.size() >= bestLength) {
                best = &kv.second;
                bestLength = kv.first.size();
            }
        }
        if (best != nullptr) {
            *out = *best;
            return true;
        }
    }
    return false;
}

}  // namespace

void setPeerPolicy(const std::string& name, const RpcPeerPolicy& policy, bool isPrefix) {
    PolicyTable& t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    (isPrefix ? t.prefixes : t.exact)[name] = policy;
}

void clearPeerPolicies() {
    PolicyTable& t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    t.exact.clear();
    t.prefixes.clear();
}

}  // namespace rpc
}  // namespace Aldrix
