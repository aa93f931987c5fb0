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

// Prompts one session may keep open at once, and all sessions together: shows of further
// GUIDs are logged with kErrTooManyPrompts and ignored. Each prompt is a window of the console
// user's interface (about a megabyte of it); the product asks for two kinds of permission.
inline constexpr size_t kMaxPromptsPerSession = 8;
inline constexpr size_t kMaxPromptsOpen = 16;
inline constexpr Aldrix::ErrorCode kErrTooManyPrompts = 0xE0010023;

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

    // A dialog and the session whose show opened it as it is now: only that session's end
    // closes it.
    struct Prompt {
        lumra::ILumraSysGrantDialog* dialog = nullptr;
        Aldrix::rpc::ISafeRpcSessionHandler* owner = nullptr;
    };

    // Each session's GUIDs are those of the dialogs it owns.
    std::map<Aldrix::rpc::ISafeRpcSessionHandler*, std::set<Aldrix::AldrixGuid>> m_sessions;
    std::map<Aldrix::AldrixGuid, Prompt> m_dialogs;
    std::mutex m_lock;
    DialogFactory m_factory;
};

}  // namespace SysGrant
