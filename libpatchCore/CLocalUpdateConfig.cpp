#include "CLocalUpdateConfig.h"

#include <cstring>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "CPatchCoreServiceImpl.h"
#include "IModule.h"
#include "PatchCoreJson.h"
#include "PatchCoreLog.h"
#include "system/safefile.h"

namespace update {

namespace {

using Quorvex::module::IModule;
using Quorvex::module::IModuleData;
using Quorvex::module::IModuleDataArray;

constexpr ErrorCode kErrChannelVersion = 0xE0011315;

// Made through `user` into *out (one reference); 0xE0010002 when no object came back.
template <class I>
ErrorCode makeThrough(Aldrix::IAldrixUser* user, const char* id, I** out) {
    *out = nullptr;
    void* p = nullptr;
    if (user == nullptr || user->createAldrixInterface(id, &p) != Aldrix::ALDRIX_OK ||
        p == nullptr) {
        if (p != nullptr) {
            static_cast<Aldrix::IAldrixUnknown*>(static_cast<I*>(p))->release();
        }
        return Aldrix::ERR_NO_INTERFACE;
    }
    *out = static_cast<I*>(p);
    return Aldrix::ALDRIX_OK;
}

std::string textOf(IModuleData* record, const char* key) {
    return record->getBundleValueTemplate<std::string, Aldrix::VT_UTF8>(key, std::string());
}

ErrorCode putText(IModuleData* record, const char* key, const std::string& value) {
    return record->putBundleValue(key, Aldrix::VT_UTF8, value.c_str(), value.size() + 1, true);
}

bool localStringMember(const Json::Value& object, const char* name) {
    return object.isMember(name) && object[name].isString();
}

}  // namespace

CLocalUpdateConfig::CLocalUpdateConfig(CPatchCoreServiceImpl& service) : m_service(service) {}

CLocalUpdateConfig::~CLocalUpdateConfig() {
    if (m_moduleData != nullptr) {
        m_moduleData->release();
    }
    if (m_moduleService != nullptr) {
        m_moduleService->release();
    }
}

ErrorCode CLocalUpdateConfig::init(const char* channel) {
    if (channel == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    return Aldrix::guarded([&]() -> ErrorCode {
        m_channel = channel;
        Aldrix::IAldrixUser* user = m_service.user();
        Aldrix::os::IOS* os = nullptr;
        if (makeThrough(user, "os.IOS", &os) != Aldrix::ALDRIX_OK) {
            PC_LOG_ERROR << "未获取到接口 os.IOS，PatchCore无法进行初始化！";
            return Aldrix::ERR_NO_INTERFACE;
        }
        os->release();
        if (makeThrough(user, "quorvex.module.IModule", &m_moduleService) != Aldrix::ALDRIX_OK) {
            PC_LOG_ERROR << "未获取到接口 quorvex.module.IModule，PatchCore无法进行初始化！";
            return Aldrix::ERR_NO_INTERFACE;
        }
        if (makeThrough(user, "quorvex.module.IModuleData", &m_moduleData) != Aldrix::ALDRIX_OK) {
            PC_LOG_ERROR << "未获取到接口 quorvex.module.IModuleData，PatchCore无法进行初始化！";
            return Aldrix::ERR_NO_INTERFACE;
        }
        if (!m_channel.empty()) {
            _getLocalChannelInfo();
        }
        _getLocalModuleInfo();
        m_fileStatePath = m_service.updateDir() + kLocalFileStateName;
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::symlink_status(m_fileStatePath, ec))) {
            _parseUpdateFileInfo();
        }
        return Aldrix::ALDRIX_OK;
    });
}

