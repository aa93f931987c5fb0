#include "module/CModuleStates.h"

#include <sstream>
#include <vector>

#include "AldrixClientLog.h"
#include "NamedMutex.h"
#include "misc/TextHelpers.h"

namespace Quorvex {
namespace module {

using Aldrix::ErrorCode;

namespace {

constexpr ErrorCode kNotMaster = 0xE0011307;

std::string textOf(IModuleData* record, const char* key) {
    return record->getBundleValueTemplate<std::string, Aldrix::VT_UTF8>(key, std::string());
}

// The record's state, or `unreadable`.
int32_t stateOf(IModuleData* record, int32_t unreadable) {
    ErrorCode rc = 0;
    const int32_t state =
        record->getBundleValueTemplate<int32_t, Aldrix::VT_INT32>("state", 0, &rc);
    return rc == 0 ? state : unreadable;
}

}  // namespace

bool isModuleJobRunning(const char* lockName) {
    Aldrix::NameMutex<1> lock(lockName, nullptr);
    if (lock.try_lock()) {
        lock.unlock();
        return false;
    }
    return true;
}

CModuleStates::~CModuleStates() {
    if (m_module != nullptr) {
        m_module->release();
    }
}

ErrorCode CModuleStates::_queryAndFixModuleStatusInMaster(IModule* module) {
    if (!m_host.isMaster()) {
        return kNotMaster;
    }
    if (module == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    IModuleDataArray* list = nullptr;
    const ErrorCode rc = module->getModulesInfo(&list);
    if (rc != 0 || list == nullptr) {
        std::ostringstream code;
        code << std::hex << rc;
        ZQ_LOG_ERROR << "[assert] 模块信息获取失败，插件管理子系统运行将会出现异常，错误码: 0x"
                     << code.str();
        return rc != 0 ? rc : Aldrix::ERR_GENERAL;
    }
    {
        std::lock_guard<std::mutex> hold(m_listLock);
        module->addRef();
        if (m_module != nullptr) {
            m_module->release();
        }
        m_module = module;
        m_list = list;
    }
    bool repaired = false;
    for (unsigned long i = 0, n = list->size(); i < n; ++i) {
        IModuleData* record = nullptr;
        if (list->get(i, &record) != 0 || record == nullptr) {
            continue;
        }
        const std::string name = textOf(record, "name");
        const int32_t state = stateOf(record, kModuleNotListed);
        // The states are written into the records themselves, so a module set to 0 here
        // counts as not installed for the records after it.
        auto store = [&](int32_t value) {
            record->putBundleValue("state", Aldrix::VT_INT32, &value, sizeof(value), true);
            return module->setModuleInfo(record) == 0;
        };
        if (name == "base" && state != kModuleInstalled) {
            store(kModuleInstalled);
        } else if (state == kModuleJobPending && !m_host.isModuleJobRunning()) {
            repaired = store(kModuleUninstalled) || repaired;
        } else if (state == kModuleInstalled && !_isDependentModulesInstalled(record)) {
            repaired = store(kModuleUninstalled) || repaired;
            ZQ_LOG_TRACE << "检测到模块[" << name << "]依赖模块未全部安装，设置模块状态为卸载";
        }
    }
    if (repaired) {
        ZQ_LOG_TRACE << "对模块状态进行了一次修复，故重启一下进程";
        m_host.restartAfterRepair();
    }
    return 0;
}

bool CModuleStates::_isDependentModulesInstalled(IModuleData* record) {
    if (record == nullptr) {
        return false;
    }
    const std::string depends = textOf(record, "depends");
    const std::string name = textOf(record, "name");
    for (const std::string& piece : splitList(depends)) {
        if (getModuleStateByName(piece.c_str()) != kModuleInstalled) {
            ZQ_LOG_TRACE << "检测到模块[" << name << "]未安装依赖模块[" << piece << "]";
            return false;
        }
    }
    return true;
}

int32_t CModuleStates::getModuleStateByName(const char* name) {
    if (name == nullptr || name[0] == '\0') {
        return kModuleNotListed;
    }
    std::lock_guard<std::mutex> hold(m_listLock);
    if (m_list == nullptr) {
        return kModuleNotListed;
    }
    for (unsigned long i = 0, n = m_list->size(); i < n; ++i) {
        IModuleData* record = nullptr;
        if (m_list->get(i, &record) != 0 || record == nullptr) {
            continue;
        }
        if (textOf(record, "name") == name) {
            return stateOf(record, kModuleStateUnreadable);
        }
    }
    return kModuleNotListed;
}

ErrorCode CModuleStates::getModuleStateAndDependsByName(const char* name, int32_t& state,
                                                        std::string& depends,
                                                        std::string& version) {
    if (name == nullptr || name[0] == '\0') {
        return Aldrix::ERR_INVALID_ARG;
    }
    std::lock_guard<std::mutex> hold(m_listLock);
    if (m_list == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    state = kModuleNotListed;
    depends.clear();
    for (unsigned long i = 0, n = m_list->size(); i < n; ++i) {
        IModuleData* record = nullptr;
        if (m_list->get(i, &record) != 0 || record == nullptr) {
            continue;
        }
        if (textOf(record, "name") == name) {
            version = textOf(record, "version");
            state = stateOf(record, kModuleNotListed);
            depends = textOf(record, "depends");
            break;
        }
    }
    return 0;
}

}  // namespace module
}  // namespace Quorvex
