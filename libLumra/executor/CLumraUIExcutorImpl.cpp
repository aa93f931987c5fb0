#include "executor/CLumraUIExcutorImpl.h"

#include <unistd.h>

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QMetaObject>
#include <cstring>

#include "AldrixClientLog.h"
#include "core/CLumraCore.h"
#include "executor/ConsoleUserWatch.h"
#include "executor/IUiSession.h"
#include "host/CActionTrigger.h"
#include "manager/UIManagerEntry.h"

namespace lumra {

using Aldrix::ErrorCode;

namespace {

// The application's arguments: none beyond the program's name, alive as long as it is.
int s_argc = 1;
char s_programName[] = "zqAgent";
char* s_argv[] = {s_programName, nullptr};

// Ends the process as a start-up that cannot go on: log written out, no destructors run
// under threads that still work.
[[noreturn]] void endProcess() {
    if (Aldrix::log::ILogger* logger = Aldrix::CStreamLogger::instance()->logger()) {
        logger->flush();
    }
    ::_exit(-1);
}

// The style sheets name the maker's usual interface font; the bundled CJK font stands in.
void aliasInterfaceFont() {
    const QString standIn = QStringLiteral("WenQuanYi Micro Hei");
    QFont::insertSubstitution(QStringLiteral("Microsoft YaHei"), standIn);
    QFont::insertSubstitution(QStringLiteral("Microsoft Yahei"), standIn);
}

}  // namespace

CLumraUIExcutorImpl::CLumraUIExcutorImpl() = default;

ErrorCode CLumraUIExcutorImpl::clearBundle() {
    return Aldrix::ERR_NOT_IMPL;
}
ErrorCode CLumraUIExcutorImpl::cloneBundle(Aldrix::IDataBundleBase*, bool) {
    return Aldrix::ERR_NOT_IMPL;
}
ErrorCode CLumraUIExcutorImpl::hasBundleValue(const char*, bool&) {
    return Aldrix::ERR_NOT_IMPL;
}
ErrorCode CLumraUIExcutorImpl::eraseBundleValue(const char*) {
    return Aldrix::ERR_NOT_IMPL;
}
ErrorCode CLumraUIExcutorImpl::getBundleValueType(const char*, Aldrix::VALUETYPE&) {
    return Aldrix::ERR_NOT_IMPL;
}
ErrorCode CLumraUIExcutorImpl::putBundleValue(const char* key, Aldrix::VALUETYPE type,
                                              const void* data, size_t length, bool overwrite) {
    return m_bundle.put(key, type, data, length, overwrite);
}
ErrorCode CLumraUIExcutorImpl::getBundleValue(const char* key, Aldrix::VALUETYPE type,
                                              unsigned char* buffer, size_t* length) {
    return m_bundle.get(key, type, buffer, length);
}
ErrorCode CLumraUIExcutorImpl::getBundleValueCount(size_t&) {
    return Aldrix::ERR_NOT_IMPL;
}
ErrorCode CLumraUIExcutorImpl::getBundleKeyList(Aldrix::IBundleKeyList**) {
    return Aldrix::ERR_NOT_IMPL;
}

ErrorCode CLumraUIExcutorImpl::queryInterface(const char* name, void** out) {
    if (name == nullptr || out == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    void* found = nullptr;
    if (std::strcmp(name, "ILumraUIExcutor") == 0 ||
        std::strcmp(name, "lumra.ILumraUIExcutor") == 0 || std::strcmp(name, "IDataBundle") == 0 ||
        std::strcmp(name, "aldrix.IDataBundle") == 0) {
        found = static_cast<ILumraUIExcutor*>(this);
    } else if (std::strcmp(name, "IAldrixUnknown") == 0 ||
               std::strcmp(name, "aldrix.IAldrixUnknown") == 0) {
        found = static_cast<Aldrix::IAldrixUnknown*>(this);
    } else {
        return Aldrix::ERR_NO_INTERFACE;
    }
    *out = found;
    m_refCount.fetch_add(1, std::memory_order_relaxed);
    return Aldrix::ALDRIX_OK;
}

void CLumraUIExcutorImpl::setUiSession(IUiSession* session) {
    m_session.store(session);
}

IUiSession& CLumraUIExcutorImpl::session() {
    IUiSession* given = m_session.load();
    return given != nullptr ? *given : platformUiSession();
}

bool CLumraUIExcutorImpl::isUIThread() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_app != nullptr && m_uiThread == std::this_thread::get_id();
}

bool CLumraUIExcutorImpl::hasApplication() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_app != nullptr;
}

void CLumraUIExcutorImpl::_logSession(IUiSession& s) {
    IUiSession::SessionInfo info;
    if (!s.sessionInfo(&info)) {
        return;
    }
    m_graphicAccess = info.graphicAccess;
    ZQ_LOG_TRACE << "uiSessionId:" << info.sessionId << ", uiAttribute:" << info.flags
                 << ", uiAcccessFlag:" << (info.graphicAccess ? 1 : 0);
}