ErrorCode CLocalUpdateConfig::_getLocalChannelInfo() {
    IModuleDataArray* channels = nullptr;
    const ErrorCode rc = m_moduleService->getChannelsInfo(&channels);
    if (rc != Aldrix::ALDRIX_OK || channels == nullptr) {
        PC_LOG_ERROR << "本地通道信息信息获取失败，错误码[" << std::hex << rc << "]";
        return rc != Aldrix::ALDRIX_OK ? rc : ErrorCode(Aldrix::ERR_GENERAL);
    }
    bool found = false;
    std::string version;
    for (unsigned long i = 0; i < channels->size(); ++i) {
        IModuleData* record = nullptr;
        if (channels->get(i, &record) != Aldrix::ALDRIX_OK || record == nullptr) {
            continue;
        }
        const std::string name = textOf(record, "channel_name");
        ErrorCode flagRead = Aldrix::ALDRIX_OK;
        const bool forced = record->getBundleValueTemplate<bool, Aldrix::VT_BOOL>(
            "channel_force_upd_flag", false, &flagRead);
        if (flagRead == Aldrix::ALDRIX_OK && forced) {
            m_forcedChannels.insert(name);
        }
        if (name == m_channel) {
            found = true;
            version = textOf(record, "channel_version");
        }
    }
    if (found && !version.empty()) {
        m_channelVersion = version;
        return Aldrix::ALDRIX_OK;
    }
    if (found) {
        PC_LOG_ERROR << "本地通道信息中有当前通道[" << m_channel << "]，但版本号为空";
    } else {
        PC_LOG_ERROR << "本地通道信息中未找到当前通道[" << m_channel << "]获取通道版本号失败";
    }
    return Aldrix::ERR_GENERAL;
}

ErrorCode CLocalUpdateConfig::_getLocalModuleInfo() {
    IModuleDataArray* modules = nullptr;
    const ErrorCode rc = m_moduleService->getModulesInfo(&modules);
    if (rc != Aldrix::ALDRIX_OK || modules == nullptr) {
        PC_LOG_ERROR << "模块信息获取失败，错误码: " << std::hex << rc;
        return rc != Aldrix::ALDRIX_OK ? rc : ErrorCode(Aldrix::ERR_GENERAL);
    }
    for (unsigned long i = 0; i < modules->size(); ++i) {
        IModuleData* record = nullptr;
        if (modules->get(i, &record) != Aldrix::ALDRIX_OK || record == nullptr) {
            continue;
        }
        _MODULE_LOCAL_INFO info;
        info.name = textOf(record, "name");
        info.version = textOf(record, "version");
        info.state = record->getBundleValueTemplate<int32_t, Aldrix::VT_INT32>("state", -11);
        m_modules.emplace(info.name, info);
    }
    return Aldrix::ALDRIX_OK;
}

ErrorCode parseFileState(const std::string& text, Json::Value& document,
                         std::map<std::string, _FILE_LOCAL_INFO>& files, bool& parsed) {
    document = Json::Value();
    Json::Value root;
    parsed = parseDocument(text, root) == Aldrix::ALDRIX_OK && !root.isNull();
    // The update core writes an object; anything else is read as no record at all.
    if (!parsed || !root.isObject()) {
        return Aldrix::ERR_JSON_SHAPE;
    }
    document.swap(root);
    for (const std::string& name : document.getMemberNames()) {
        const Json::Value& entry = document[name];
        if (!entry.isObject() || !localStringMember(entry, "ver") ||
            !localStringMember(entry, "md5") || !localStringMember(entry, "path")) {
            document = Json::Value();
            return Aldrix::ERR_JSON_SHAPE;
        }
        _FILE_LOCAL_INFO info;
        info.name = name;
        info.ver = entry["ver"].asString();
        info.md5 = entry["md5"].asString();
        info.path = entry["path"].asString();
        files[name] = info;
    }
    return Aldrix::ALDRIX_OK;
}

ErrorCode CLocalUpdateConfig::_parseUpdateFileInfo() {
    const std::string& path = m_fileStatePath;
    std::string text;
    if (sys::readRegularFile(path.c_str(), sys::kMaxOutsideFileSize, &text) !=
        sys::ReadStatus::Ok) {
        PC_LOG_ERROR << "本地文件配置[" << path << "]打开失败，文件将全量检查升级！";
        return Aldrix::ERR_GENERAL;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    bool parsed = false;
    const ErrorCode rc = parseFileState(text, m_document, m_files, parsed);
    if (rc != Aldrix::ALDRIX_OK) {
        PC_LOG_ERROR << "本地文件配置[" << path
                     << (parsed ? "]格式不合法，文件将全量检查升级！"
                                : "]解析失败，文件将全量检查升级！");
    }
    return rc;
}

Json::Value CLocalUpdateConfig::document() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_document;
}

