#include "module/CModuleImpl.h"

#include <cstring>
#include <sstream>
#include <string>

#include "AldrixClientLog.h"
#include "CQuorvexImpl.h"
#include "action/CModuleAction.h"
#include "misc/TextHelpers.h"

namespace Quorvex {
namespace module {

using Aldrix::ErrorCode;
using Aldrix::VALUETYPE;

namespace {

std::string readText(Aldrix::IDataBundleBase* bundle, const std::string& key, ErrorCode* rc) {
    return bundle->getBundleValueTemplate<std::string, Aldrix::VT_UTF8>(key.c_str(), std::string(),
                                                                        rc);
}

// A 32-bit value; false when it cannot be read for any reason.
bool readState(Aldrix::IDataBundleBase* bundle, const std::string& key, int32_t& state) {
    ErrorCode rc = 0;
    state = bundle->getBundleValueTemplate<int32_t, Aldrix::VT_INT32>(key.c_str(), 0, &rc);
    return rc == 0;
}

// Texts of records and of the store: `withNul` counts the terminating NUL in the length.
ErrorCode putText(Aldrix::IDataBundleBase* bundle, const char* key, const std::string& text,
                  bool withNul) {
    return bundle->putBundleValue(key, Aldrix::VT_UTF8, text.c_str(),
                                  text.size() + (withNul ? 1 : 0), true);
}

// Makes the framework object `id` through the host's user.
template <class I>
I* makeThroughHost(const char* id) {
    Aldrix::IAldrixUser* user = CQuorvexImpl::instance()->getAldrixUser();
    void* p = nullptr;
    if (user == nullptr || user->createAldrixInterface(id, &p) != 0 || p == nullptr) {
        return nullptr;
    }
    return static_cast<I*>(p);
}

}  // namespace

// ---- records

CModuleDataImpl::CModuleDataImpl()
    : m_inner(makeThroughHost<Aldrix::IDataBundle>("aldrix.IDataBundle")) {}

CModuleDataImpl::~CModuleDataImpl() {
    if (m_inner != nullptr) {
        m_inner->release();
    }
}

IModuleData* CModuleDataImpl::create() {
    Aldrix::IAldrixUnknown* unknown = nullptr;
    if (InternalCreateInstance(&unknown) != 0 || unknown == nullptr) {
        return nullptr;
    }
    void* p = nullptr;
    unknown->queryInterface(ALDRIXInterface_IModuleData, &p);
    unknown->release();
    return static_cast<IModuleData*>(p);
}

ErrorCode CModuleDataImpl::clearBundle() {
    return m_inner != nullptr ? m_inner->clearBundle() : Aldrix::ERR_GENERAL;
}
ErrorCode CModuleDataImpl::cloneBundle(Aldrix::IDataBundleBase* target, bool overwrite) {
    return m_inner != nullptr ? m_inner->cloneBundle(target, overwrite) : Aldrix::ERR_GENERAL;
}
ErrorCode CModuleDataImpl::hasBundleValue(const char* key, bool& present) {
    return m_inner != nullptr ? m_inner->hasBundleValue(key, present) : Aldrix::ERR_GENERAL;
}
ErrorCode CModuleDataImpl::eraseBundleValue(const char* key) {
    return m_inner != nullptr ? m_inner->eraseBundleValue(key) : Aldrix::ERR_GENERAL;
}
ErrorCode CModuleDataImpl::getBundleValueType(const char* key, VALUETYPE& type) {
    return m_inner != nullptr ? m_inner->getBundleValueType(key, type) : Aldrix::ERR_GENERAL;
}
ErrorCode CModuleDataImpl::putBundleValue(const char* key, VALUETYPE type, const void* data,
                                          size_t length, bool overwrite) {
    return m_inner != nullptr ? m_inner->putBundleValue(key, type, data, length, overwrite)
                              : Aldrix::ERR_GENERAL;
}
ErrorCode CModuleDataImpl::getBundleValue(const char* key, VALUETYPE type, unsigned char* buffer,
                                          size_t* length) {
    return m_inner != nullptr ? m_inner->getBundleValue(key, type, buffer, length)
                              : Aldrix::ERR_GENERAL;
}
ErrorCode CModuleDataImpl::getBundleValueCount(size_t& count) {
    return m_inner != nullptr ? m_inner->getBundleValueCount(count) : Aldrix::ERR_GENERAL;
}
ErrorCode CModuleDataImpl::getBundleKeyList(Aldrix::IBundleKeyList** list) {
    return m_inner != nullptr ? m_inner->getBundleKeyList(list) : Aldrix::ERR_GENERAL;
}

// ---- lists

CModuleDataArrayImpl::~CModuleDataArrayImpl() {
    clear();
}

IModuleDataArray* CModuleDataArrayImpl::create() {
    Aldrix::IAldrixUnknown* unknown = nullptr;
    if (InternalCreateInstance(&unknown) != 0 || unknown == nullptr) {
        return nullptr;
    }
    void* p = nullptr;
    unknown->queryInterface(ALDRIXInterface_IModuleDataArray, &p);
    unknown->release();
    return static_cast<IModuleDataArray*>(p);
}

unsigned long CModuleDataArrayImpl::size() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_records.size();
}

ErrorCode CModuleDataArrayImpl::get(unsigned long index, IModuleData** out) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (out == nullptr || index >= m_records.size()) {
        return Aldrix::ERR_INVALID_ARG;
    }
    *out = m_records[index];
    return 0;
}