ErrorCode CLumraUIExcutorImpl::_makeApplication() {
    IUiSession& s = session();
    s.osVersion(&m_osMajor, &m_osMinor);

    uint32_t uid = 0;
    if (!s.consoleUser(&uid) || uid == 0) {
        ZQ_LOG_ERROR << "异常的登陆用户";
        endProcess();
    }
    m_consoleUid.store(uid);

    _logSession(s);
    if (!m_graphicAccess) {
        if (s.joinConsoleSession(uid)) {
            _logSession(s);
        }
        // Without a display to reach, the application could not even be made.
        if (!m_graphicAccess) {
            ZQ_LOG_ERROR << "切换会话失败";
            endProcess();
        }
    }

    if (!s.prepareApplicationInfo()) {
        ZQ_LOG_ERROR << "无法连接图形界面";
        endProcess();
    }
    uimanager::applyHighDpiPolicy();
    auto* app = new QApplication(s_argc, s_argv);
    s.applicationMade();
    aliasInterfaceFont();
    if (m_osMajor > 10 || m_graphicAccess) {
        s.setActivationPolicy(app, 1);
    } else {
        s.setActivationPolicy(app, 0);
        app->setWindowIcon(QIcon(QString::fromUtf8(CLumraCore::instance()->getLogoPath())));
    }
    s.raiseUiThreadPriority();
    // Any other console user than the one the interface started for ends the loop, also one
    // that came while the application was being made.
    m_watch = new CConsoleUserWatch(
        s, uid,
        [this] {
            ZQ_LOG_TRACE << "检测到ConsoleUser变更，退出UI循环";
            quitUI(nullptr, false);
        },
        app);
    m_app = app;
    return Aldrix::ALDRIX_OK;
}

ErrorCode CLumraUIExcutorImpl::initUI(Aldrix::IAldrixUser* /*user*/) {
    return Aldrix::guarded([&]() -> ErrorCode {
        bool made = false;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (m_app == nullptr) {
                _makeApplication();
                made = m_app != nullptr;
            }
            if (m_app == nullptr) {
                return Aldrix::ERR_GENERAL;
            }
            m_uiThread = std::this_thread::get_id();
        }
        if (made) {
            // The dialog host exists from here on, on this thread, whoever asks for dialogs.
            CLumraCore::instance()->createHostWindow();
        }
        return Aldrix::ALDRIX_OK;
    });
}

ErrorCode CLumraUIExcutorImpl::execUI(Aldrix::IAldrixUser* /*user*/, bool quitOnLastWindowClosed) {
    QApplication* app = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_app == nullptr || m_uiThread != std::this_thread::get_id()) {
            return Aldrix::ERR_GENERAL;
        }
        app = m_app;
    }
    app->setQuitOnLastWindowClosed(quitOnLastWindowClosed);
    DialogWaiters::get().open();
    {
        std::lock_guard<std::mutex> hold(m_quitLock);
        ++m_loopRuns;
        m_loopState.store(LoopState::Running);
    }
    QApplication::exec();
    {
        std::lock_guard<std::mutex> hold(m_quitLock);
        m_loopState.store(LoopState::Ended);
    }
    m_quitDone.notify_all();
    // Nobody builds or closes a dialog any more: requests still waiting are released.
    DialogWaiters::get().close();
    uimanager::releaseInstanceLocks();
    return Aldrix::ALDRIX_OK;
}

void CLumraUIExcutorImpl::_quitAndWait() {
    uint64_t run = 0;
    {
        std::lock_guard<std::mutex> hold(m_quitLock);
        run = m_loopRuns;
        if (m_loopState.load() != LoopState::Running) {
            // No loop to take the request (not started, or over): nothing to wait for.
            QMetaObject::invokeMethod(m_app, "quit", Qt::QueuedConnection);
            return;
        }
    }
    auto ran = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        m_app,
        [this, ran] {
            QCoreApplication::quit();
            {
                std::lock_guard<std::mutex> hold(m_quitLock);
                *ran = true;
            }
            m_quitDone.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock<std::mutex> hold(m_quitLock);
    m_quitDone.wait(hold, [&] {
        return *ran || m_loopRuns != run || m_loopState.load() != LoopState::Running;
    });
}

ErrorCode CLumraUIExcutorImpl::quitUI(Aldrix::IAldrixUser* /*user*/, bool wait) {
    QApplication* app = nullptr;
    bool onUiThread = false;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        app = m_app;
        onUiThread = m_uiThread == std::this_thread::get_id();
    }
    if (app == nullptr) {
        return Aldrix::ERR_GENERAL;
    }
    if (!wait) {
        QMetaObject::invokeMethod(app, "quit", Qt::QueuedConnection);
    } else if (onUiThread) {
        QMetaObject::invokeMethod(app, "quit", Qt::DirectConnection);
    } else {
        _quitAndWait();
    }
    return Aldrix::ALDRIX_OK;
}

}  // namespace lumra
