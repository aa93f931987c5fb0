// Restarting the agent: the stop request to the service daemon, then the guard.
#include <unistd.h>

#include <cerrno>

#include "AldrixClientLog.h"
#include "CHelperImpl.h"
#include "packages/os/IProcessThreadUtils.h"

namespace zqhelper {

namespace {
constexpr char kDaemonServer[] = "pipe.process.agent.srv";
constexpr unsigned kExitMessage = 0x10010002;
constexpr unsigned kConnectSeconds = 3;
constexpr unsigned kAnswerSeconds = 3;
constexpr uint32_t kRetryPauseMs = 500;
}  // namespace

bool CHelperImpl::_exitMasterByRpc() {
    if (!m_rpcClient || !m_rpcClient->ConnectToServer(kDaemonServer, kConnectSeconds)) {
        return false;
    }
    ZQ_LOG_TRACE << "开始退出[" << kDaemonServer << "]";
    return m_rpcClient->SendRpcData(kExitMessage, "exit", kAnswerSeconds);
}

void CHelperImpl::RestartAgent() {
    if (_exitMasterByRpc()) {
        ZQ_LOG_TRACE << "master服务退出成功";
    } else {
        ZQ_LOG_ERROR << "master服务退出失败，重试一次";
        clock().sleepMs(kRetryPauseMs);
        if (!_exitMasterByRpc()) {
            ZQ_LOG_ERROR << "master服务仍然退出失败，会再重启一次master";
        }
    }
    // The start answers 0 once the guard's process is forked: a guard the system refuses to
    // run would fail only in that child, and the agent would stay down after a success line.
    Aldrix::ErrorCode rc = Aldrix::ERR_NO_INTERFACE;
    if (m_processUtils && ::access(m_strGuardPath.c_str(), X_OK) != 0 && errno == EACCES) {
        rc = Aldrix::ERR_NOT_PERMITTED;
    } else if (m_processUtils) {
        rc = m_processUtils->launchAgentProcess(m_strGuardPath.c_str(), "-restart", nullptr,
                                                nullptr, false, true, 0);
    }
    if (rc == 0) {
        ZQ_LOG_TRACE << "guard重启成功";
    } else {
        // Nothing else brings the agent back: say so.
        ZQ_LOG_ERROR << "guard[" << m_strGuardPath << "]启动失败，错误码[0x" << std::hex << rc
                     << "]";
    }
}

}  // namespace zqhelper
