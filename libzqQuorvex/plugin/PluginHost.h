// What the plug-in manager and its plug-ins borrow from the plug-in host: the process role,
// the host's user, the plug-in configuration directory and common framework objects. Read
// from the host once, when the manager initialises; nothing here is owned.
#pragma once

#include <cstdint>
#include <string>

#include "IAldrix.h"
#include "packages/os/ILoader.h"
#include "packages/os/IOS.h"
#include "packages/rpc/IBroadcast.h"
#include "packages/time/ITime.h"

namespace Quorvex {

struct PluginHost {
    int32_t role = Aldrix::ProcessRole_Master;
    std::string roleText = "N/A";
    Aldrix::IAldrixUser* user = nullptr;
    std::string plugconfPath;
    Aldrix::os::IOS* os = nullptr;
    Aldrix::os::loader::ILoader* loader = nullptr;
    Aldrix::time::ITime* time = nullptr;
    Aldrix::rpc::IBroadcastManager* broadcast = nullptr;

    // The values of the process's plug-in host object as they stand now.
    static PluginHost fromQuorvexHost();
};

}  // namespace Quorvex
