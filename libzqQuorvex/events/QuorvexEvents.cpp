// The plug-in host's links to the rest of the agent: the Master's message centers, its system
// worker thread and the console-user watch it serves, and the Worker's receiver of the exit
// broadcast.
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>

#include "AldrixClientLog.h"
#include "CQuorvexImpl.h"
#include "events/CConsoleUserWatch.h"
#include "misc/TextHelpers.h"
#include "packages/content/IContent.h"
#include "plugin/CPluginMgr.h"
#include "report/CReportDataMgr.h"
#include "runloop/CRunLoop.h"

namespace Quorvex {

using Aldrix::ErrorCode;

namespace {

constexpr ErrorCode kEventsRoleRefused = 0xE0011307;
constexpr int kWorkerExitStatus = 0xffff;

}  // namespace

ErrorCode CQuorvexImpl::_initMasterLinks() {
    CReportDataMgr::instance()->makeupTaskInfoInDB();
    ErrorCode rc = _initGateway();
    if (rc != 0) {
        return rc;
    }
    rc = _startBroadcastMessageCenter();
    if (rc != 0) {
        return rc;
    }
    // The agent works on without these; each logs its own failure.
    _startContentMessageCenter();
    _createSystemWokerThread();
    _registerConsoleUserChangedEvent();
    return 0;
}

ErrorCode CQuorvexImpl::_startBroadcastMessageCenter() {
    if (m_role.load() != Aldrix::ProcessRole_Master) {
        return kEventsRoleRefused;
    }
    void* p = nullptr;
    const ErrorCode made = m_user->createAldrixInterface("rpc.IBroadcastMessageCenter", &p);
    auto* center = static_cast<Aldrix::rpc::IBroadcastMessageCenter*>(p);
    if (made != 0 || center == nullptr) {
        if (center != nullptr) {
            center->release();
        }
        ZQ_LOG_ERROR << "获取接口[rpc.IBroadcastMessageCenter]失败！错误码[0x"
                     << hexText(Aldrix::ERR_NO_INTERFACE) << "], 无法创建消息中心";
        return Aldrix::ERR_NO_INTERFACE;
    }
    // Serves "BROADCAST_" + the product name until the process ends; the host keeps its
    // reference for that long.
    const ErrorCode rc = center->start(m_user, nullptr);
    if (rc != 0) {
        ZQ_LOG_ERROR << "消息中心创建失败！错误码[0x" << hexText(rc) << "]";
        return rc;
    }
    ZQ_LOG_TRACE << "消息中心创建成功";
    return 0;
}

ErrorCode CQuorvexImpl::_startContentMessageCenter() {
    if (m_role.load() != Aldrix::ProcessRole_Master) {
        return kEventsRoleRefused;
    }
    void* p = nullptr;
    const ErrorCode made = m_user->createAldrixInterface(
        Aldrix::content::ALDRIXInterface_package_IContentMessageCenter, &p);
    auto* center = static_cast<Aldrix::content::IContentMessageCenter*>(p);
    if (made != 0 || center == nullptr) {
        if (center != nullptr) {
            center->release();
        }
        ZQ_LOG_ERROR << "获取接口[IContentMessageCenter]失败！错误码["
                     << hexText(Aldrix::ERR_NO_INTERFACE) << "],将无法创建content消息中心";
        return Aldrix::ERR_NO_INTERFACE;
    }
    const ErrorCode rc = center->start(m_user);
    if (rc != 0) {
        ZQ_LOG_ERROR << "content消息中心创建失败！错误码[0x" << hexText(rc)
                     << "]，依赖content消息中心的逻辑将会失效";
        return rc;
    }
    ZQ_LOG_TRACE << "content消息中心创建成功";
    return 0;
}

ErrorCode CQuorvexImpl::_createSystemWokerThread() {
    if (m_runLoop != nullptr) {
        return 0;
    }
    // Never freed: the loop's thread runs as long as the process.
    auto* loop = new CRunLoop();
    if (!loop->start()) {
        delete loop;
        ZQ_LOG_ERROR << "系统工作线程创建失败";
        return Aldrix::ERR_GENERAL;
    }
    m_runLoop = loop;
    return 0;
}

ErrorCode CQuorvexImpl::_registerConsoleUserChangedEvent() {
    if (m_runLoop == nullptr || m_consoleWatch != nullptr) {
        return 0;
    }
    auto* watch = new CConsoleUserWatch();
    if (!watch->attach(*m_runLoop, [this](const ConsoleUserInfo& user) {
            callbackConsoleUserChangeNotify(user.name, user.uid, user.gid);
        })) {
        // No watch: the user worker then follows the worker guard's own checks only.
        delete watch;
        return 0;
    }
    m_consoleWatch = watch;
    return 0;
}

void CQuorvexImpl::callbackConsoleUserChangeNotify(const std::string& name, uint32_t uid,
                                                   uint32_t gid) {
    ZQ_LOG_TRACE << "检测到ConsoleUser变更，uid[" << uid << "]，gid[" << gid << "]，username["
                 << name << "]";
    // Root without a name is no user at all; the login window is root under its own name
    // and ends the user's session.
    if (uid != 0 || !name.empty()) {
        uint32_t id = uid;
        indicate(m_user, 1, &id);
    }
}

ErrorCode CQuorvexImpl::_registerReceiverInWorker() {
    if (m_role.load() != Aldrix::ProcessRole_Worker) {
        return kEventsRoleRefused;
    }
    Aldrix::rpc::BroadcastType types[] = {Aldrix::rpc::MSG_WORKER_PROCESS_EXIT};
    const ErrorCode rc = m_broadcast->registerReceiver(m_user, types, 1, &m_receiver);
    if (rc == 0) {
        ZQ_LOG_ERROR << "注册MSG_WORKER_PROCESS_EXIT广播成功";
    } else {
        ZQ_LOG_ERROR << "注册MSG_WORKER_PROCESS_EXIT广播失败，无法响应退出Worker进程消息";
    }
    return rc;
}

ErrorCode CQuorvexImpl::BroadcastReceiver::queryInterface(const char* name, void** out) {
    if (name == nullptr || out == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    for (const char* id : {"IBroadcastReceiver", "rpc.IBroadcastReceiver", "IAldrixUnknown",
                           "aldrix.IAldrixUnknown"}) {
        if (std::strcmp(name, id) == 0) {
            *out = static_cast<Aldrix::rpc::IBroadcastReceiver*>(this);
            addRef();
            return 0;
        }
    }
    return Aldrix::ERR_NO_INTERFACE;
}

ErrorCode CQuorvexImpl::BroadcastReceiver::onMessage(Aldrix::rpc::BroadcastType type,
                                                     const char* text) {
    CQuorvexImpl* host = CQuorvexImpl::instance();
    if (type != Aldrix::rpc::MSG_WORKER_PROCESS_EXIT ||
        host->m_role.load() != Aldrix::ProcessRole_Worker) {
        return 0;
    }
    if (text != nullptr && text[0] != '\0') {
        ZQ_LOG_TRACE << "当前Worker进程收到广播[" << text << "]";
        if (CPluginMgr::instance()->getCurrentProcessWorkerPluginNames() != text) {
            return 0;
        }
        ZQ_LOG_TRACE << "判断当前广播是让本进程退出，直接退出进程！进程退出码：["
                     << hexText(kWorkerExitStatus) << "]";
    } else {
        ZQ_LOG_TRACE << "当前Worker进程收到退出广播，直接退出进程！进程退出码：["
                     << hexText(kWorkerExitStatus) << "]";
    }
    host->stopRun(host->m_user);
    _exitProcess(kWorkerExitStatus);
}

void CQuorvexImpl::_exitProcess(int status) {
    if (Aldrix::log::ILogger* logger = Aldrix::CStreamLogger::instance()->logger()) {
        logger->flush();
    }
    // Other threads keep running: static destructors must not run under them.
    ::_exit(status);
}

}  // namespace Quorvex
