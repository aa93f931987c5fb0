#include "CDisplayPlugin.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "AgentTray.h"
#include "CAgentTray.h"
#include "CTrayConfigLoader.h"
#include "IDazerErirSimpleHelper.h"
#include "PlugShowLog.h"

namespace PlugShow {

using Aldrix::ErrorCode;

namespace {

constexpr char kProductSection[] = "product";
constexpr char kCommonAttrSection[] = "agent.common.attr";
constexpr char kProductNameKey[] = "agent.product.name";
constexpr char kDefaultVersion[] = "1.0.0.0";
constexpr char kUiSection[] = "lumra";
constexpr char kApplicationsRootKey[] = "ui.applications.root";
constexpr char kDefaultApplicationsRoot[] = "/Applications/";
constexpr int kVirusEngine = 6;

void baseLog(int level, const std::string& line) {
    logLine(level, line);
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

CDisplayPlugin::CDisplayPlugin() : CPluginImplBase(BaseRows::WithoutStrConv, &baseLog) {}

CDisplayPlugin* CDisplayPlugin::instance() {
    static CDisplayPlugin* s_instance = new CDisplayPlugin();
    return s_instance;
}

ErrorCode CDisplayPlugin::create(Aldrix::IAldrixUser* user, Quorvex::IPlugin** out) {
    if (user == nullptr || out == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    return Aldrix::guarded([&]() -> ErrorCode {
        std::lock_guard<std::mutex> hold(m_lifeLock);
        _setUsers(user);
        ErrorCode rc = _createQuorvexUsefulInterfaces();
        if (rc != 0) {
            return rc;
        }
        rc = __createUsefulInterfaces();
        if (rc != 0) {
            return rc;
        }
        *out = this;
        return 0;
    });
}

ErrorCode CDisplayPlugin::init() {
    return Aldrix::guarded([&]() -> ErrorCode {
        std::lock_guard<std::mutex> hold(m_lifeLock);
        return _init();
    });
}

ErrorCode CDisplayPlugin::_init() {
    PS_LOG_TRACE << "插件初始化";
    Aldrix::IAldrixUser* user = m_pAldrixUser.get();

    ErrorCode rc = Quorvex::createInto(user, "quorvex.module.IModule", m_pModule);
    if (rc != 0) {
        PS_LOG_ERROR << "未获取到接口[quorvex.module.IModule]插件无法进行初始化!错误码[0x"
                     << std::hex << rc << "]";
        return rc;
    }
    setTrayModuleService(m_pModule.get());

    rc = Quorvex::createInto(user, "rpc.IBroadcastManager", m_pBroadcast);
    if (rc != 0) {
        PS_LOG_ERROR << "未获取到接口[rpc.IBroadcastManager]插件无法进行初始化!错误码[0x"
                     << std::hex << rc << "]";
        return rc;
    }
    rc = m_pBroadcast->init(user, true, "zqagent");
    if (rc != 0) {
        PS_LOG_ERROR << "初始化IBroadcastManager失败！错误码[0x" << std::hex << rc << "]";
        return rc;
    }

    // Each creation in its order, with the message its failure logs.
    struct Step {
        const char* message;
        std::function<ErrorCode()> create;
    };
    const Step steps[] = {
        {"未获取到接口[aldrix.ISettingStrorage]插件无法进行初始化!错误码[0x",
         [&] { return Quorvex::createInto(user, "aldrix.ISettingStrorage", m_pProductSettings); }},
        {"os.IProcessThreadUtils]插件无法进行初始化!错误码[0x",
         [&] { return Quorvex::createInto(user, "os.IProcessThreadUtils", m_pProcessUtils); }},
        {"创建[lumra.ILumraWarnDialog]失败，插件无法进行初始化！错误码[0x",
         [&] { return Quorvex::createInto(user, "lumra.ILumraWarnDialog", m_pWarnDialog); }},
        {"获取接口[rpc.ISafeRpcManager]失败，插件无法进行初始化！错误码[0x",
         [&] { return Quorvex::createInto(user, "rpc.ISafeRpcManager", m_pRpcManager); }},
        {"获取接口[download.INetDownloader]失败，插件无法进行初始化！错误码[0x",
         [&] { return Quorvex::createInto(user, "net.download.INetDownloader", m_pDownloader); }},
        {"获取接口[quorvex.misc.IQuorvexMisc]失败，插件无法初始化，错误码[0x",
         [&] { return Quorvex::createInto(user, "quorvex.misc.IQuorvexMisc", m_pQuorvexMisc); }},
        {"获取接口[crypto.IDigest]失败，插件无法初始化，错误码[0x",
         [&] { return Quorvex::createInto(user, "crypto.IDigest", m_pDigestOwn); }},
        {"获取接口[aldrix.ISettingStrorage]失败，插件无法初始化，错误码[0x",
         [&] { return Quorvex::createInto(user, "aldrix.ISettingStrorage", m_pExitSettings); }},
        // One pool for the life of the process: a later init keeps the running one.
        {"获取接口[workpool.IThreadPool]失败，插件无法进行初始化！错误码[0x",
         [&]() -> ErrorCode {
             return m_poolStarted
                        ? 0
                        : Quorvex::createInto(user, "workpool.IThreadPool", m_pThreadPool);
         }},
        {"获取接口[lumra.ILumraUIExcutor]失败，插件无法进行初始化！错误码[0x",
         [&] { return Quorvex::createInto(user, "lumra.ILumraUIExcutor", m_pUIExcutor); }},
        {"获取接口[SysGrant.ISysGrantUIServer]失败，插件无法进行初始化！错误码[0x",
         [&] {
             return Quorvex::createInto(user, "SysGrant.ISysGrantUIServer", m_pSysGrantServer);
         }},
    };
    for (const Step& step : steps) {
        rc = step.create();
        if (rc != 0) {
            PS_LOG_ERROR << step.message << std::hex << rc << "]";
            return rc;
        }
    }

    // Without the permission-prompt server the tray and the notices still work: the failure
    // is logged and the plug-in goes on.
    rc = m_pSysGrantServer->init(user);
    if (rc != 0) {
        PS_LOG_ERROR << "初始化权限弹窗服务失败！错误码[0x" << std::hex << rc
                     << "]，权限请求将无法显示";
    }

    if (!m_poolStarted) {
        rc = m_pThreadPool->setThreadCount(1);
        if (rc != 0) {
            PS_LOG_ERROR << "线程池线程数量设置失败，错误码[0x" << std::hex << rc
                         << "]，无法进行初始化";
            return rc;
        }
        rc = m_pThreadPool->start();
        if (rc != 0) {
            PS_LOG_ERROR << "启动线程池失败！错误码[0x" << std::hex << rc << "]，无法进行初始化";
            return rc;
        }
        m_poolStarted = true;
    }

    _initNotices();

    loadConfig();
    PS_LOG_TRACE << "插件初始化完成";
    return 0;
}

ErrorCode CDisplayPlugin::start() {
    return Aldrix::guarded([&]() -> ErrorCode {
        PS_LOG_TRACE << "插件开始启动";
        CAgentTray::instance()->Start();
        PS_LOG_TRACE << "插件启动完成";
        return 0;
    });
}

ErrorCode CDisplayPlugin::stop() {
    return 0;
}

ErrorCode CDisplayPlugin::limitInit(Aldrix::IAldrixUser* user) {
    if (user == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    return Aldrix::guarded([&]() -> ErrorCode {
        std::lock_guard<std::mutex> hold(m_lifeLock);
        _setUsers(user);
        ErrorCode rc = Quorvex::createInto(user, "aldrix.ISettingStrorage", m_pSettingStorage);
        if (rc != 0) {
            PS_LOG_ERROR << "获取接口[aldrix.ISettingStrorage]失败，插件无法初始化，错误码[0x"
                         << std::hex << rc << "]";
            return Aldrix::ERR_NO_INTERFACE;
        }
        rc = Quorvex::createInto(user, "crypto.IDigest", m_pDigestOwn);
        if (rc != 0) {
            PS_LOG_ERROR << "获取接口[crypto.IDigest]失败，插件无法初始化，错误码[0x" << std::hex
                         << rc << "]";
            return rc;
        }
        return __createUsefulInterfaces();
    });
}

void CDisplayPlugin::loadConfig() {
    AgentTray::isHipsInstalled = CTrayConfigLoader::isModInstalled("hips");

    ErrorCode rc = m_pProductSettings ? m_pProductSettings->openStrorage(kProductSection)
                                      : Aldrix::ERR_NO_INTERFACE;
    if (rc != 0) {
        PS_LOG_ERROR << "ISettingStrorage openStrorage StorageProductAttrModName失败！错误码[0x"
                     << std::hex << rc << "]";
        return;
    }
    Aldrix::ISettingStrorage* product = m_pProductSettings.get();
    const std::string installMode = product->getBundleValueTemplate<std::string, Aldrix::VT_UTF8>(
        AgentTray::installModeKey, std::string());
    if (!installMode.empty()) {
        bool silent = false;
        if (installMode == AgentTray::installInteractiveMode) {
            silent = false;
        } else if (installMode == AgentTray::installSilentMode) {
            silent = true;
        } else {
            PS_LOG_ERROR << "product中install_mode字段的值不符合预期,静默状态为默认值";
        }
        AgentTray::silentStatus.store(silent);
        PS_LOG_DEBUG << "首次安装,静默模式为" << (silent ? "启用" : "禁用");
        rc = product->eraseBundleValue(AgentTray::installModeKey);
        if (rc != 0) {
            PS_LOG_ERROR
                << "ISettingStrorage eraseBundleValue StorageProductAttrModName失败！错误码[0x"
                << std::hex << rc << "],将导致下次进程启动时视为第一次安装";
        }
        rc = product->putBundleValue(AgentTray::silentModeKey, Aldrix::VT_BOOL, &silent, 1, true);
        if (rc != 0) {
            PS_LOG_ERROR
                << "ISettingStrorage putBundleValue StorageProductAttrSilentMode失败！错误码[0x"
                << std::hex << rc << "],可能导致下次程序启动无法获取正确的静默模式状态";
        }
    } else {
        PS_LOG_DEBUG << "读取product中install_mode字段失败,视为非首次安装";
        unsigned char value[1] = {0};
        size_t length = 1;
        rc = product->getBundleValue(AgentTray::silentModeKey, Aldrix::VT_BOOL, value, &length);
        if (rc != 0) {
            PS_LOG_ERROR << "初始化ISettingStrorage getBundleValue "
                            "StorageProductAttrSilentMode失败！错误码[0x"
                         << std::hex << rc << "],静默模式设置为默认";
        } else {
            AgentTray::silentStatus.store(value[0] != 0);
        }
        PS_LOG_DEBUG << "静默模式通过缓存置为"
                     << (AgentTray::silentStatus.load() ? "启用" : "禁用");
    }

    rc = m_pSettingStorage ? m_pSettingStorage->openStrorage(kCommonAttrSection)
                           : Aldrix::ERR_NO_INTERFACE;
    if (rc != 0) {
        PS_LOG_ERROR
            << "初始化ISettingStrorage openStrorage StorageCommonAttrModName失败！错误码[0x"
            << std::hex << rc << "],无法获取产品名";
    } else {
        const std::string oldName = AgentTray::appName;
        const std::string newName =
            m_pSettingStorage->getBundleValueTemplate<std::string, Aldrix::VT_UTF8>(
                kProductNameKey, AgentTray::appName);
        AgentTray::appName = newName;
        AgentTray::productName = newName;
        if (oldName != newName) {
            _renameBundle(oldName, newName);
        }
    }

    AgentTray::productVersion = _getAgentVersion();

    if (!CTrayConfigLoader::isModInstalled("hips")) {
        return;
    }
    dazererir::IDazerErirSimpleHelper* scan = nullptr;
    void* raw = nullptr;
    if (frameworkUser()->createAldrixInterface("dazererir.IDazerErirSimpleHelper", &raw) != 0 ||
        raw == nullptr) {
        PS_LOG_ERROR
            << "创建dazererirSimpleHelper接口失败,本地可能还没有扫描引擎,病毒库版本号将为空";
        return;
    }
    scan = static_cast<dazererir::IDazerErirSimpleHelper*>(raw);
    std::vector<char> buffer(128, '\0');
    size_t length = buffer.size();
    rc = scan->getEngineVersion(frameworkUser(), kVirusEngine, buffer.data(), &length);
    if (rc == 0xE0010005 && length > 0 && length <= 1024 * 1024) {
        buffer.assign(length, '\0');
        rc = scan->getEngineVersion(frameworkUser(), kVirusEngine, buffer.data(), &length);
    }
    if (rc == 0) {
        AgentTray::avVersion = std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
    } else {
        AgentTray::avVersion.clear();
        PS_LOG_ERROR << "获取引擎[" << kVirusEngine << "]的版本信息失败，病毒库版本号将为空"
                     << std::hex << rc;
    }
    scan->release();
}

std::string CDisplayPlugin::_applicationsRoot() {
    QUORVEX_PLUGIN_PTR(Aldrix, ISettingStrorage) ui;
    std::string root = kDefaultApplicationsRoot;
    if (Quorvex::createInto(frameworkUser(), "aldrix.ISettingStrorage", ui) == 0 &&
        ui->openStrorage(kUiSection) == 0) {
        root = ui->getBundleValueTemplate<std::string, Aldrix::VT_UTF8>(kApplicationsRootKey, root);
    }
    if (root.empty()) {
        root = kDefaultApplicationsRoot;
    }
    if (root.back() != '/') {
        root += '/';
    }
    return root;
}

void CDisplayPlugin::_renameBundle(const std::string& oldName, const std::string& newName) {
    // The name comes from the server: only a plain file name may reach the file system.
    const std::string from = AgentTray::bundleName(oldName);
    const std::string to = AgentTray::bundleName(newName);
    if (to != newName) {
        PS_LOG_ERROR << "产品名[" << newName << "]不能用作文件名，应用程序包保持为[" << to
                     << ".app]";
    }
    if (from == to) {
        return;
    }
    const std::string root = _applicationsRoot();
    const std::string oldPath = root + from + ".app";
    const std::string newPath = root + to + ".app";
    PS_LOG_TRACE << "重命名[" << from << ".app]为[" << to << ".app]";
    if (std::rename(oldPath.c_str(), newPath.c_str()) == 0) {
        return;
    }
    // A bundle under the new name makes the old one a leftover; without one the old bundle
    // is all there is, and it stays.
    if (!isDirectory(newPath)) {
        PS_LOG_ERROR << "重命名[" << from << ".app]失败，保留原应用程序包";
        return;
    }
    PS_LOG_TRACE << "删除[" << from << ".app]";
    std::error_code ec;
    std::filesystem::remove_all(oldPath, ec);
}

std::string CDisplayPlugin::_getAgentVersion() {
    std::string version = kDefaultVersion;
    Quorvex::module::IModuleDataArray* channels = nullptr;
    const ErrorCode rc =
        m_pModule ? m_pModule->getChannelsInfo(&channels) : Aldrix::ERR_NO_INTERFACE;
    if (rc != 0 || channels == nullptr) {
        PS_LOG_ERROR << "通道信息获取失败,无法获取产品版本号，错误码: " << std::hex
                     << (rc != 0 ? rc : Aldrix::ERR_NO_INTERFACE);
        return version;
    }
    const unsigned long count = channels->size();
    if (count == 0) {
        PS_LOG_ERROR << "未能获取到通道信息";
        return version;
    }
    for (unsigned long i = 0; i < count; ++i) {
        Quorvex::module::IModuleData* record = nullptr;
        if (channels->get(i, &record) != 0 || record == nullptr) {
            continue;
        }
        const std::string name = record->getBundleValueTemplate<std::string, Aldrix::VT_UTF8>(
            "channel_name", std::string());
        if (name == "program") {
            return record->getBundleValueTemplate<std::string, Aldrix::VT_UTF8>("channel_version",
                                                                                std::string());
        }
    }
    return version;
}

}  // namespace PlugShow
