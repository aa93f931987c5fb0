// The permission request server ("SysGrant.ISysGrantUIServer"): the RPC server
// "com.pipe.ISysGrantServer", one permission dialog of the user interface per request GUID,
// closed when the request is withdrawn or the session that asked for it ends. One per
// process, made on first use, never freed.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "AldrixObject.h"
#include "ILumraUI.h"
#include "ISysGrant.h"
#include "packages/rpc/ISafeRpc.h"

namespace SysGrant {

// Prompts one session may keep open at once; shows of further GUIDs are logged and ignored.
inline constexpr size_t kMaxPromptsPerSession = 32;

class CSysGrantUIServerImpl
    : public Aldrix::CObjectBaseImpl<CSysGrantUIServerImpl, ISysGrantUIServer>,
      public Aldrix::rpc::ISafeRpcServerCallback,
      public Aldrix::singleton_object {
public:
    ErrorCode clearBundle() override { return Aldrix::ERR_NOT_IMPL; }
    ErrorCode cloneBundle(Aldrix::IIntDataBundleBase*, bool) override {
        return Aldrix::ERR_NOT_IMPL;
    }
    ErrorCode hasBundleValue(long long, bool&) override { return Aldrix::ERR_NOT_IMPL; }
    ErrorCode eraseBundleValue(long long) override { return Aldrix::ERR_NOT_IMPL; }
    ErrorCode getBundleValueType(long long, Aldrix::VALUETYPE&) override {
        return Aldrix::ERR_NOT_IMPL;
    }
    ErrorCode putBundleValue(long long, Aldrix::VALUETYPE, const void*, size_t, bool) override {
        return Aldrix::ERR_NOT_IMPL;
    }
    ErrorCode getBundleValue(long long, Aldrix::VALUETYPE, unsigned char*, size_t*) override {
        return Aldrix::ERR_NOT_IMPL;
    }
    ErrorCode getBundleValueCount(size_t&) override { return Aldrix::ERR_NOT_IMPL; }
    ErrorCode getBundleKeyList(Aldrix::IIntBundleKeyList**) override {
        return Aldrix::ERR_NOT_IMPL;
    }
    ErrorCode init(Aldrix::IAldrixUser* user) override;
    ErrorCode queryInterface(const char* name, void** out) override;

    void OnAccept(Aldrix::rpc::ISafeRpcSessionHandler* session) override;
    void OnReceiveData(Aldrix::rpc::ISafeRpcSessionHandler* session, unsigned messageType,
                       const void* data, unsigned long length) override;
    void OnCloseSession(Aldrix::rpc::ISafeRpcSessionHandler* session, ErrorCode error) override;

    // Makes the dialog object of one request; the default creates
    // "lumra.ILumraSysGrantDialog" through the package's user. Set before init.
    using DialogFactory = std::function<lumra::ILumraSysGrantDialog*()>;
    void setDialogFactory(DialogFactory factory) { m_factory = std::move(factory); }

private:
    lumra::ILumraSysGrantDialog* _createDialog();

    std::map<Aldrix::rpc::ISafeRpcSessionHandler*, std::set<Aldrix::AldrixGuid>> m_sessions;
    std::map<Aldrix::AldrixGuid, lumra::ILumraSysGrantDialog*> m_dialogs;
    std::mutex m_lock;
    DialogFactory m_factory;
};

}  // namespace SysGrant