void CModuleDataArrayImpl::push(IModuleData* record) {
    if (record == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> hold(m_lock);
    m_records.push_back(record);
    record->addRef();
}

void CModuleDataArrayImpl::clear() {
    std::vector<IModuleData*> gone;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        gone.swap(m_records);
    }
    for (IModuleData* record : gone) {
        record->release();
    }
}

// ---- the service

CModuleImpl::CModuleImpl() {
    m_modules = CModuleDataArrayImpl::create();
    m_channels = CModuleDataArrayImpl::create();
    if (m_modules == nullptr || m_channels == nullptr) {
        ZQ_LOG_ERROR << "[assert] 创建[IModuleDataArrayPtr]失败, ModImpl将无法初始化！";
    }
    m_store = makeThroughHost<Aldrix::ISettingStrorage>("aldrix.ISettingStrorage");
    if (m_store == nullptr) {
        ZQ_LOG_ERROR << "[assert] 创建[aldrix.ISettingStrorage]失败！错误码["
                     << hexText(Aldrix::ERR_NO_INTERFACE) << "]，ModImpl将无法初始化！";
    }
}

CModuleImpl::~CModuleImpl() {
    for (Aldrix::IAldrixUnknown* owned : {static_cast<Aldrix::IAldrixUnknown*>(m_modules),
                                          static_cast<Aldrix::IAldrixUnknown*>(m_channels),
                                          static_cast<Aldrix::IAldrixUnknown*>(m_store)}) {
        if (owned != nullptr) {
            owned->release();
        }
    }
}

ErrorCode CModuleImpl::initHost(const char* what) {
    CQuorvexImpl* host = CQuorvexImpl::instance();
    const ErrorCode rc = host->init(host->getAldrixUser(), Aldrix::ProcessRole_Helper, nullptr);
    if (rc != 0) {
        ZQ_LOG_ERROR << "[assert] 模块配置解析失败，无法完成" << what << "的获取，错误码: 0x"
                     << hexText(rc);
    }
    return rc;
}

// Under m_storeLock.
ErrorCode CModuleImpl::openSection(const char* failText) {
    const ErrorCode rc = m_store->openStrorage(kModuleSection);
    if (rc != 0) {
        ZQ_LOG_ERROR << failText << hexText(rc);
    }
    return rc;
}

ErrorCode CModuleImpl::cachedList(IModuleDataArray* list, std::mutex& lock, const char* missingText,
                                  IModuleDataArray** out,
                                  const std::function<void(IModuleDataArray*)>& fill) {
    return Aldrix::guarded([&]() -> ErrorCode {
        if (list == nullptr || m_store == nullptr) {
            ZQ_LOG_ERROR << missingText;
            return Aldrix::ERR_INVALID_ARG;
        }
        if (out == nullptr) {
            return Aldrix::ERR_INVALID_ARG;
        }
        std::lock_guard<std::mutex> hold(lock);
        if (list->size() != 0) {
            *out = list;
            return 0;
        }
        ErrorCode rc = initHost("模块信息");
        if (rc != 0) {
            return rc;
        }
        std::lock_guard<std::mutex> store(m_storeLock);
        rc = openSection("[assert] 打开模块的本地配置失败，无法完成模块信息的获取，错误码: 0x");
        if (rc != 0) {
            return rc;
        }
        list->clear();
        fill(list);
        *out = list;
        return 0;
    });
}

