#include "CBitDefenderUpdater.h"

#include <dlfcn.h>
#include <strings.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>

#include "AldrixClientLog.h"
#include "BundleRead.h"
#include "CUtil.h"
#include "IModule.h"
#include "ISettingStrorage.h"
#include "system/fdload.h"

namespace zqhelper {

namespace fs = std::filesystem;
using Aldrix::ErrorCode;

namespace {

constexpr ErrorCode kRunFailed = Aldrix::ERR_GENERAL;
constexpr ErrorCode kSdkFailed = 0x80000000u;
constexpr char kEngineDir[] = "security/dazererir/engines/bd/";
constexpr char kDbPathKey[] = "BD_dbpath";

// The SDK's option numbers.
enum BDOption : int32_t {
    BD_UPD_Server = 600,
    BD_UPD_Callback = 602,
    BD_UPD_CallbackContext = 603,
    BD_UPD_UseVersionId = 605,
    BD_UPD_UsePatches = 615,
    BD_UPD_SourceFolder = 695,
    BD_UPD_LocalPath = 699,
    BD_UPD_CorePath = 700,
};

// The SDK's callback events.
enum BDEvent : int {
    BD_EV_Started = 0,
    BD_EV_Finished = 10,
    BD_EV_NothingUpgraded = 30,
    BD_EV_BeginFile = 40,
    BD_EV_FileSize = 50,
    BD_EV_TotalSize = 60,
    BD_EV_Downloaded = 70,
    BD_EV_ErrorFirst = 80,
    BD_EV_ErrorLast = 82,
    BD_EV_InstallCount = 90,
};

using BDUpdSdkCreateFn = BDUpdateServiceInterface* (*)();
using BDUpdSdkDestroyFn = void (*)(BDUpdateServiceInterface*);

// The callback's state lives at file scope and is touched without a lock, from whatever
// thread the SDK calls back on: one signature update at a time per process (init resets it;
// the job lock keeps other processes out, and no job runs two updaters).
int32_t g_iRetries = 0;
std::unique_ptr<std::string> g_currentFile;
uint64_t guDownloaded = 0;

bool isDirectory(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

bool existsAtAll(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(fs::symlink_status(path, ec));
}

std::string withoutTrailingSlash(std::string path) {
    if (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

}  // namespace

std::string CBitDefenderUpdater::engineDirectory() const {
    return installDir + kEngineDir;
}

bool CBitDefenderUpdater::isEngineChild(const std::string& dir) const {
    std::string trimmed = dir;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    const fs::path path(trimmed);
    const std::string name = path.filename().string();
    if (!path.is_absolute() || name.empty() || name == "." || name == "..") {
        return false;
    }
    std::error_code ec;
    const fs::path engine = fs::canonical(engineDirectory(), ec);
    if (ec) {
        return false;
    }
    const fs::path parent = fs::canonical(path.parent_path(), ec);
    return !ec && parent == engine;
}

// ---- preparing a run

ErrorCode CBitDefenderUpdater::init(bool timerUpd) {
    CHelperImpl* helper = CHelperImpl::instance();
    isTimerUpd = timerUpd;
    if (isTimerUpd && _getBdModuleState() != 1) {
        ZQ_LOG_ERROR << "检测到当前BD模块未安装，因此不进行升级";
        return kRunFailed;
    }
    installDir = helper->installDirectory();
    if (!installDir.empty() && installDir.back() != '/') {
        installDir += '/';
    }
    if (!_getBDServer()) {
        ZQ_LOG_ERROR << "未获取到BD升级的Server，无法进行BD的升级";
        return kRunFailed;
    }
    ZQ_LOG_TRACE << "BD upgrade server: [" << bdUpdServer << "], isTimerUpd:["
                 << (isTimerUpd ? 1 : 0) << "]";
    const ErrorCode store = _initDBPathSettingStorage();
    if (store != 0) {
        ZQ_LOG_ERROR << "未找到"
                     << "bdsetting"
                     << "的SettingStorage，无法进行BD的升级";
        return store;
    }
    bdUpdSdkPath = engineDirectory() + "libupdatesdk.dylib";
    bdCorePath = engineDirectory() + "bdcore.so";

    const std::string recorded = readBundleText(settingStorage.get(), kDbPathKey);
    const std::string fresh =
        engineDirectory() + "db." + std::to_string(helper->clock().nowSeconds()) + "/";
    const std::string fixed = engineDirectory() + "db/";
    // The source a later update starts from: the recorded database, or for a timer update
    // without one the fixed directory. A source that is not an existing directory is never
    // used: the update then installs into the fixed directory as a first install, and
    // nothing is removed (removing "every other directory" around a missing source would
    // delete the only database there is).
    std::string source;
    if (!recorded.empty()) {
        source = recorded;
    } else if (isTimerUpd) {
        source = fixed;
    }
    if (isDirectory(source)) {
        IsZeroToOne = false;
        bdUpdDownloadPath = fresh;
        bdUpdDBSourceFolder = source;
    } else {
        IsZeroToOne = true;
        bdUpdDownloadPath = fixed;
        bdUpdDBSourceFolder.clear();
    }
    ZQ_LOG_TRACE << "IsZeroToOne: [" << (IsZeroToOne ? 1 : 0) << "], bdUpdDownloadPath: ["
                 << bdUpdDownloadPath << "], bdUpdDBSourceFolder: [" << bdUpdDBSourceFolder << "]";

    g_iRetries = 0;
    g_currentFile.reset();
    guDownloaded = 0;
    downloadedFiles.clear();
    return 0;
}

int CBitDefenderUpdater::_getBdModuleState() {
    Quorvex::module::IModule* modules = CHelperImpl::instance()->moduleService();
    Quorvex::module::IModuleDataArray* list = nullptr;
    const ErrorCode rc = modules != nullptr ? modules->getModulesInfo(&list) : kRunFailed;
    if (rc != 0 || list == nullptr) {
        ZQ_LOG_ERROR << "模块信息信息获取失败，错误码: 0x" << std::hex << rc;
        return 0;
    }
    const unsigned long size = list->size();
    for (unsigned long i = 0; i < size; ++i) {
        Quorvex::module::IModuleData* record = nullptr;
        if (list->get(i, &record) != 0 || record == nullptr) {
            continue;
        }
        if (readBundleText(record, "name") != "bitdefender") {
            continue;
        }
        int32_t state = 0;
        return readBundleInt32(record, "state", state) ? state : -10;
    }
    return -10;
}

bool CBitDefenderUpdater::_getBDServer() {
    bdUpdServer = CHelperImpl::instance()->m_strBdServerAv64bitCatUrl;
    return !bdUpdServer.empty();
}

ErrorCode CBitDefenderUpdater::_initDBPathSettingStorage() {
    void* p = nullptr;
    const ErrorCode rc =
        CHelperImpl::instance()->user()->createAldrixInterface("aldrix.ISettingStrorage", &p);
    settingStorage.reset(rc == 0 ? static_cast<Aldrix::ISettingStrorage*>(p) : nullptr);
    if (!settingStorage) {
        ZQ_LOG_ERROR << "[assert] 创建[aldrix.ISettingStrorage]失败！错误码[" << std::hex
                     << Aldrix::ERR_NO_INTERFACE << "]，BdWrapper将无法初始化！";
        return Aldrix::ERR_NO_INTERFACE;
    }
    const ErrorCode opened = settingStorage->openStrorage("bdsetting");
    if (opened != 0) {
        ZQ_LOG_ERROR << "打开BdWrapper的本地配置失败，错误码: 0x" << std::hex << opened;
        return opened;
    }
    return 0;
}

// ---- one run

ErrorCode CBitDefenderUpdater::startUpdate() {
    if (bdUpdDownloadPath.empty()) {
        return kRunFailed;
    }
    clearBadBitDefenderDB();
    void* handle = nullptr;
    BDUpdateServiceInterface* service = _getBdUpdServiceInterface(handle);
    if (service == nullptr || handle == nullptr) {
        return kRunFailed;
    }
    auto destroy = reinterpret_cast<BDUpdSdkDestroyFn>(::dlsym(handle, "BDUpdSdkDestroy"));
    ErrorCode result = kRunFailed;
    if (_setBdUpdOption(service)) {
        bool installed = false;
        result = _performBdUpd(service, installed);
        _restartAgentAndClearDir(installed);
        ZQ_LOG_TRACE << "BD升级返回值:[0x" << std::hex << result << "]";
    }
    if (destroy != nullptr) {
        destroy(service);
    }
    return result;
}

void CBitDefenderUpdater::clearBadBitDefenderDB() {
    if (bdUpdDBSourceFolder.empty()) {
        return;
    }
    const std::string source = withoutTrailingSlash(bdUpdDBSourceFolder);
    const std::string engine = engineDirectory();
    std::error_code ec;
    fs::directory_iterator it(engine, ec);
    if (ec) {
        return;
    }
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) {
            break;
        }
        std::error_code typeError;
        // A link is not a database directory, whatever it points at.
        if (it->symlink_status(typeError).type() != fs::file_type::directory) {
            continue;
        }
        const std::string path = engine + it->path().filename().string();
        if (::strcasecmp(path.c_str(), source.c_str()) == 0) {
            continue;
        }
        std::error_code removed;
        fs::remove_all(path, removed);
        ZQ_LOG_TRACE << "清除老BD数据，目录:[" << path << "]，结果:[" << removed.value() << "]";
    }
}

BDUpdateServiceInterface* CBitDefenderUpdater::_getBdUpdServiceInterface(void*& handle) {
    // The SDK does not carry the maker's signature, so it cannot be checked as one of ours.
    // It is loaded only from a place nobody but root (the helper's own user) can change:
    // the file and every directory above it owned by root and not writable by group or
    // others (a sticky directory such as /tmp may be passed to an entry root owns).
    sys::LoadRefusal why = sys::LoadRefusal::None;
    handle = sys::loadVerifiedLibrary(
        bdUpdSdkPath, RTLD_LAZY | RTLD_LOCAL, [](int) { return true; }, &why);
    if (handle == nullptr) {
        const ErrorCode code = why == sys::LoadRefusal::Linker ? 0xE0010030u : 0xE0010011u;
        ZQ_LOG_ERROR << "模块[" << bdUpdSdkPath << "]加载失败！错误码[0x" << std::hex << code
                     << "], BD将无法升级！";
        return nullptr;
    }
    auto create = reinterpret_cast<BDUpdSdkCreateFn>(::dlsym(handle, "BDUpdSdkCreate"));
    if (create == nullptr) {
        ZQ_LOG_ERROR << "加载模块[" << bdUpdSdkPath << "]失败！获取导出函数失败！错误码[0x"
                     << std::hex << 0 << "], BD将无法升级！";
        return nullptr;
    }
    BDUpdateServiceInterface* service = create();
    if (service == nullptr || service->table == nullptr) {
        ZQ_LOG_ERROR << "创建升级SDK失败, BD将无法升级";
        return nullptr;
    }
    return service;
}

bool CBitDefenderUpdater::_setBdUpdOption(BDUpdateServiceInterface* service) {
    auto set = [service](int32_t option, const void* value) {
        return service->table->setOption(service, option, value);
    };
    const int32_t one = 1;
    int32_t rc = set(BD_UPD_Server, bdUpdServer.c_str());
    if (rc != 0) {
        ZQ_LOG_ERROR << "设置BD升级的URL失败，BD错误码: " << std::dec << rc;
        return false;
    }
    rc = set(BD_UPD_UsePatches, &one);
    if (rc != 0) {
        ZQ_LOG_ERROR << "设置BD_UPD_UsePatches失败，BD错误码: " << std::dec << rc;
    }
    rc = set(BD_UPD_UseVersionId, &one);
    if (rc != 0) {
        ZQ_LOG_ERROR << "设置BD_UPD_UseVersionId失败，BD错误码: " << std::dec << rc;
    }
    rc = set(BD_UPD_Callback,
             reinterpret_cast<const void*>(&CBitDefenderUpdater::_onUpdateCallBack));
    if (rc != 0) {
        ZQ_LOG_ERROR << "设置BD升级的回调失败，BD错误码:" << std::dec << rc;
        return false;
    }
    rc = set(BD_UPD_CallbackContext, this);
    if (rc != 0) {
        ZQ_LOG_ERROR << "设置BD升级的回调的上下文失败，BD错误码:" << std::dec << rc;
        return false;
    }
    rc = set(BD_UPD_LocalPath, bdUpdDownloadPath.c_str());
    if (rc != 0) {
        ZQ_LOG_ERROR << "设置BD升级的本地路径" << bdUpdDownloadPath
                     << "失败，BD错误码: " << std::dec << rc;
        return false;
    }
    rc = set(BD_UPD_CorePath, bdCorePath.c_str());
    if (rc != 0) {
        ZQ_LOG_ERROR << "设置BDCore本地路径" << bdCorePath << "失败，BD错误码: " << std::dec << rc;
        return false;
    }
    if (!existsAtAll(bdUpdDownloadPath)) {
        std::error_code ec;
        fs::create_directory(bdUpdDownloadPath, ec);
        if (ec) {
            ZQ_LOG_ERROR << "BD升级的本地下载路径" << bdUpdDownloadPath
                         << "创建失败，std错误码:" << ec.category().name() << ":" << ec.value();
            fs::create_directory(bdUpdDownloadPath, ec);
            if (ec) {
                ZQ_LOG_ERROR << "BD升级的本地下载路径" << bdUpdDownloadPath
                             << "创建失败，Err:" << ec.value();
            }
        }
    }
    ZQ_LOG_TRACE << "设置BD升级的本地下载路径[" << bdUpdDownloadPath << "]完成";
    if (IsZeroToOne || bdUpdDBSourceFolder.empty()) {
        return true;
    }
    rc = set(BD_UPD_SourceFolder, bdUpdDBSourceFolder.c_str());
    if (rc != 0) {
        ZQ_LOG_ERROR << "设置BD病毒库现有的路径[" << bdUpdDBSourceFolder << "]失败，BD错误码:["
                     << std::dec << rc << "], 认为BD升级失败";
        return false;
    }
    ZQ_LOG_TRACE << "设置BD病毒库现有的路径[" << bdUpdDBSourceFolder << "]成功";
    return true;
}

int CBitDefenderUpdater::_onUpdateCallBack(int event, void* data, void* context) {
    switch (event) {
        case BD_EV_Started:
            ZQ_LOG_TRACE << "-------BD Update started";
            return 0;
        case BD_EV_Finished:
            ZQ_LOG_TRACE << "-------BD Update finished! Total size of download: [" << guDownloaded
                         << "] bytes ------";
            return 0;
        case BD_EV_NothingUpgraded:
            ZQ_LOG_TRACE << "-------BD Update finished, nothing was upgraded";
            return 0;
        case BD_EV_BeginFile:
            if (data != nullptr) {
                const char* name = static_cast<const char*>(data);
                ZQ_LOG_TRACE << "Begin download file: " << name;
                if (context != nullptr) {
                    static_cast<CBitDefenderUpdater*>(context)->downloadedFiles.emplace_back(name);
                }
            }
            return 0;
        case BD_EV_FileSize:
            if (data != nullptr) {
                ZQ_LOG_TRACE << "Size of the file that was downloaded:["
                             << *static_cast<const uint64_t*>(data) << "] bytes";
            }
            return 0;
        case BD_EV_TotalSize:
            if (data != nullptr) {
                ZQ_LOG_TRACE << "Total size of update:[" << *static_cast<const uint64_t*>(data)
                             << "] bytes";
            }
            return 0;
        case BD_EV_Downloaded:
            if (data != nullptr) {
                guDownloaded = *static_cast<const uint64_t*>(data);
                ZQ_LOG_DEBUG << "------> Size of update downloaded so far: [" << guDownloaded
                             << "] bytes <------";
            }
            return 0;
        case BD_EV_InstallCount:
            if (data != nullptr) {
                ZQ_LOG_TRACE << "Number of files to be installed even without update:["
                             << *static_cast<const int32_t*>(data) << "]";
            }
            return 0;
        default:
            break;
    }
    if (event < BD_EV_ErrorFirst || event > BD_EV_ErrorLast) {
        return 0;
    }
    const char* name = static_cast<const char*>(data);
    if (!g_currentFile) {
        g_iRetries = 0;
        g_currentFile = std::make_unique<std::string>(name != nullptr ? name : "");
    } else {
        if (name == nullptr || *g_currentFile == name) {
            ++g_iRetries;
        } else {
            g_iRetries = 0;
            *g_currentFile = name;
        }
        if (g_iRetries >= 10) {
            ZQ_LOG_ERROR << "Error message:[" << event << "] - exit";
            return 0;
        }
    }
    ZQ_LOG_TRACE << "Error message:[" << event << "] - retry, retry times:[" << g_iRetries << "]";
    return 1;
}

ErrorCode CBitDefenderUpdater::_performBdUpd(BDUpdateServiceInterface* service, bool& installed) {
    installed = false;
    int32_t rc = service->table->PerformUpdate(service);
    if (rc != 0) {
        ZQ_LOG_ERROR << "PerformUpdate执行失败, BD错误码:[" << std::dec << rc
                     << "], 认为BD升级失败";
        return kSdkFailed;
    }
    if (downloadedFiles.empty()) {
        ZQ_LOG_TRACE << "无任何文件升级";
        return 0;
    }
    rc = service->table->PerformInstall(service);
    if (rc != 0) {
        ZQ_LOG_ERROR << "文件下载成功但PerformInstall执行失败, BD错误码: [" << std::dec << rc
                     << "], 认为BD升级失败";
        return kSdkFailed;
    }
    const ErrorCode put = settingStorage->putBundleValue(
        kDbPathKey, Aldrix::VT_UTF8, bdUpdDownloadPath.c_str(), bdUpdDownloadPath.size() + 1, true);
    if (put != 0) {
        return put;
    }
    installed = true;
    ZQ_LOG_TRACE << "BD病毒库升级成功";
    const update::UpdateEventResult success = update::UpdateEventResult_Success;
    const ErrorCode logged = CUtil::writeAgentActionLog(update::UpdateEvent_SignatureDatabase,
                                                        nullptr, nullptr, nullptr, &success);
    if (logged != 0) {
        ZQ_LOG_ERROR << "调用行为日志模块写BD升级日志失败，错误码[0x" << std::hex << logged << "]";
    }
    return 0;
}

bool CBitDefenderUpdater::_restartAgentAndClearDir(bool installed) {
    std::string dir;
    if (installed) {
        ZQ_LOG_TRACE << "BD病毒库升级成功，开始重启Agent进程";
        CHelperImpl::instance()->RestartAgent();
        if (!IsZeroToOne && !bdUpdDBSourceFolder.empty() && existsAtAll(bdUpdDBSourceFolder)) {
            dir = bdUpdDBSourceFolder;
        }
    } else if (!IsZeroToOne && existsAtAll(bdUpdDownloadPath)) {
        dir = bdUpdDownloadPath;
    }
    if (dir.empty() || !existsAtAll(dir)) {
        return true;
    }
    // The source comes from the settings: whatever it names, only a database directory
    // directly below the engine directory is ever removed.
    if (!isEngineChild(dir)) {
        ZQ_LOG_ERROR << "目录[" << dir << "]不在BD引擎目录[" << engineDirectory()
                     << "]下，不做清除";
        return true;
    }
    HelperClock& clock = CHelperImpl::instance()->clock();
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::error_code ec;
        fs::remove_all(dir, ec);
        ZQ_LOG_TRACE << "清除BD病毒库目录:[" << dir << "], 结果: " << ec.value();
        if (!ec) {
            return true;
        }
        clock.sleepMs(2000);
    }
    return true;
}

}  // namespace zqhelper