bool CLocalUpdateConfig::updateFilesInfoInMemory(const _FILE_UPDATE_INFO& file) {
    try {
        Json::Value& entry = m_document[file.name];
        entry["ver"] = file.ver;
        entry["path"] = file.path;
        entry["md5"] = file.md5;
        return true;
    } catch (const std::exception&) {
        PC_LOG_ERROR << "updateFilesInfoInMemory更新Json出现异常，文件[" << file.name
                     << "]下次会重新检查升级！";
        return false;
    }
}

bool CLocalUpdateConfig::saveUpdateFilesInfo() {
    try {
        const std::string text = styledText(m_document);
        if (sys::replaceFile(m_fileStatePath.c_str(), text.data(), text.size(), 0644)) {
            return true;
        }
    } catch (const std::exception&) {
    }
    PC_LOG_ERROR << "保存Json文件[" << m_fileStatePath << "]出现异常，下次升级将全量检查更新！";
    return false;
}

ErrorCode CLocalUpdateConfig::_doModueleAction(const char* module, const char* action) {
    if (module == nullptr || action == nullptr || module[0] == '\0' || action[0] == '\0') {
        return Aldrix::ERR_INVALID_ARG;
    }
    if (m_moduleService == nullptr) {
        return Aldrix::ERR_NO_INTERFACE;
    }
    const ErrorCode rc = m_moduleService->excuteModuleAct(module, action);
    if (rc != Aldrix::ALDRIX_OK) {
        PC_LOG_DEBUG << "执行模块动作失败，错误码: 0x" << std::hex << rc;
    }
    return rc;
}

int CLocalUpdateConfig::updateModInfo(const _MODULE_UPDATE_INFO& module) {
    const bool install = m_channel.empty();
    if (_doModueleAction(module.name.c_str(), install ? "post_install" : "post_update") !=
        Aldrix::ALDRIX_OK) {
        PC_LOG_ERROR << "模块[" << module.name << "]的" << (install ? "模块安装" : "升级")
                     << "动作执行失败，将不对模块版本号进行设置，模块下次会重新检查！";
        return 2;
    }
    try {
        if (m_moduleData == nullptr || m_moduleService == nullptr) {
            throw std::runtime_error("no module record");
        }
        m_moduleData->clearBundle();
        putText(m_moduleData, "name", module.name);
        putText(m_moduleData, "version", module.version);
        const ErrorCode rc = m_moduleService->setModuleInfo(m_moduleData);
        if (rc != Aldrix::ALDRIX_OK) {
            PC_LOG_ERROR << "模块" << module.name << "设置版本号[" << module.version
                         << "]失败，错误码:[0x" << std::hex << rc << "]，模块下次会重新检查升级！";
            return 1;
        }
    } catch (const std::exception&) {
        PC_LOG_ERROR << "设置模块[" << module.name << "]版本号中发生异常，模块下次会重新检查升级！";
        return 1;
    }
    return 0;
}

ErrorCode CLocalUpdateConfig::updateChannelVersion(const char* channel, const char* version) {
    if (channel == nullptr || version == nullptr || channel[0] == '\0' || version[0] == '\0') {
        return kErrChannelVersion;
    }
    PC_LOG_TRACE << "开始升级通道[" << channel << "]的版本号，将从[" << m_channelVersion << "]升至["
                 << version << "]";
    try {
        if (m_moduleData == nullptr || m_moduleService == nullptr) {
            throw std::runtime_error("no module record");
        }
        m_moduleData->clearBundle();
        putText(m_moduleData, "channel_name", channel);
        putText(m_moduleData, "channel_version", version);
        const ErrorCode rc = m_moduleService->setChannelInfo(m_moduleData);
        if (rc != Aldrix::ALDRIX_OK) {
            PC_LOG_ERROR << "[assert] 通道" << channel << "设置版本号[" << version
                         << "]失败，错误码:[0x" << std::hex << rc << "]";
            return kErrChannelVersion;
        }
    } catch (const std::exception&) {
        PC_LOG_ERROR << "设置通道[" << channel << "]版本号中发生异常，下次会重新检查升级！";
        return kErrChannelVersion;
    }
    PC_LOG_TRACE << "升级通道[" << channel << "]的版本号从[" << m_channelVersion << "]升至["
                 << version << "]成功！";
    return Aldrix::ALDRIX_OK;
}

}  // namespace update
