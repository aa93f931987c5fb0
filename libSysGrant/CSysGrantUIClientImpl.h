// The permission request client ("SysGrant.ISysGrantUIClient"): keeps the newest request per
// GUID and delivers it over "com.pipe.ISysGrantServer", reconnecting every 5000 ms while the
// server is away. One per process, made on first use, never freed.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "AldrixObject.h"
#include "ISysGrant.h"
#include "packages/rpc/ISafeRpc.h"
#include "packages/time/ITime.h"

namespace SysGrant {

inline constexpr uint32_t kReconnectPauseMs = 5000;

class CSysGrantUIClientImpl
    : public Aldrix::CObjectBaseImpl<CSysGrantUIClientImpl, ISysGrantUIClient>,
      public Aldrix::rpc::ISafeRpcClientCallback,
      public Aldrix::singleton_object {
public:
    ErrorCode requestSysGrantUI(Aldrix::IAldrixUser* user, _SysGrantUIRequest* request) override;
    ErrorCode queryInterface(const char* name, void** out) override;

    void OnConnect(Aldrix::rpc::ISafeRpcSessionHandler* session) override;
    void OnReceiveData(unsigned messageType, const void* data, unsigned long length) override;
    void OnClose(ErrorCode error) override;

    // The clock the reconnect thread pauses with; null (the default) is the package's
    // "time.ITime". The object must outlive its use.
    void setClock(Aldrix::time::ITime* clock) { m_clock.store(clock); }

    // For the package's own checks: the pending records (GUID order) and whether a session is
    // kept.
    std::vector<std::vector<uint8_t>> pendingRecords();
    bool connected();

private:
    void _resendRpcRequest();
    void _resetRpcRequest();
    void _startReconnectThread();
    void _reconnectThread();
    void _pause();

    bool m_idle = true;
    Aldrix::rpc::ISafeRpcSessionHandler* m_session = nullptr;
    std::map<Aldrix::AldrixGuid, std::vector<uint8_t>> m_pending;
    std::mutex m_lock;
    std::atomic<Aldrix::time::ITime*> m_clock{nullptr};
};

}  // namespace SysGrant