ErrorCode CModuleImpl::getModulesInfo(IModuleDataArray** out) {
    return cachedList(
        m_modules, m_moduleLock, "[assert] 获取模块信息所需的关键接口为空，无法完成模块信息的获取",
        out, [this](IModuleDataArray* list) {
            const auto configured = CQuorvexImpl::instance()->modConfigs;
            for (const auto& entry : configured) {
                const std::string& name = entry.first;
                IModuleData* record = CModuleDataImpl::create();
                if (record == nullptr) {
                    continue;
                }
                putText(record, "name", name, true);
                if (!entry.second.first.empty()) {
                    putText(record, "desp", entry.second.first, false);
                }
                if (!entry.second.second.empty()) {
                    putText(record, "depends", entry.second.second, false);
                }
                int32_t state = 0;
                bool hasState = readState(m_store, "mod." + name + ".state", state);
                if (name == "base") {
                    state = 1;
                    hasState = true;
                }
                if (hasState) {
                    record->putBundleValue("state", Aldrix::VT_INT32, &state, sizeof(state), true);
                }
                const std::string version = readText(m_store, "mod." + name + ".version", nullptr);
                if (!version.empty()) {
                    putText(record, "version", version, false);
                }
                list->push(record);
                record->release();
            }
        });
}

ErrorCode CModuleImpl::getChannelsInfo(IModuleDataArray** out) {
    return cachedList(
        m_channels, m_channelLock,
        "[assert] 获取通道信息所需的关键接口为空，无法完成通道信息的获取", out,
        [this](IModuleDataArray* list) {
            const auto configured = CQuorvexImpl::instance()->channelConfigs;
            for (const auto& entry : configured) {
                const std::string& name = entry.first;
                IModuleData* record = CModuleDataImpl::create();
                if (record == nullptr) {
                    continue;
                }
                putText(record, "channel_name", name, true);
                ErrorCode readRc = 0;
                std::string version = readText(m_store, "channel_" + name + "_version", &readRc);
                if (readRc != 0) {
                    version = "0.0.0.0";
                }
                putText(record, "channel_version", version, true);
                const bool force = entry.second.second;
                record->putBundleValue("channel_force_upd_flag", Aldrix::VT_BOOL, &force, 1, true);
                list->push(record);
                record->release();
            }
        });
}

