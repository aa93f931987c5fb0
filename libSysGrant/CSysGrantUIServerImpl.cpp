/*
 * Turns records received over RPC into permission dialogs. OnAccept opens an empty GUID set for a
 * session, OnReceiveData shows or closes the dialog that a record's GUID names, and OnCloseSession
 * takes down the dialogs the session still owns. Two maps under m_lock describe the same ownership
 * from both ends: m_dialogs leads from a GUID to its dialog and owner, m_sessions from a session
 * to its GUIDs. A change to one needs the matching change to the other before the lock is let go,
 * because the per-session limit is counted on the sets.
 */
#include "CSysGrantUIServerImpl.h"

#include <cstring>

#include "AldrixClientLog.h"
#include "CSysGrantImpl.h"
#include "SysGrantRecord.h"

namespace SysGrant {

namespace {

// Gives up the reference held on a dialog. A dialog that was in m_dialogs has its entry erased
// before this call, so no later lookup finds a pointer without a reference behind it.
void releaseDialog(lumra::ILumraSysGrantDialog* dialog) {
    static_cast<Aldrix::IAldrixUnknown*>(dialog)->release();
}

}  // namespace

ErrorCode CSysGrantUIServerImpl::queryInterface(const char* name, void** out) {
    if (name == nullptr || out == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    void* found = nullptr;
    if (std::strcmp(name, "ISysGrantUIServer") == 0 ||
        std::strcmp(name, "SysGrant.ISysGrantUIServer") == 0) {
        // The cast comes before the pointer is stored as void*, because the class has several
        // bases that may sit at different addresses; the caller must read it as the interface it
        // named.
        found = static_cast<ISysGrantUIServer*>(this);
    } else if (std::strcmp(name, "IAldrixUnknown") == 0 ||
               std::strcmp(name, "aldrix.IAldrixUnknown") == 0) {
        found = static_cast<Aldrix::IAldrixUnknown*>(this);
    } else {
        return Aldrix::ERR_NO_INTERFACE;
    }
    *out = found;
    // The caller gets a reference of its own; a refused call takes none and leaves *out as it was.
    m_refCount.fetch_add(1, std::memory_order_relaxed);
    return Aldrix::ALDRIX_OK;
}

// Callbacks may arrive once CreateRpcServer has been called, and setDialogFactory takes no lock,
// so a factory has to be set before this runs.
ErrorCode CSysGrantUIServerImpl::init(Aldrix::IAldrixUser* /*user*/) {
    Aldrix::rpc::ISafeRpcManager* rpc = CSysGrantImpl::instance()->rpcManager();
    if (rpc == nullptr) {
        return Aldrix::ERR_NO_INTERFACE;
    }
    // Who may connect (root, this process's user and the console user, each checked by the
    // kernel's peer credentials) is the RPC layer's policy for this name.
    const ErrorCode rc = rpc->CreateRpcServer(kSysGrantServerName, this);
    rpc->release();
    return rc;
}

void CSysGrantUIServerImpl::OnAccept(Aldrix::rpc::ISafeRpcSessionHandler* session) {
    std::lock_guard<std::mutex> hold(m_lock);
    // The session pointer serves only as a map key: it is compared, not dereferenced, and no
    // reference is taken. Records from a session without an entry here are ignored.
    m_sessions.emplace(session, std::set<Aldrix::AldrixGuid>());
}

lumra::ILumraSysGrantDialog* CSysGrantUIServerImpl::_createDialog() {
    if (m_factory) {
        return m_factory();
    }
    Aldrix::IAldrixUser* user = CSysGrantImpl::instance()->user();
    if (user == nullptr) {
        return nullptr;
    }
    void* raw = nullptr;
    const ErrorCode rc =
        user->createAldrixInterface(lumra::ALDRIXInterface_package_ILumraSysGrantDialog, &raw);
    user->release();
    auto* dialog = static_cast<lumra::ILumraSysGrantDialog*>(raw);
    // A failed call may still have filled raw; that object is released here, so a caller gets null
    // for every failure.
    if (rc != Aldrix::ALDRIX_OK && dialog != nullptr) {
        releaseDialog(dialog);
        dialog = nullptr;
    }
    return dialog;
}

void CSysGrantUIServerImpl::OnReceiveData(Aldrix::rpc::ISafeRpcSessionHandler* session,
                                          unsigned /*messageType*/, const void* data,
                                          unsigned long length) {
    Aldrix::guarded([&]() -> ErrorCode {
        RecordView record;
        if (!parseRecord(data, length, &record)) {
            ZQ_LOG_ERROR << "收到的RPC数据异常,commandBufferLen[" << length << "],cbSize["
                         << record.totalSize << "],headerSize[" << record.headerSize << "]";
            return Aldrix::ERR_INVALID_ARG;
        }
        // Held to the end of the lambda, dialog calls included, so two shows of one GUID cannot
        // both create a dialog. The mutex is not recursive: a dialog must not call back into this
        // object on the same thread.
        std::lock_guard<std::mutex> hold(m_lock);
        auto ownSession = m_sessions.find(session);
        if (ownSession == m_sessions.end()) {
            return Aldrix::ALDRIX_OK;
        }
        auto found = m_dialogs.find(record.guid);
        // An action that is neither close nor show matches no branch and changes nothing.
        if (record.action == kSysGrantClose) {
            lumra::ILumraSysGrantDialog* dialog = nullptr;
            if (found != m_dialogs.end()) {
                dialog = found->second.dialog;
                // Whichever session closes it, the GUID leaves its owner's set.
                auto owner = m_sessions.find(found->second.owner);
                if (owner != m_sessions.end()) {
                    owner->second.erase(record.guid);
                }
                // The owner had to be looked up first, as this erase ends the iterator. The local
                // pointer keeps the dialog reachable for closeDialog.
                m_dialogs.erase(found);
            }
            ownSession->second.erase(record.guid);
            ErrorCode code = Aldrix::ALDRIX_OK;
            if (dialog != nullptr) {
                code = dialog->closeDialog();
                releaseDialog(dialog);
            }
            ZQ_LOG_TRACE << "弹窗GUID[" << record.guid.toString() << "关闭结果code[" << std::hex
                         << code << "]";
        } else if (record.action == kSysGrantShow) {
            // A GUID the session already owns costs nothing new. With 8 prompts open, showing one
            // of them again passes, while a ninth GUID is refused. Taking over another session's
            // GUID counts toward this session's 8 but not toward the 16, since the number of
            // dialogs stays the same.
            const bool owned = ownSession->second.count(record.guid) != 0;
            ErrorCode refusal = Aldrix::ALDRIX_OK;
            if (!owned && ownSession->second.size() >= kMaxPromptsPerSession) {
                refusal = kErrTooManyPrompts;  // one peer cannot cover the screen with prompts
            } else if (found == m_dialogs.end() && m_dialogs.size() >= kMaxPromptsOpen) {
                refusal = kErrTooManyPrompts;  // nor can many peers together
            }
            if (refusal != Aldrix::ALDRIX_OK) {
                ZQ_LOG_ERROR << "弹窗GUID[" << record.guid.toString() << "]超出弹窗上限[单个连接"
                             << kMaxPromptsPerSession << ",全部" << kMaxPromptsOpen
                             << "]，忽略，错误码[" << std::hex << refusal << "]";
                return refusal;
            }
            lumra::ILumraSysGrantDialog* dialog = nullptr;
            if (found != m_dialogs.end()) {
                dialog = found->second.dialog;
                // This show opens the dialog anew: it is this session's from now on, and the
                // end of the session that had it no longer closes it.
                if (found->second.owner != session) {
                    auto previous = m_sessions.find(found->second.owner);
                    if (previous != m_sessions.end()) {
                        previous->second.erase(record.guid);
                    }
                    found->second.owner = session;
                }
            } else {
                dialog = _createDialog();
                // Neither map has been touched yet, so a later show of this GUID simply tries to
                // create the dialog again.
                if (dialog == nullptr) {
                    return Aldrix::ALDRIX_OK;
                }
                m_dialogs.emplace(record.guid, Prompt{dialog, session});
            }
            ownSession->second.insert(record.guid);
            const int32_t type = record.type;
            dialog->putBundleValue(lumra::kSysGrantDialogKeyType, Aldrix::VT_INT32, &type,
                                   sizeof(type), false);
            // The size includes the terminating NUL: "abc" is passed as 4 bytes. Both values are
            // put before showDialog, also when an open dialog is shown again with a new type or
            // name.
            dialog->putBundleValue(lumra::kSysGrantDialogKeyName, Aldrix::VT_STRING,
                                   record.name.c_str(), record.name.size() + 1, false);
            const ErrorCode code = dialog->showDialog();
            ZQ_LOG_TRACE << "弹窗GUID[" << record.guid.toString() << "创建结果code[" << std::hex
                         << code << "]";
        }
        return Aldrix::ALDRIX_OK;
    });
}

void CSysGrantUIServerImpl::OnCloseSession(Aldrix::rpc::ISafeRpcSessionHandler* session,
                                           ErrorCode /*error*/) {
    Aldrix::guarded([&]() -> ErrorCode {
        std::lock_guard<std::mutex> hold(m_lock);
        auto ownSession = m_sessions.find(session);
        if (ownSession == m_sessions.end()) {
            return Aldrix::ALDRIX_OK;
        }
        // The loop erases from m_dialogs only, which leaves the set it walks intact; the set
        // itself goes with the session's entry after the loop.
        for (const Aldrix::AldrixGuid& guid : ownSession->second) {
            auto found = m_dialogs.find(guid);
            // Only the dialogs this session opened as they are now.
            if (found != m_dialogs.end() && found->second.owner == session) {
                lumra::ILumraSysGrantDialog* dialog = found->second.dialog;
                m_dialogs.erase(found);
                // The last reference closes and ends the dialog.
                releaseDialog(dialog);
            }
        }
        m_sessions.erase(ownSession);
        return Aldrix::ALDRIX_OK;
    });
}

}  // namespace SysGrant
