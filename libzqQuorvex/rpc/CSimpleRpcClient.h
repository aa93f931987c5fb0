// Request-and-answer exchanges with one named RPC server: a request of a message type is
// answered by the server with a message of the same type; the answer's data is not read.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "packages/rpc/ISafeRpc.h"
#include "task/HostClock.h"

namespace Quorvex {

class CSimpleRpcClient : public Aldrix::rpc::ISafeRpcClientCallback {
public:
    // Makes the RPC manager through the host's user (none when that fails).
    CSimpleRpcClient();
    // Closes the connection and waits (at most a few seconds) for its close callback, which
    // must not reach a freed client.
    virtual ~CSimpleRpcClient();
    CSimpleRpcClient(const CSimpleRpcClient&) = delete;
    CSimpleRpcClient& operator=(const CSimpleRpcClient&) = delete;

    // 0 at once when connected; 0xE0010000 without the manager; the manager's code
    // (0xE0010016 nobody listened within `timeout` seconds).
    Aldrix::ErrorCode ConnectToServer(const char* name, unsigned int timeout);
    // Closes the connection; false without the manager.
    bool DisconnectToServer();
    // Sends `text` with its NUL as a message of `type` and polls every millisecond, up to
    // `waitMs` times, for a message of the same type. 0 answered; 0xE0010004 null or empty text;
    // 0xE0011021 not connected; 0xE0010000 the session refused the message; 0xE0010016 no answer in
    // time (an answer arriving later is ignored). Exchanges of one client run one at a time.
    Aldrix::ErrorCode SendRpcData(unsigned int type, const char* text, unsigned int waitMs);
    // Whether the last exchange was answered.
    bool IsSendSucceed();
    // What the answer's polls wait through (default: the product's clock).
    void setClock(std::shared_ptr<IHostClock> clock);

    void OnConnect(Aldrix::rpc::ISafeRpcSessionHandler* session) override;
    void OnReceiveData(unsigned int type, const void* data, unsigned long length) override;
    void OnClose(Aldrix::ErrorCode error) override;

private:
    static constexpr uint32_t kNoExchange = 0xFFFFFFFF;

    Aldrix::rpc::ISafeRpcManager* m_rpcManager = nullptr;
    std::mutex m_lock;
    Aldrix::rpc::ISafeRpcSessionHandler* m_session = nullptr;
    std::atomic<bool> m_answered{false};
    std::atomic<uint32_t> m_expectedType{0};
    std::shared_ptr<IHostClock> m_clock = productHostClock();
    // Sessions made and not yet closed, and how many of them were already let go, so that
    // the close of a dropped session never drops a newer one.
    std::condition_variable m_closed;
    unsigned m_open = 0;
    unsigned m_dropped = 0;
};

}  // namespace Quorvex
