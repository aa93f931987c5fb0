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

RpcPeerPolicy consoleReachable() {
    RpcPeerPolicy p;
    p.allowConsoleUser = true;
    return p;
}

// Servers that processes of the console user reach.
const char* const kConsolePrefixes[] = {"BROADCAST_", "CONTENT_"};
// The daemon's server answers everyone it admits and acts on a command from root only.
const char* const kConsoleNames[] = {"lumra", "lumraNotifyDialog", "com.pipe.ISysGrantServer",
                                     "pipe.process.agent.srv"};
// Servers of the plug-in host in the service daemon that its workers reach: the system worker
// runs as root, the user worker as the console user. The report server is among them because a
// plug-in of the user worker reports and finishes its tasks through it.
const char* const kWorkerReachedNames[] = {
    "Instruction.rpcserver.{E704FA00-0095-4550-B1B2-54719D7CBE8E}",
    "Report.rpcserver.{67152966-F0AA-4550-9D33-5AADF339D42F}"};
// Servers that only root may talk to, whoever runs them.
const char* const kRootOnlyNames[] = {"pipe.process.agent.gateway"};
// Servers that the console user's own programs run.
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
    for (const char* n : kConsoleNames) {
        if (name == n) {
            return consoleReachable();
        }
    }
    for (const char* n : kWorkerReachedNames) {
        if (name == n) {
            return consoleReachable();
        }
    }
    for (const char* n : kRootOnlyNames) {
        if (name == n) {
            RpcPeerPolicy rootOnly;
            rootOnly.allowOwnUser = false;
            return rootOnly;
        }
    }
    for (const char* p : kConsolePrefixes) {
        if (name.rfind(p, 0) == 0) {
            return consoleReachable();
        }
    }
    return RpcPeerPolicy();
}

RpcPeerPolicy serverPolicyFor(const std::string& name) {
    RpcPeerPolicy set;
    if (overridden(name, &set)) {
        return set;
    }
    for (const char* n : kConsoleServedNames) {
        if (name == n) {
            return consoleReachable();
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
