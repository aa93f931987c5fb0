#include "CPatchCoreServiceImpl.h"

#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include "CUpdateWorker.h"
#include "DetachedThread.h"
#include "FileOperator.h"
#include "ISettingStrorage.h"
#include "PatchCoreJson.h"
#include "PatchCoreLog.h"

namespace update {

namespace fs = std::filesystem;

namespace {

constexpr char kGatewayLibrary[] = "framework/libcloudgate.dylib";
constexpr uint32_t kInterfaceVersion = 2;

// Identifiers the service answers, every one with the same interface.
constexpr const char* kServiceIds[] = {
    "IPatchCoreService",          "update.IPatchCoreService", "IPatchCoreServiceEx",
    "update.IPatchCoreServiceEx", "IAldrixUnknown",           "aldrix.IAldrixUnknown",
};

// Makes `id` into `ptr`; false, with the failure logged as `failText` 0xE0010002 `failTail`,
// when no object came back.
template <class SP>
bool make(Aldrix::IAldrixUser* user, SP& ptr, const char* id, const char* failText,
          const char* failTail) {
    ErrorCode code = Aldrix::ERR_NO_INTERFACE;
    ptr = user != nullptr ? user->createAldrixInterface_inl<SP>(id, &code) : SP();
    if (!ptr) {
        PC_LOG_ERROR << failText << std::hex << Aldrix::ERR_NO_INTERFACE << failTail;
        return false;
    }
    return true;
}

// The text from the first "-nopchcore:" up to the next blank (or the end), as [begin, end).
bool findNoPchcore(const std::string& commandLine, size_t& begin, size_t& end) {
    begin = commandLine.find(UPDATE_NOPCHCORE_OPTION);
    if (begin == std::string::npos) {
        return false;
    }
    end = commandLine.find(' ', begin);
    if (end == std::string::npos) {
        end = commandLine.size();
    }
    return true;
}

}  // namespace

CPatchCoreServiceImpl* CPatchCoreServiceImpl::instance() {
    static std::once_flag s_once;
    static CPatchCoreServiceImpl* s_instance = nullptr;
    std::call_once(s_once, [] { s_instance = new (std::nothrow) CPatchCoreServiceImpl(); });
    return s_instance;
}

ErrorCode CPatchCoreServiceImpl::queryInterface(const char* id, void** out) {
    if (id == nullptr || out == nullptr) {
        return Aldrix::ERR_NO_INTERFACE;
    }
    for (const char* known : kServiceIds) {
        if (std::strcmp(id, known) == 0) {
            *out = static_cast<IPatchCoreServiceEx*>(this);
            return Aldrix::ALDRIX_OK;
        }
    }
    return Aldrix::ERR_NO_INTERFACE;
}

void CPatchCoreServiceImpl::setAldrixUser(Aldrix::IAldrixUser* user) {
    if (user != nullptr) {
        user->addRef();
    }
    if (m_user != nullptr) {
        m_user->release();
    }
    m_user = user;
}

std::string CPatchCoreServiceImpl::currentProcessDirectory(Aldrix::os::IOS* os) {
    char dir[1024] = {};
    size_t size = sizeof(dir) - 1;
    if (os == nullptr || os->getCurProcessDirectoryA(dir, &size) != Aldrix::ALDRIX_OK) {
        return std::string();
    }
    return std::string(dir);
}

ErrorCode CPatchCoreServiceImpl::setWorkDir(const char* workdir) {
    if (workdir == nullptr) {
        return Aldrix::ALDRIX_OK;
    }
    return Aldrix::guarded([&]() -> ErrorCode {
        ErrorCode code = Aldrix::ERR_NO_INTERFACE;
        auto os = m_user != nullptr ? m_user->createAldrixInterface_inl<decltype(m_os)>(
                                          decltype(m_os)::interfaceName(), &code)
                                    : decltype(m_os)();
        if (!os) {
            return Aldrix::ERR_NO_INTERFACE;
        }
        std::string dir = currentProcessDirectory(os.get()) + workdir;
        if (dir.empty() || dir.back() != '/') {
            dir += '/';
        }
        m_workDir = dir;
        return Aldrix::ALDRIX_OK;
    });
}

bool CPatchCoreServiceImpl::running() const {
    const std::shared_ptr<CUpdateWorker> current = worker();
    return current != nullptr && current->isInUpdate();
}

std::shared_ptr<CUpdateWorker> CPatchCoreServiceImpl::worker() const {
    std::lock_guard<std::mutex> lock(m_workerLock);
    return m_worker;
}

ErrorCode CPatchCoreServiceImpl::init(const char* json, IUpdateControl* control) {
    if (json == nullptr || json[0] == '\0') {
        return Aldrix::ERR_INVALID_ARG;
    }
    return Aldrix::guarded([&]() -> ErrorCode {
        // A run in progress reads everything init would replace.
        if (running()) {
            PC_LOG_ERROR << "当前正在升级中，不允许重新初始化patchCore！";
            return ERR_UPDATE_IN_PROGRESS;
        }
        std::shared_ptr<CUpdateWorker> fresh;
        try {
            fresh = std::make_shared<CUpdateWorker>(*this);
        } catch (const std::bad_alloc&) {
            return Aldrix::ERR_OUT_OF_MEMORY;
        }
        {
            std::lock_guard<std::mutex> lock(m_workerLock);
            m_worker = fresh;
        }
        ErrorCode rc = _init();
        if (rc != Aldrix::ALDRIX_OK) {
            return rc;
        }
        rc = _getAgentInfoByGateWay();
        if (rc != Aldrix::ALDRIX_OK) {
            PC_LOG_TRACE << "获取Agent部署信息失败，将按非本地部署继续，错误码[0x" << std::hex << rc
                         << "]";
        }
        Json::Value root;
        if (parseDocument(json, root) != Aldrix::ALDRIX_OK || root.isNull()) {
            return Aldrix::ERR_INVALID_ARG;
        }
        std::string channel;
        if (root.isObject() && root.isMember("update_channel") &&
            root["update_channel"].isString()) {
            channel = root["update_channel"].asString();
        }
        rc = fresh->init(channel.c_str(), json, control);
        m_initialised.store(true);
        return rc;
    });
}

ErrorCode CPatchCoreServiceImpl::_init() {
    // The first failure ends the set, except for the extended signature check's interface.
    const bool made =
        make(m_user, m_strings, "strings.IStrings", "创建[strings.IStrings]失败！错误码[",
             "]，patchCore将无法初始化！") &&
        make(m_user, m_converter, "encoding.IConverter", "创建[encoding.IConverter]失败！错误码[",
             "]，patchCore将无法初始化！") &&
        make(m_user, m_env, "os.IEnvVariable", "创建[os.IEnvVariable]失败！错误码[",
             "]，patchCore将无法初始化！") &&
        make(m_user, m_digest, "crypto.IDigest", "创建[crypto.IDigest]失败！错误码[",
             "]，patchCore将无法初始化！") &&
        make(m_user, m_gzip, "compress.IGzipCompress", "创建[compress.IGzipCompress]失败！错误码[",
             "]，patchCore将无法初始化！") &&
        make(m_user, m_cab, "compress.ICabExtract", "创建[compress.ICabExtract]失败！错误码[",
             "]，patchCore将无法初始化！") &&
        make(m_user, m_downloader, "net.download.INetDownloader",
             "创建[net.download.INetDownloader]失败！错误码[", "]，patchCore将无法初始化！") &&
        make(m_user, m_signVerify, "aldrix.ISignVerify", "创建[aldrix.ISignVerify]失败！错误码[",
             "]，patchCore将无法初始化！");
    if (!made) {
        return Aldrix::ERR_NO_INTERFACE;
    }
    make(m_user, m_signVerifyEx, "aldrix.ISignVerifyEx", "创建[aldrix.ISignVerifyEx]失败！错误码[",
         "]");
    const bool rest =
        make(m_user, m_jsonFactory, "encoding.json.ISafeJsonValueFactory",
             "创建[encoding.json.ISafeJsonValueFactory]失败！错误码[", "]") &&
        make(m_user, m_time, "time.ITime", "创建[time.ITime]失败！错误码[", "]") &&
        make(m_user, m_diskFileOper, "him.41F98889-67E1-4A1F-BDA8-DB79087230EC",
             "创建[himDiskFileOperPtr]失败！错误码[", "]") &&
        make(m_user, m_loader, "os.ILoader", "创建[os.ILoader]失败！错误码[0x", "]") &&
        make(m_user, m_os, "os.IOS", "创建[os.IOS]失败！错误码[", "]");
    if (!rest) {
        return Aldrix::ERR_NO_INTERFACE;
    }
    m_installDir = currentProcessDirectory(m_os.get());
    m_downloadCap = readDownloadCap();

    std::error_code ec;
    if (m_workDir.empty() || !fs::exists(m_workDir, ec)) {
        PC_LOG_ERROR << "工作目录[" << m_workDir
                     << "]不存在，patchCore初始化失败，升级（或模块安装）将无法进行！";
        return Aldrix::ERR_GENERAL;
    }
    m_updateDir = m_workDir + UPDATE_STATE_DIR_NAME + "/";
    m_tempDir = m_updateDir + "zqagent_temp/";
    // A run that was interrupted while it replaced files is undone first; its new files are
    // not needed for that, but nothing of it is thrown away before.
    const ErrorCode recovered =
        CReplaceJournal::recover(m_updateDir, m_installDir, [this](const std::string& path) {
            Aldrix::crypto::_HashDataStringA text{};
            return m_digest && m_digest->digestStringAFromFile(m_user, path.c_str(),
                                                               Aldrix::crypto::DIGEST_TYPE_MD5, 32,
                                                               false, text) == Aldrix::ALDRIX_OK
                       ? std::string(text.data)
                       : std::string();
        });
    if (recovered != Aldrix::ALDRIX_OK) {
        return recovered;
    }
    if (fs::exists(fs::symlink_status(m_tempDir, ec))) {
        PC_LOG_TRACE << "升级临时目录[" << m_tempDir << "] 不为空，将清除里面的文件";
        // A link under that name is removed itself, never followed.
        fs::remove_all(m_tempDir, ec);
    }
    fs::create_directories(m_tempDir, ec);
    if (!fs::is_directory(m_updateDir, ec) || !fs::is_directory(m_tempDir, ec)) {
        PC_LOG_ERROR << "关键目录[" << m_updateDir << "]或[" << m_tempDir
                     << "] 不存在，patchCore初始化失败，升级将无法进行！";
        return Aldrix::ERR_GENERAL;
    }
    return Aldrix::ALDRIX_OK;
}

uint64_t CPatchCoreServiceImpl::readDownloadCap() {
    void* made = nullptr;
    if (m_user == nullptr ||
        m_user->createAldrixInterface("aldrix.ISettingStrorage", &made) != Aldrix::ALDRIX_OK ||
        made == nullptr) {
        return kDefaultDownloadCap;
    }
    auto* store = static_cast<Aldrix::ISettingStrorage*>(made);
    uint64_t cap = 0;
    if (store->openStrorage(kUpdateSettingsSection) == Aldrix::ALDRIX_OK) {
        cap = store->getBundleValueTemplate<uint64_t, Aldrix::VT_UINT64>(kDownloadCapKey, 0);
    }
    store->release();
    return cap != 0 ? cap : kDefaultDownloadCap;
}

void CPatchCoreServiceImpl::loadGateway() {
    const std::string path = currentProcessDirectory(m_os.get()) + kGatewayLibrary;
    ErrorCode code = Aldrix::ALDRIX_OK;
    void* library = m_loader ? m_loader->loadByPathA(m_user, path.c_str(), true, &code) : nullptr;
    if (library == nullptr || code != Aldrix::ALDRIX_OK) {
        if (code == Aldrix::ALDRIX_OK) {
            code = Aldrix::ERR_GENERAL;
        }
        PC_LOG_ERROR << "接入网关组件[" << path << "]加载失败,不能进行云文件检测！错误码[0x"
                     << std::hex << code << "]";
        return;
    }
    void* entry = m_loader->getFuncAddress(m_user, library, gateway::kCreateGatewayExport, &code);
    if (entry == nullptr) {
        if (code == Aldrix::ALDRIX_OK) {
            code = Aldrix::ERR_SYMBOL_NOT_FOUND;
        }
        PC_LOG_ERROR << "加载网关[" << path << "]失败！获取导出函数失败！错误码[0x" << std::hex
                     << code << "]";
        return;
    }
    gateway::IGatewayV3* object = nullptr;
    const ErrorCode rc = reinterpret_cast<gateway::PFN_createGateway>(entry)(m_user, &object);
    if (rc != Aldrix::ALDRIX_OK || object == nullptr) {
        PC_LOG_ERROR << "gateway初始化失败，无法创建\"IGateway\"接口,错误码:[0x" << std::hex << rc
                     << "]";
        return;
    }
    void* v3 = nullptr;
    if (object->queryInterface("IGatewayV3", &v3) != Aldrix::ALDRIX_OK || v3 == nullptr) {
        PC_LOG_ERROR << "查询IGatewayV3接口失败,不能进行云文件检测";
        object->release();
        return;
    }
    // The reference createGateway handed out stays for the life of the process.
    m_gateway = static_cast<gateway::IGatewayV3*>(v3);
}

ErrorCode CPatchCoreServiceImpl::_getGatewayInterface() {
    // Process-wide and once, even when that attempt failed.
    static std::once_flag s_once;
    bool failedNow = false;
    std::call_once(s_once, [&] {
        loadGateway();
        failedNow = m_gateway == nullptr;
    });
    return failedNow || m_gateway == nullptr ? ErrorCode(Aldrix::ERR_GENERAL)
                                             : ErrorCode(Aldrix::ALDRIX_OK);
}

ErrorCode CPatchCoreServiceImpl::_getAgentInfoByGateWay() {
    m_deploymentMode = 0;
    m_serverHost.clear();
    ErrorCode rc = _getGatewayInterface();
    if (rc != Aldrix::ALDRIX_OK) {
        PC_LOG_ERROR << "创建gatewayV3接口失败，将无法获取Agent部署模式！错误码[0x" << std::hex
                     << rc << "])";
        return rc;
    }
    Aldrix::IIntDataBundle* bundle = nullptr;
    rc = m_gateway->getNetworkConfigInfos(
        m_user, static_cast<long long>(gateway::NETCFG_MAIN_HOST | gateway::NETCFG_DEPLOY_MODE),
        &bundle);
    if (rc != Aldrix::ALDRIX_OK || bundle == nullptr) {
        if (rc == Aldrix::ALDRIX_OK) {
            rc = Aldrix::ERR_GENERAL;
        }
        PC_LOG_ERROR << "获取Agent部署模式失败，错误码[0x" << std::hex << rc << "]";
        return rc;
    }
    m_deploymentMode = bundle->getBundleValueTemplate<int32_t, Aldrix::VT_INT32>(
        static_cast<long long>(gateway::NETCFG_DEPLOY_MODE), 0);
    PC_LOG_TRACE << "Agent部署模式为[" << m_deploymentMode << "]";
    m_serverHost = bundle->getBundleValueTemplate<std::string, Aldrix::VT_UTF8>(
        static_cast<long long>(gateway::NETCFG_MAIN_HOST), std::string());
    PC_LOG_TRACE << "Agent HOST[" << m_serverHost << "]";
    static_cast<Aldrix::IAldrixUnknown*>(bundle)->release();
    return Aldrix::ALDRIX_OK;
}

ErrorCode CPatchCoreServiceImpl::startUpdate() {
    if (!m_initialised.load()) {
        return ERR_UPDATE_NOT_INITIALISED;
    }
    const std::shared_ptr<CUpdateWorker> current = worker();
    return current != nullptr ? current->startUpdate() : ERR_UPDATE_NOT_INITIALISED;
}

bool CPatchCoreServiceImpl::isInUpdate() {
    if (!m_initialised.load()) {
        PC_LOG_ERROR << "判断当前是否在升级中时出错，本模块尚未初始化，不允许继续执行！";
        return false;
    }
    return running();
}

bool CPatchCoreServiceImpl::isUpdateSucceed() {
    if (!m_initialised.load()) {
        PC_LOG_ERROR << "判断当前升级是否成功时出错，本模块尚未初始化，不允许继续执行！";
        return false;
    }
    return getUpdateErrorCode() == RawUpdErr_Success;
}

RawUpdErr CPatchCoreServiceImpl::getUpdateErrorCode() {
    if (!m_initialised.load()) {
        return RawUpdErr_None;
    }
    const std::shared_ptr<CUpdateWorker> current = worker();
    return current != nullptr ? current->result() : RawUpdErr_None;
}

ErrorCode CPatchCoreServiceImpl::getUpdateError(char* code, size_t codeSize, char* text,
                                                size_t textSize) {
    if (code == nullptr || text == nullptr || codeSize == 0 || textSize == 0) {
        return Aldrix::ERR_INVALID_ARG;
    }
    return Aldrix::guarded([&]() -> ErrorCode {
        const std::shared_ptr<CUpdateWorker> current = m_initialised.load() ? worker() : nullptr;
        const std::string codeText = std::to_string(static_cast<int32_t>(getUpdateErrorCode()));
        const std::string errorText = current != nullptr ? current->errorText() : std::string();
        if (codeText.size() + 1 > codeSize) {
            return Aldrix::ERR_BUFFER_TOO_SMALL;
        }
        std::memcpy(code, codeText.c_str(), codeText.size() + 1);
        if (errorText.size() + 1 > textSize) {
            return Aldrix::ERR_BUFFER_TOO_SMALL;
        }
        std::memcpy(text, errorText.c_str(), errorText.size() + 1);
        return Aldrix::ALDRIX_OK;
    });
}

uint32_t CPatchCoreServiceImpl::interfaceVersion(Aldrix::IAldrixUser* /*user*/) {
    return kInterfaceVersion;
}

ErrorCode CPatchCoreServiceImpl::initEx(Aldrix::IAldrixUser* user, const char* json,
                                        IUpdateControl* control, Aldrix::IDataBundle* bundle) {
    if (user == nullptr || json == nullptr || json[0] == '\0') {
        return Aldrix::ERR_INVALID_ARG;
    }
    return Aldrix::guarded([&]() -> ErrorCode {
        if (running()) {
            PC_LOG_ERROR << "当前正在升级中，不允许重新初始化patchCore！";
            return ERR_UPDATE_IN_PROGRESS;
        }
        if (bundle != nullptr) {
            bundle->addRef();
        }
        if (m_bundle != nullptr) {
            m_bundle->release();
        }
        m_bundle = bundle;
        if (bundle != nullptr) {
            m_commandLine = bundle->getBundleValueTemplate<std::string, Aldrix::VT_STRING>(
                UPDATE_BUNDLE_CMDLINE, std::string());
        }
        return init(json, control);
    });
}

ErrorCode CPatchCoreServiceImpl::getHostByUrl(const std::string& url, std::string& host) const {
    if (url.empty()) {
        return Aldrix::ERR_INVALID_ARG;
    }
    std::vector<std::string> pieces;
    const ErrorCode rc =
        Aldrix::strings::IStrings::splitStringAToSeqContainer(url.c_str(), pieces, "/");
    if (rc != Aldrix::ALDRIX_OK) {
        return rc;
    }
    if (pieces.size() < 2) {
        return Aldrix::ERR_INVALID_ARG;
    }
    host = pieces[1];
    return Aldrix::ALDRIX_OK;
}

ErrorCode CPatchCoreServiceImpl::replaceHostToConfigIpByUrl(std::string& url) const {
    std::string host;
    const ErrorCode rc = getHostByUrl(url, host);
    if (rc != Aldrix::ALDRIX_OK) {
        PC_LOG_TRACE << "从Url[" << url << "]中获取host失败，错误码[0x" << std::hex << rc << "]";
        return rc;
    }
    const size_t at = url.find(host);
    if (at == std::string::npos) {
        return Aldrix::ERR_GENERAL;
    }
    url.replace(at, host.size(), m_serverHost);
    return Aldrix::ALDRIX_OK;
}

bool CPatchCoreServiceImpl::updatePchcoreModule(const std::string& version) const {
    PC_LOG_ERROR << "升级命令行:" << m_commandLine;
    size_t begin = 0;
    size_t end = 0;
    if (m_commandLine.empty() || version.empty() || !findNoPchcore(m_commandLine, begin, end)) {
        return true;
    }
    const size_t valueAt = begin + std::strlen(UPDATE_NOPCHCORE_OPTION);
    return m_commandLine.substr(valueAt, end - valueAt) != version;
}

ErrorCode CPatchCoreServiceImpl::setNoNeedUpdateModuleCmdline(const std::string& version) {
    if (m_bundle == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    return Aldrix::guarded([&]() -> ErrorCode {
        const std::string token = std::string(UPDATE_NOPCHCORE_OPTION) + version;
        PC_LOG_TRACE << "original proc cmdline: " << m_commandLine;
        std::string handled = m_commandLine;
        size_t begin = 0;
        size_t end = 0;
        if (findNoPchcore(handled, begin, end)) {
            handled.replace(begin, end - begin, token);
        } else {
            handled += " " + token;
        }
        PC_LOG_TRACE << "handled proc cmdline: " << handled;
        return m_bundle->putBundleValue(UPDATE_BUNDLE_SECOND_STAGE_CMDLINE, Aldrix::VT_STRING,
                                        handled.c_str(), handled.size() + 1, true);
    });
}

void CPatchCoreServiceImpl::pause(uint32_t ms) {
    IPatchCoreClock* clock = m_clock.load();
    if (clock != nullptr) {
        clock->sleepMs(ms);
        return;
    }
    if (m_time) {
        m_time->sleepForMilliseconds(m_user, ms);
    }
}

void CPatchCoreServiceImpl::startThread(std::function<void()> body) {
    IPatchCoreThreads* threads = m_threads.load();
    if (threads != nullptr) {
        threads->startDetached(std::move(body));
        return;
    }
    Aldrix::startDetachedThread(std::move(body));
}

}  // namespace update
