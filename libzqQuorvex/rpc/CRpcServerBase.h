// Base of the host's services that serve a named RPC server.
#pragma once

#include "packages/rpc/ISafeRpc.h"

namespace Quorvex {

// The derived service overrides the callbacks it needs (all do nothing here). A server's
// callback must live as long as the process.
class CRpcServerBase : public Aldrix::rpc::ISafeRpcServerCallback {
public:
    void OnAccept(Aldrix::rpc::ISafeRpcSessionHandler* session) override;
    void OnReceiveData(Aldrix::rpc::ISafeRpcSessionHandler* session, unsigned int type,
                       const void* data, unsigned long length) override;
    void OnCloseSession(Aldrix::rpc::ISafeRpcSessionHandler* session,
                        Aldrix::ErrorCode error) override;

    // Opens the server `name` with this object as its callback. 0xE0010000 without the RPC
    // manager; 0xE0010004 null or empty name; the manager's code (0xE0011020 the name is
    // already served by this process).
    Aldrix::ErrorCode startRpcServer(const char* name);

protected:
    CRpcServerBase() = default;
    ~CRpcServerBase();
    CRpcServerBase(const CRpcServerBase&) = delete;
    CRpcServerBase& operator=(const CRpcServerBase&) = delete;

    Aldrix::rpc::ISafeRpcManager* m_rpcManager = nullptr;
};

}  // namespace Quorvex
