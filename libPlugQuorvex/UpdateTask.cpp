// Task 10090: the plug-in only starts the helper's task-update job, which sends the task's
// feedback itself; the plug-in reports the task only when the helper cannot be started.
#include <string.h>

#include <string>

#include "BundleRead.h"
#include "CQuorvexPlugin.h"
#include "PlugLog.h"

namespace PluginQuorvex {

using Aldrix::ErrorCode;
using Quorvex::instruction::IInstructionData;

namespace {

constexpr size_t kDirectoryBufferSize = 1024;

}  // namespace

std::string CQuorvexPlugin::_installDirectory() {
    char buffer[kDirectoryBufferSize] = {};
    size_t length = sizeof(buffer) - 1;
    if (!m_pOS || m_pOS->getCurProcessDirectoryA(buffer, &length) != 0) {
        return std::string();
    }
    return std::string(buffer, strnlen(buffer, sizeof(buffer)));
}

bool CQuorvexPlugin::_isMyCompanyProgram(const std::string& path, ErrorCode& callResult) {
    bool mine = false;
    callResult = m_pSignVerify ? m_pSignVerify->smartIsMyCompanyFileA(path.c_str(), mine)
                               : ErrorCode(Aldrix::ERR_NO_INTERFACE);
    return callResult == 0 && mine;
}

void CQuorvexPlugin::_finishTask(int64_t taskId, int32_t status, const char* detail) {
    QUORVEX_PLUGIN_PTR(Quorvex::instruction, IInstructionEx) finisher;
    if (!m_pInstruction ||
        m_pInstruction->queryInterface(Quorvex::instruction::ALDRIXInterface_IInstructionEx,
                                       finisher.receiveVoid()) != 0 ||
        !finisher) {
        return;
    }
    finisher->finishTask(m_pAldrixUser.get(), taskId, status, detail);
}

ErrorCode CQuorvexPlugin::_dispatchUpdateTask(IInstructionData* data) {
    int32_t taskId = 0;
    if (!readBundleInt32(data, "task_id", &taskId)) {
        taskId = 0;
    }
    const std::string path = _installDirectory() + m_helperProgramName;
    ErrorCode rc = 0;
    if (!_isMyCompanyProgram(path, rc)) {
        PQ_LOG_ERROR << "校验文件[" << path << "]签名无效，错误码[0x" << std::hex << rc
                     << "]，无法启动此进程来执行任务升级";
        rc = Aldrix::ERR_NOT_SIGNED;
    } else {
        const std::string cmdLine =
            "-taskUpdate -taskid:" + std::to_string(taskId) + " -channel:program";
        PQ_LOG_TRACE << "开始启动升级进程，param:[" << cmdLine << "]";
        rc = m_pProcessThreadUtils ? m_pProcessThreadUtils->launchProcess(
                                         path.c_str(), cmdLine.c_str(), nullptr, nullptr, false, 0)
                                   : ErrorCode(Aldrix::ERR_NO_INTERFACE);
        if (rc == 0) {
            PQ_LOG_TRACE << "升级进程启动成功";
            return 0;
        }
        PQ_LOG_TRACE << "升级进程启动失败，错误码[0x" << std::hex << rc << "]，任务升级失败";
    }
    _finishTask(taskId, 1, "启动升级进程失败，任务执行失败");
    return rc;
}

}  // namespace PluginQuorvex
