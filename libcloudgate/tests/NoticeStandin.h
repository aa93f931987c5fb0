// The desktop's notice server "lumraNotifyDialog" as the gateway meets it: a local RPC server
// in the test's process that records every message it receives.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "GlobalHelper.h"
#include "packages/rpc/ISafeRpc.h"

namespace gwtest {

class NoticeStandin : public Aldrix::rpc::ISafeRpcServerCallback {
public:
    struct Message {
        unsigned type;
        std::string payload;
    };

    // The one server of the process (a name is served once); null when it could not be
    // opened. The gateway's helper must be initialised.
    static NoticeStandin* instance() {
        static NoticeStandin s_standin;
        static const bool s_open = [] {
            Aldrix::rpc::ISafeRpcManager* manager = gateway::GlobalHelper::instance()->rpcManager;
            return manager != nullptr &&
                   manager->CreateRpcServer("lumraNotifyDialog", &s_standin) == 0;
        }();
        return s_open ? &s_standin : nullptr;
    }

    std::vector<Message> messages() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_messages;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_messages.clear();
    }

    void OnAccept(Aldrix::rpc::ISafeRpcSessionHandler*) override {}
    void OnReceiveData(Aldrix::rpc::ISafeRpcSessionHandler*, unsigned type, const void* data,
                       unsigned long length) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_messages.push_back({type, std::string(static_cast<const char*>(data), length)});
    }
    void OnCloseSession(Aldrix::rpc::ISafeRpcSessionHandler*, Aldrix::ErrorCode) override {}

private:
    std::mutex m_lock;
    std::vector<Message> m_messages;
};

}  // namespace gwtest
