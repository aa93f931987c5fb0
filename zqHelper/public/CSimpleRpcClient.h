// zqHelper's client of one named RPC server: sends one text and waits a bounded number of
// seconds for an answer of the same message type. Only a server run by root is talked to.
// The display plug-in sends the daemon its "exit" through the same client.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "HelperClock.h"
#include "packages/rpc/ISafeRpc.h"

namespace zqhelper {

class CSimpleRpcClient : public Aldrix::rpc::ISafeRpcClientCallback {
public:
    // Makes "rpc.ISafeRpcManager" through `user`; without a user, or when that fails, every
    // call below fails. The waits of SendRpcData go through `clock`.
    CSimpleRpcClient(Aldrix::IAldrixUser* user, std::shared_ptr<HelperClock> clock);
    // Closes a kept session and waits (a few seconds at most) for its close callback, then
    // releases the manager.
    virtual ~CSimpleRpcClient();
    CSimpleRpcClient(const CSimpleRpcClient&) = delete;
    CSimpleRpcClient& operator=(const CSimpleRpcClient&) = delete;

    // Connects anew (a session kept before is replaced): true when the manager connected
    // within `seconds` to a server whose process runs as root.
    bool ConnectToServer(const char* name, unsigned seconds);
    // Closes the kept session; false without a manager or a session.
    bool DisconnectToServer();
    // Queues `text` with its NUL as one message of type `id`, then checks for the answer and
    // waits one second between checks, `seconds` times at most. Whether an answer of type
    // `id` came. False at once for a missing or empty text or without a session.
    bool SendRpcData(unsigned id, const char* text, unsigned seconds);
    // Whether the last send was answered.
    bool IsSendSucceed() const;

    void OnConnect(Aldrix::rpc::ISafeRpcSessionHandler* session) override;
    void OnReceiveData(unsigned type, const void* data, unsigned long length) override;
    void OnClose(Aldrix::ErrorCode error) override;

private:
    Aldrix::rpc::ISafeRpcSessionHandler* takeSessionRef();

    Aldrix::rpc::ISafeRpcManager* m_rpcManager = nullptr;
    std::shared_ptr<HelperClock> m_clock;
    mutable std::mutex m_lock;
    std::condition_variable m_closed;
    Aldrix::rpc::ISafeRpcSessionHandler* m_session = nullptr;
    std::atomic<bool> m_replied{false};
    std::atomic<uint32_t> m_pendingId{0};
    // Sessions handed to OnConnect whose OnClose has not come yet, and of those the ones
    // already let go (replaced, refused or closed here), so that a late close never drops
    // a newer session.
    unsigned m_open = 0;
    unsigned m_dropped = 0;
    bool m_lastRefused = false;
};

}  // namespace zqhelper
