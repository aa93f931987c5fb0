// The server's instructions as the display plug-in takes them: notice tasks go to the notice
// manager, the "global" strategy sets the silent mode; everything else is declined.
#include <cstring>

#include "AgentTray.h"
#include "BundleInt.h"
#include "CAgentTray.h"
#include "CDisplayPlugin.h"
#include "IssueNoticeTask.h"
#include "PlugShowLog.h"

namespace PlugShow {

using Aldrix::ErrorCode;
using Quorvex::instruction::IInstructionData;

namespace {

constexpr int32_t kStrategyClass = 1;
constexpr int32_t kTaskClass = 2;
constexpr int32_t kNoticeTaskType = 10270;
constexpr char kGlobalStrategy[] = "global";
constexpr char kSilentSwitchKey[] = "silent_run_mode.switch";
constexpr char kInstructionProductSection[] = "product";
constexpr ErrorCode kKeyAbsent = 0xE0011030;

}  // namespace

void CDisplayPlugin::_initNotices() {
    NoticeServices services;
    services.user = m_pQuorvexUser;
    services.pool = m_pThreadPool;
    services.dialogs = m_pWarnDialog;
    services.misc = m_pQuorvexMisc;
    services.json = m_pSafeJsonReader;
    if (m_pInstruction) {
        m_pInstruction->queryInterface(Quorvex::instruction::ALDRIXInterface_IInstructionEx,
                                       services.finisher.receiveVoid());
    }
    if (!services.finisher) {
        PS_LOG_ERROR
            << "获取接口[quorvex.instruction.IInstructionEx]失败，下发通知任务将无法反馈结果";
    }
    IssueNoticeTaskMgr::instance()->init(std::move(services));
}

ErrorCode CDisplayPlugin::onInstructionArrived(IInstructionData* data) {
    if (data == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    return Aldrix::guarded([&]() -> ErrorCode {
        int32_t instructionClass = 0;
        const ErrorCode rc = readBundleInt32(data, "instructionClass", &instructionClass);
        if (rc != 0) {
            return Aldrix::ERR_GENERAL;
        }
        if (instructionClass == kStrategyClass) {
            return _onStrategiesRespond(data);
        }
        if (instructionClass == kTaskClass) {
            return _onTasksRespond(data);
        }
        return Aldrix::ERR_GENERAL;
    });
}

ErrorCode CDisplayPlugin::_onTasksRespond(IInstructionData* data) {
    int32_t type = 0;
    readBundleInt32(data, "task_type", &type);
    PS_LOG_TRACE << "收到任务，任务类型：" << type;
    if (type == kNoticeTaskType) {
        return IssueNoticeTaskMgr::instance()->handleIssueNoticeInstruction(data);
    }
    return Aldrix::ERR_GENERAL;
}

ErrorCode CDisplayPlugin::_onStrategiesRespond(IInstructionData* data) {
    char buffer[256] = {};
    unsigned long length = sizeof(buffer);
    std::string type;
    if (data->getType(buffer, &length) == 0) {
        type.assign(buffer, strnlen(buffer, sizeof(buffer)));
    }
    PS_LOG_DEBUG << "收到策略，策略类型：" << type;
    if (type == kGlobalStrategy) {
        return _onGlobalStrategyRespond(data);
    }
    return Aldrix::ERR_GENERAL;
}

ErrorCode CDisplayPlugin::_onGlobalStrategyRespond(IInstructionData* data) {
    const bool before = AgentTray::silentStatus.load();
    bool silent = before;
    int32_t value = 0;
    ErrorCode result = readBundleInt32(data, kSilentSwitchKey, &value);
    if (result == 0) {
        silent = value != 0;
        PS_LOG_DEBUG << "silent_run_mode.switch的值为:" << value;
    } else if (result == kKeyAbsent) {
        silent = false;
        PS_LOG_TRACE << "策略silent_run_mode.switch不存在,关闭静默模式";
    } else {
        PS_LOG_ERROR << "读取策略silent_run_mode.switch失败！错误码[0x" << std::hex << result
                     << "],不会变更当前静默模式状态";
    }
    if (silent != before) {
        AgentTray::silentStatus.store(silent);
        ErrorCode rc = m_pProductSettings
                           ? m_pProductSettings->openStrorage(kInstructionProductSection)
                           : ErrorCode(Aldrix::ERR_NO_INTERFACE);
        if (rc == 0) {
            rc = m_pProductSettings->putBundleValue(AgentTray::silentModeKey, Aldrix::VT_BOOL,
                                                    &silent, 1, true);
        }
        if (rc != 0) {
            PS_LOG_ERROR
                << "ISettingStrorage putBundleValue StorageProductAttrSilentMode失败！错误码[0x"
                << std::hex << rc << "],可能导致下次程序启动无法获取正确的静默模式状态";
        }
        result = rc;
        PS_LOG_TRACE << "触发策略静默模式状态变更事件";
        CAgentTray::instance()->OnSilentModeChange();
    }
    PS_LOG_DEBUG << "静默模式通过策略置为" << (AgentTray::silentStatus.load() ? "启用" : "禁用");
    return result;
}

}  // namespace PlugShow
