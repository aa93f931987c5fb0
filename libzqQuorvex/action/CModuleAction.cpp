#include "action/CModuleAction.h"

#include <sstream>

#include "AldrixClientLog.h"
#include "action/CDllAction.h"
#include "action/CExeAction.h"

namespace Quorvex {
namespace action {

using Aldrix::ErrorCode;

std::shared_ptr<CActionBase> makeAction(const CActionConfig& config) {
    std::shared_ptr<CActionBase> action;
    if (config.type == "calldll") {
        action = std::make_shared<CDllAction>();
    } else if (config.type == "runexe") {
        action = std::make_shared<CExeAction>();
    } else {
        return action;
    }
    for (const auto& attr : config.attrs) {
        action->putAttr(attr.first.c_str(), attr.second.c_str());
    }
    return action;
}

ErrorCode excuteModuleAct(const char* module, const char* act) {
    if (module == nullptr || module[0] == '\0' || act == nullptr || act[0] == '\0') {
        return Aldrix::ERR_INVALID_ARG;
    }
    CQuorvexImpl* host = CQuorvexImpl::instance();
    ErrorCode rc = host->init(host->getAldrixUser(), Aldrix::ProcessRole_Helper, nullptr);
    if (rc != 0) {
        std::ostringstream code;
        code << std::hex << rc;
        ZQ_LOG_ERROR << "[assert] 模块配置解析失败，无法执行模块动作，错误码: 0x" << code.str();
        return rc;
    }
    // The configuration is read-only once the host is initialised.
    const auto actions = host->modActions;
    auto module_ = actions.find(module);
    if (module_ == actions.end()) {
        return 0;
    }
    auto group = module_->second.find(act);
    if (group == module_->second.end()) {
        return 0;
    }
    bool allSucceeded = true;
    for (const auto& config : group->second) {
        std::shared_ptr<CActionBase> action = config ? makeAction(*config) : nullptr;
        if (!action || action->execute() != 0) {
            allSucceeded = false;
        }
    }
    return allSucceeded ? ErrorCode(0) : ErrorCode(Aldrix::ERR_GENERAL);
}

}  // namespace action
}  // namespace Quorvex
