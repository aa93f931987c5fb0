// The user-interface executor ("lumra.ILumraUIExcutor"): makes the application in the console
// user's session, runs its event loop on the user-interface thread and quits it from any
// thread. One per process, never freed.
#pragma once

#include <QPointer>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "AldrixObject.h"
#include "ILumraUI.h"
#include "executor/CBundleStore.h"

class QApplication;

namespace lumra {

class IUiSession;
class CConsoleUserWatch;

class CLumraUIExcutorImpl : public Aldrix::CObjectBaseImpl<CLumraUIExcutorImpl, ILumraUIExcutor>,
                            public Aldrix::singleton_object {
public:
    // Where the event loop stands.
    enum class LoopState { NotStarted, Running, Ended };

    CLumraUIExcutorImpl();

    // IDataBundleBase
    Aldrix::ErrorCode clearBundle() override;
    Aldrix::ErrorCode cloneBundle(Aldrix::IDataBundleBase* target, bool overwrite) override;
    Aldrix::ErrorCode hasBundleValue(const char* key, bool& present) override;
    Aldrix::ErrorCode eraseBundleValue(const char* key) override;
    Aldrix::ErrorCode getBundleValueType(const char* key, Aldrix::VALUETYPE& type) override;
    Aldrix::ErrorCode putBundleValue(const char* key, Aldrix::VALUETYPE type, const void* data,
                                     size_t length, bool overwrite) override;
    Aldrix::ErrorCode getBundleValue(const char* key, Aldrix::VALUETYPE type, unsigned char* buffer,
                                     size_t* length) override;
    Aldrix::ErrorCode getBundleValueCount(size_t& count) override;
    Aldrix::ErrorCode getBundleKeyList(Aldrix::IBundleKeyList** list) override;

    // ILumraUIExcutor
    Aldrix::ErrorCode initUI(Aldrix::IAldrixUser* user) override;
    Aldrix::ErrorCode execUI(Aldrix::IAldrixUser* user, bool quitOnLastWindowClosed) override;
    Aldrix::ErrorCode quitUI(Aldrix::IAldrixUser* user, bool wait) override;

    Aldrix::ErrorCode queryInterface(const char* name, void** out) override;

    // In-process facts for the package's other parts.
    bool isUIThread() const;
    bool hasApplication() const;
    uint32_t consoleUserId() const { return m_consoleUid.load(); }
    LoopState loopState() const { return m_loopState.load(); }
    // The session facilities initUI uses; the platform's unless one is given before the first
    // initUI.
    void setUiSession(IUiSession* session);

private:
    IUiSession& session();
    // The first initUI's work: the session, the application and the console-user watch.
    Aldrix::ErrorCode _makeApplication();
    void _logSession(IUiSession& s);
    // Runs `quit` on the user-interface thread and waits until it ran there, or until the
    // loop is over.
    void _quitAndWait();

    unsigned m_osMajor = 0;
    unsigned m_osMinor = 0;
    bool m_graphicAccess = false;
    std::atomic<uint32_t> m_consoleUid{0};
    CBundleStore m_bundle;
    mutable std::mutex m_lock;
    std::thread::id m_uiThread;
    QApplication* m_app = nullptr;
    std::atomic<IUiSession*> m_session{nullptr};
    CConsoleUserWatch* m_watch = nullptr;

    std::atomic<LoopState> m_loopState{LoopState::NotStarted};
    // Quits waited for from other threads: each is released when its quit ran on the
    // user-interface thread or when the loop is over.
    std::mutex m_quitLock;
    std::condition_variable m_quitDone;
    uint64_t m_loopRuns = 0;
};

}  // namespace lumra
