// Running a module's action group, and the action objects made from the configuration.
#pragma once

#include <memory>

#include "CQuorvexImpl.h"
#include "action/CActionBase.h"

namespace Quorvex {
namespace action {

// The action described by `config`; null for an unknown type.
std::shared_ptr<CActionBase> makeAction(const CActionConfig& config);

// Runs every action of group `act` of `module` in order (see IModule::excuteModuleAct).
Aldrix::ErrorCode excuteModuleAct(const char* module, const char* act);

}  // namespace action
}  // namespace Quorvex