ErrorCode CModuleImpl::setModuleInfo(IModuleData* record) {
    if (record == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    return Aldrix::guarded([&]() -> ErrorCode {
        bool hasName = false;
        if (record->hasBundleValue("name", hasName) != 0) {
            ZQ_LOG_ERROR << "[assert] 没有设置模块名失败，无法更新模块信息！！！";
            return Aldrix::ERR_INVALID_ARG;
        }
        const std::string name = readText(record, "name", nullptr);
        if (name.empty()) {
            ZQ_LOG_ERROR << "[assert] 设置的模块名为空，无法更新模块信息！！！";
            return Aldrix::ERR_INVALID_ARG;
        }
        bool hasState = false;
        bool hasVersion = false;
        record->hasBundleValue("state", hasState);
        record->hasBundleValue("version", hasVersion);
        if (!hasState && !hasVersion) {
            ZQ_LOG_ERROR << "[assert] 模块状态和模块版本信息都没有设置，无法更新模块信息！！！";
            return Aldrix::ERR_INVALID_ARG;
        }
        // Not in the store's absence: every setter would otherwise act on a null store.
        if (m_store == nullptr) {
            ZQ_LOG_ERROR << "[assert] 设置模块信息所需的关键接口为空，无法完成模块信息的更新";
            return Aldrix::ERR_INVALID_ARG;
        }
        std::lock_guard<std::mutex> store(m_storeLock);
        ErrorCode rc =
            openSection("[assert] 打开模块的本地配置失败，无法完成模块信息的更新，错误码: 0x");
        if (rc != 0) {
            return rc;
        }
        int32_t state = 0;
        if (readState(record, "state", state)) {
            const std::string key = "mod." + name + ".state";
            rc =
                m_store->putBundleValue(key.c_str(), Aldrix::VT_INT32, &state, sizeof(state), true);
            if (rc != 0) {
                ZQ_LOG_ERROR << "模块[" << name << "]的状态" << state << "保存失败，错误码: 0x"
                             << hexText(rc);
                return rc;
            }
        }
        const std::string version = readText(record, "version", nullptr);
        if (!version.empty()) {
            const std::string key = "mod." + name + ".version";
            rc = putText(m_store, key.c_str(), version, true);
            if (rc != 0) {
                ZQ_LOG_ERROR << "模块[" << name << "]的版本号" << version << "保存失败，错误码: 0x"
                             << hexText(rc);
                return rc;
            }
        }
        return _checkRecorded(name, record);
    });
}

// The store keeps a value it could not write to its file in memory only and still answers 0,
// while every other process (and this one after a restart) reads the file: a state that
// is not in the file was not recorded, and its caller must not act as if it were.
// Under m_storeLock.
ErrorCode CModuleImpl::_checkRecorded(const std::string& name, IModuleData* record) {
    const ErrorCode rc =
        openSection("[assert] 打开模块的本地配置失败，无法确认模块信息已保存，错误码: 0x");
    if (rc != 0) {
        return rc;
    }
    int32_t wanted = 0;
    if (readState(record, "state", wanted)) {
        int32_t stored = 0;
        if (!readState(m_store, "mod." + name + ".state", stored) || stored != wanted) {
            ZQ_LOG_ERROR << "模块[" << name << "]的状态" << wanted
                         << "未能写入本地配置文件，模块信息未更新";
            return Aldrix::ERR_GENERAL;
        }
    }
    const std::string version = readText(record, "version", nullptr);
    if (!version.empty() && readText(m_store, "mod." + name + ".version", nullptr) != version) {
        ZQ_LOG_ERROR << "模块[" << name << "]的版本号" << version
                     << "未能写入本地配置文件，模块信息未更新";
        return Aldrix::ERR_GENERAL;
    }
    return 0;
}

ErrorCode CModuleImpl::setChannelInfo(IModuleData* record) {
    if (record == nullptr || m_store == nullptr) {
        ZQ_LOG_ERROR << "[assert] 设置通道信息所需的关键接口为空，无法完成通道信息的设置";
        return Aldrix::ERR_INVALID_ARG;
    }
    return Aldrix::guarded([&]() -> ErrorCode {
        bool hasName = false;
        bool hasVersion = false;
        if (record->hasBundleValue("channel_name", hasName) != 0 ||
            record->hasBundleValue("channel_version", hasVersion) != 0 || !hasName || !hasVersion) {
            ZQ_LOG_ERROR << "[assert] 通道名或者通道版本信息都没有设置，无法更新通道信息！！！";
            return Aldrix::ERR_INVALID_ARG;
        }
        const std::string name = readText(record, "channel_name", nullptr);
        const std::string version = readText(record, "channel_version", nullptr);
        if (name.empty() || version.empty()) {
            ZQ_LOG_ERROR << "通道[" << name << "]或其版本号[" << version << "]为空，不能更新";
            return Aldrix::ERR_INVALID_ARG;
        }
        std::lock_guard<std::mutex> store(m_storeLock);
        ErrorCode rc =
            openSection("[assert] 打开通道的本地配置失败，无法完成通道信息的设置，错误码:0x");
        if (rc != 0) {
            return rc;
        }
        const std::string key = "channel_" + name + "_version";
        rc = putText(m_store, key.c_str(), version, true);
        if (rc != 0) {
            ZQ_LOG_ERROR << "通道[" << name << "]的版本号" << version << "更新失败，错误码: 0x"
                         << hexText(rc);
        }
        return rc;
    });
}

ErrorCode CModuleImpl::excuteModuleAct(const char* module, const char* act) {
    return Aldrix::guarded([&]() { return action::excuteModuleAct(module, act); });
}

}  // namespace module
}  // namespace Quorvex
