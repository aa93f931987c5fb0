#include "CModInstallImpl.h"

#include <json/json.h>
#include <strings.h>

#include <cstring>

#include "AldrixClientLog.h"
#include "BundleRead.h"
#include "CHelperImpl.h"
#include "CJsonHelper.h"
#include "CUtil.h"
#include "IModule.h"
#include "IPatchCoreService.h"

namespace zqhelper {

using Aldrix::ErrorCode;

namespace {

constexpr int kSendTries = 5;
constexpr uint32_t kBackOffStepMs = 1000;
constexpr uint32_t kPollMs = 200;
constexpr char kNoVersion[] = "0.0.0.0";

// The list reaches the helper on its command line, which the plug-in host built from the
// server's strategy: a name that is anything but a plain module name is not one.
bool plainModuleName(const std::string& name) {
    if (name.empty()) {
        return false;
    }
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

bool sameNoCase(const std::string& a, const std::string& b) {
    return ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

ErrorCode CModInstallImpl::init(const std::string& modules, const std::string& targetVersion) {
    CHelperImpl* helper = CHelperImpl::instance();
    if (!targetVersion.empty()) {
        m_strTargetVersion = targetVersion;
        ZQ_LOG_TRACE << "经判断当前应该是覆盖安装，目标版本号[" << targetVersion << "]";
    }
    ZQ_LOG_TRACE << "待安装的模块列表是:[" << modules << "]";
    m_curlEngine = CCurlEngine(helper->curlOptions());
    if (!m_curlEngine.init(helper->user())) {
        ZQ_LOG_ERROR << "Curl初始化失败，无法进行模块安装";
        return Aldrix::ERR_GENERAL;
    }
    m_strInstallUrl = helper->m_strNewModInstallUrl;
    ZQ_LOG_TRACE << "模块安装URL: " << m_strInstallUrl;

    m_vecInstallModules.clear();
    size_t start = 0;
    while (start <= modules.size()) {
        size_t end = modules.find(';', start);
        if (end == std::string::npos) {
            end = modules.size();
        }
        const std::string piece = modules.substr(start, end - start);
        if (plainModuleName(piece)) {
            m_vecInstallModules.push_back(piece);
        } else if (!piece.empty()) {
            ZQ_LOG_ERROR << "模块名[" << piece << "]不合法，已忽略";
        }
        start = end + 1;
    }

    if (_initCurAgentVersion() != 0) {
        ZQ_LOG_ERROR << "初始化Agent版本号失败，模块安装请求时将无法附带Agent版本号";
    }
    return 0;
}

ErrorCode CModInstallImpl::_initCurAgentVersion() {
    Quorvex::module::IModule* module = CHelperImpl::instance()->moduleService();
    Quorvex::module::IModuleDataArray* channels = nullptr;
    const ErrorCode rc =
        module != nullptr ? module->getChannelsInfo(&channels) : Aldrix::ERR_NO_INTERFACE;
    if (rc != 0 || channels == nullptr) {
        const ErrorCode code = rc != 0 ? rc : Aldrix::ERR_GENERAL;
        ZQ_LOG_ERROR << "通道信息获取失败，错误码: " << std::hex << code;
        return code;
    }
    const unsigned long size = channels->size();
    for (unsigned long i = 0; i < size; ++i) {
        Quorvex::module::IModuleData* channel = nullptr;
        if (channels->get(i, &channel) != 0 || channel == nullptr) {
            continue;
        }
        if (readBundleText(channel, "channel_name") == "program") {
            m_strCurAgentVersion = readBundleText(channel, "channel_version");
            break;
        }
    }
    return m_strCurAgentVersion.empty() ? ErrorCode(Aldrix::ERR_GENERAL) : ErrorCode(0);
}

bool CModInstallImpl::_loadModulesVersion() {
    Quorvex::module::IModule* module = CHelperImpl::instance()->moduleService();
    Quorvex::module::IModuleDataArray* list = nullptr;
    const ErrorCode rc =
        module != nullptr ? module->getModulesInfo(&list) : Aldrix::ERR_NO_INTERFACE;
    if (rc != 0 || list == nullptr) {
        ZQ_LOG_ERROR << "模块信息信息获取失败，错误码: 0x" << std::hex
                     << (rc != 0 ? rc : Aldrix::ERR_GENERAL);
        return false;
    }
    m_vecAgentModules.clear();
    const unsigned long size = list->size();
    for (unsigned long i = 0; i < size; ++i) {
        Quorvex::module::IModuleData* record = nullptr;
        if (list->get(i, &record) != 0 || record == nullptr) {
            continue;
        }
        SAgentModule entry;
        entry.name = readBundleText(record, "name");
        bool wanted = false;
        for (const std::string& name : m_vecInstallModules) {
            if (name == entry.name) {
                wanted = true;
                break;
            }
        }
        if (!wanted) {
            continue;
        }
        std::vector<unsigned char> bytes;
        entry.version = readBundleBytes(record, "version", Aldrix::VT_UTF8, bytes) == 0
                            ? readBundleText(record, "version")
                            : std::string(kNoVersion);
        int32_t state = -10;
        if (!readBundleInt32(record, "state", state) || state != 1) {
            entry.version = kNoVersion;
        }
        entry.desp = readBundleText(record, "desp");
        m_vecAgentModules.push_back(entry);
    }
    return !m_vecAgentModules.empty();
}

bool CModInstallImpl::_getRequestParam(std::string& body, std::string& requestedVersion) {
    std::string uuid;
    if (!CUtil::GetAttrPersistence("agent.common.attr", "agent.client.uuid", uuid)) {
        ZQ_LOG_ERROR << "无法获取到uuid，无法进行模块安装";
        return false;
    }
    std::string umid;
    if (!CUtil::GetAttrPersistence("agent.common.attr", "agent.client.umid", umid)) {
        ZQ_LOG_ERROR << "无法获取到umid，无法进行模块安装";
        return false;
    }
    m_strUuid = uuid;
    m_strUmid = umid;
    if (!_loadModulesVersion()) {
        ZQ_LOG_ERROR << "无法获取到模块版本信息，无法进行模块安装";
        return false;
    }
    Json::Value root(Json::objectValue);
    root["umid"] = umid;
    root["uuid"] = uuid;
    root["os_type"] = 2;
    if (!m_strCurAgentVersion.empty()) {
        requestedVersion = !m_strTargetVersion.empty() ? m_strTargetVersion : m_strCurAgentVersion;
        root["version"] = requestedVersion;
    }
    Json::Value& list = root["module_version_list"];
    list = Json::Value(Json::arrayValue);
    for (const SAgentModule& m : m_vecAgentModules) {
        Json::Value entry(Json::objectValue);
        entry["name"] = m.name;
        entry["version"] = m.version;
        list.append(entry);
    }
    return CJsonHelper::WriteJson(root, body);
}

ErrorCode CModInstallImpl::_sendDataWrapper(const NetDataItem& request, NetDataOut& reply) {
    HelperClock& clock = CHelperImpl::instance()->clock();
    ErrorCode rc = Aldrix::ERR_GENERAL;
    for (int k = 1; k <= kSendTries; ++k) {
        clock.sleepMs(static_cast<uint32_t>(k - 1) * kBackOffStepMs);
        rc = m_curlEngine.sendData(request, reply);
        if (rc == 0) {
            return 0;
        }
        ZQ_LOG_ERROR << "Times[" << std::dec << k << "], 数据发送失败，HTTP状态码：["
                     << reply.httpCode << "]，Curl状态码：[" << reply.errorCode << "]";
    }
    return rc;
}

bool CModInstallImpl::startModInstall(int& result) {
    std::string body;
    std::string requestedVersion;
    if (!_getRequestParam(body, requestedVersion)) {
        return false;
    }
    ZQ_LOG_TRACE << "模块安装接口请求参数：["
                 << CUtil::MaskIdentifiers(body, {m_strUuid, m_strUmid}) << "]";

    NetDataItem request;
    request.url = m_strInstallUrl;
    request.method = 1;
    request.timeoutMs = 60000;
    request.bodyKind = 0;
    request.data = body.data();
    request.dataLength = body.size();
    request.headers = "Content-Type: Application/json";
    // Verified against the install's CA bundle: the answer decides what gets installed.
    request.skipTlsVerify = false;
    NetDataOut reply;
    if (_sendDataWrapper(request, reply) != 0) {
        ZQ_LOG_ERROR << "模块安装接口请求失败，且重试次数达到上限";
        return false;
    }
    ZQ_LOG_TRACE << "模块安装接口返回：[" << reply.body << "]";

    std::string configuration;
    std::string batch;
    switch (_readInstallReply(reply.body, configuration, batch)) {
        case ReplyUse::Install:
            break;
        case ReplyUse::NoModules:
            result = -9;
            return false;
        case ReplyUse::FailAttempt:
            return false;
    }

    CHelperImpl* helper = CHelperImpl::instance();
    Held<::update::IPatchCoreService> service;
    {
        void* p = nullptr;
        if (helper->user()->createAldrixInterface("update.IPatchCoreService", &p) == 0) {
            service.reset(static_cast<::update::IPatchCoreService*>(p));
        } else if (p != nullptr) {
            static_cast<Aldrix::IAldrixUnknown*>(p)->release();
        }
    }
    if (!service) {
        ZQ_LOG_ERROR << "创建PatchCore接口失败，模块安装无法进行";
        return false;
    }
    ErrorCode rc = service->init(configuration.c_str(), nullptr);
    if (rc != 0) {
        ZQ_LOG_ERROR << "PatchCore初始化失败,Error=0x" << std::hex << rc << ", 模块安装无法进行";
        return false;
    }
    rc = service->startUpdate();
    if (rc != 0) {
        ZQ_LOG_ERROR << "PatchCore启动模块安装失败,Error=0x" << std::hex << rc
                     << ", 模块安装无法进行";
        return false;
    }
    ZQ_LOG_TRACE << "开始安装模块！设置模块的状态为正在安装状态";
    _setModulesState(2);
    HelperClock& clock = helper->clock();
    while (service->isInUpdate()) {
        clock.sleepMs(kPollMs);
    }

    if (service->isUpdateSucceed()) {
        ZQ_LOG_TRACE << "模块安装成功！设置模块的状态为已安装";
        _setModulesState(1);
        if (!batch.empty() && !requestedVersion.empty() && !sameNoCase(batch, requestedVersion) &&
            !sameNoCase(batch, kNoVersion)) {
            ZQ_LOG_TRACE << "升级平台返回的模块数据中包含了版本信息,"
                            "且与终端请求的版本不一致，保存升级平台的版本信息到本地";
            std::string version = batch;
            helper->setChannelVersion("program", version);
        }
        return true;
    }
    ZQ_LOG_TRACE << "模块安装失败，设置业务模块的状态为未安装";
    _setModulesState(0);
    char code[64] = {};
    char message[256] = {};
    std::string errorCode;
    if (service->getUpdateError(code, sizeof(code), message, sizeof(message)) == 0) {
        code[sizeof(code) - 1] = '\0';
        errorCode = code;
    }
    // The core placed the files but could not record their versions: the attempt failed
    // (and is tried again), yet what runs has changed, so the agent restarts at the end.
    if (errorCode == "5") {
        m_filesChanged = true;
        ZQ_LOG_ERROR << "模块文件已替换但版本记录失败，错误码[5]，模块安装视为失败";
    }
    return false;
}

CModInstallImpl::ReplyUse CModInstallImpl::_readInstallReply(const std::string& body,
                                                             std::string& configuration,
                                                             std::string& batch) {
    Json::Value root;
    if (!CJsonHelper::LoadJson(body, root) || root.isNull()) {
        ZQ_LOG_ERROR << "返回内容无法正确解析，模块安装无法进行";
        return ReplyUse::FailAttempt;
    }
    Json::Value data;
    if (!CJsonHelper::GetJsonObject(root, "data", data) || !data.isObject() || data.empty()) {
        ZQ_LOG_ERROR << "返回Json中未找到有效的data数据块, 模块安装无法进行";
        return ReplyUse::FailAttempt;
    }
    batch = CJsonHelper::GetJsonValueString("update_batch", data, "");
    CJsonHelper::WriteJson(data, configuration);
    Json::Value modules;
    if (!CJsonHelper::GetJsonObject(data, "modules", modules) || modules.empty()) {
        ZQ_LOG_ERROR << "返回Json中未找到module信息或者modules信息为空, 模块安装无法进行";
        return ReplyUse::NoModules;
    }
    return ReplyUse::Install;
}

ErrorCode CModInstallImpl::_setModulesState(int state) {
    CHelperImpl* helper = CHelperImpl::instance();
    Quorvex::module::IModule* module = helper->moduleService();
    for (const SAgentModule& m : m_vecAgentModules) {
        if (m.name == "base" && state != 1) {
            continue;
        }
        int32_t value = state;
        if (state == 0 && !_modIsBusinessMod(m.name)) {
            value = 1;
            ZQ_LOG_TRACE << "模块[" << m.name << "]为非业务模块，不设置为未安装状态";
        }
        Held<Quorvex::module::IModuleData> record;
        void* p = nullptr;
        if (helper->user()->createAldrixInterface("quorvex.module.IModuleData", &p) == 0) {
            record.reset(static_cast<Quorvex::module::IModuleData*>(p));
        }
        ErrorCode rc = Aldrix::ERR_NO_INTERFACE;
        if (record && module != nullptr) {
            record->putBundleValue("name", Aldrix::VT_UTF8, m.name.c_str(), m.name.size() + 1,
                                   true);
            record->putBundleValue("state", Aldrix::VT_INT32, &value, sizeof(value), true);
            rc = module->setModuleInfo(record.get());
        }
        if (rc == 0) {
            ZQ_LOG_TRACE << "模块[" << m.name << "]设置状态为[" << std::dec << value << "]";
        } else {
            ZQ_LOG_ERROR << "模块" << m.name << "设置安装状态[" << std::dec << value
                         << "]失败，错误码:[0x" << std::hex << rc << "]，详细信息可查看quorvex日志";
        }
    }
    return 0;
}

bool CModInstallImpl::_modIsBusinessMod(const std::string& name) const {
    for (const SAgentModule& m : m_vecAgentModules) {
        if (m.name == name) {
            return !m.desp.empty();
        }
    }
    return false;
}

}  // namespace zqhelper
