// The "base" strategy: the exit and uninstall protection switches and password hashes, kept in
// "plugbase" for the display plug-in. Every "base" strategy writes all four values, so one
// that leaves a protection out switches it off.
#include <string.h>

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "BundleRead.h"
#include "CQuorvexPlugin.h"
#include "PlugLog.h"
#include "ProtectionPassword.h"

namespace PluginQuorvex {

using Aldrix::ErrorCode;
using Quorvex::instruction::IInstructionData;
namespace protection = Quorvex::protection;

namespace {

constexpr unsigned long kTypeBufferSize = 256;

const char* switchText(int32_t value) {
    return value == 1 ? "开启" : "关闭";
}

}  // namespace

ErrorCode CQuorvexPlugin::_onStrategyRespond(IInstructionData* data) {
    char buffer[kTypeBufferSize] = {};
    unsigned long length = sizeof(buffer);
    std::string type;
    if (data->getType(buffer, &length) == 0) {
        type.assign(buffer, strnlen(buffer, sizeof(buffer)));
    }
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    PQ_LOG_TRACE << "收到指令，指令类型: [" << type << "]";
    if (type != "base") {
        return 0;
    }
    auto storeSwitch = [&](const char* from, const char* key) {
        int32_t value = 0;
        if (!readBundleInt32(data, from, &value)) {
            value = 0;
        }
        if (m_pSettingStorage) {
            m_pSettingStorage->putBundleValue(key, Aldrix::VT_INT32, &value, sizeof(value), true);
        }
        return value;
    };
    auto storeHash = [&](const char* from, const char* key) {
        const std::string hash =
            data->getBundleValueTemplate<std::string, Aldrix::VT_UTF8>(from, std::string());
        if (m_pSettingStorage) {
            m_pSettingStorage->putBundleValue(key, Aldrix::VT_UTF8, hash.c_str(), hash.size() + 1,
                                              true);
        }
    };
    const int32_t uninstall = storeSwitch("anti_uninstall.switch", protection::kUninstallSwitchKey);
    storeHash("anti_uninstall.pass_hash", protection::kUninstallHashKey);
    PQ_LOG_TRACE << "收到防卸载[" << switchText(uninstall) << "]的指令";
    const int32_t exit = storeSwitch("anti_exit.switch", protection::kExitSwitchKey);
    storeHash("anti_exit.pass_hash", protection::kExitHashKey);
    PQ_LOG_TRACE << "收到防退出[" << switchText(exit) << "]的指令";
    return 0;
}

}  // namespace PluginQuorvex
