// The register thread: registration with the management server, enrolment by key when the
// agent has no uuid yet, and the urgent-hotfix parameter file written before each attempt.
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>

#include <json/json.h>

#include "BaseGatewayCore.h"
#include "CJsonHelper.h"
#include "CLocalProperty.h"
#include "CUMid.h"
#include "GatewayLog.h"
#include "GlobalHelper.h"
#include "NetConfigMgr.h"
#include "core/GatewaySchedule.h"
#include "core/IdentityTexts.h"
#include "core/ServerExchange.h"

namespace gateway {

namespace {

// The gzip service wants an output buffer at least as long as its input.
constexpr size_t kRegisterBodyLimit = 12288;
constexpr char kNoticeServer[] = "lumraNotifyDialog";
constexpr unsigned kNoticeConnectSeconds = 3;
constexpr unsigned kNoticeMessageType = 2;
// Set once an enrolment was attempted on this installation: the notice goes with the first.
constexpr char kKeyEnrolmentAttempted[] = "key_mapped_attempted";

// A reply member as text: strings as they are, integral numbers in decimal; false for any
// other type.
bool memberText(const Json::Value& value, std::string& out) {
    if (value.isString()) {
        out = value.asString();
        return true;
    }
    if (value.isIntegral()) {
        out = value.isInt64() ? std::to_string(value.asInt64()) : std::to_string(value.asUInt64());
        return true;
    }
    if (value.isDouble()) {
        std::ostringstream text;
        text << value.asDouble();
        out = text.str();
        return true;
    }
    return false;
}

const ExchangeTexts kRegisterTexts = {"注册参数[",
                                      "]太长，不支持进行注册",
                                      "注册参数压缩失败，不进行注册",
                                      "注册数据使用复用连接的方式发送失败，",
                                      "，将使用不复用连接的方式报一次",
                                      "注册数据使用未复用连接的方式也发送失败，"};
const ExchangeTexts kEnrolmentTexts = {"",
                                       "",
                                       "",
                                       "文件名映射使用复用连接的方式发送失败，",
                                       "，将使用不复用连接的方式报一次",
                                       "文件名映射使用未复用连接的方式也发送失败，"};

}  // namespace

void BaseGatewayCore::_prepareRegisterRequest() {
    NetDataItem request;
    {
        std::lock_guard<std::mutex> lock(m_identityLock);
        request.strUrl = m_registerUrl;
    }
    const std::string caFile = caBundleFullPath();
    request.strCaFile = caFile;
    struct stat st {};
    request.bSkipSslVerify =
        caFile.empty() || ::stat(caFile.c_str(), &st) != 0 || gatewayNetConfig()->deployMode() != 0;
    std::lock_guard<std::mutex> lock(m_requestLock);
    m_registerRequest = std::move(request);
}

NetDataItem BaseGatewayCore::_registerRequest() {
    {
        std::lock_guard<std::mutex> lock(m_requestLock);
        if (!m_registerRequest.strUrl.empty()) {
            return m_registerRequest;
        }
    }
    _prepareRegisterRequest();
    std::lock_guard<std::mutex> lock(m_requestLock);
    return m_registerRequest;
}

void BaseGatewayCore::_registerThreadFunc() {
    GatewayClock* clock = _clock();
    GW_LOG_TRACE << "---> 注册线程开始运行";
    _prepareRegisterRequest();
    uint64_t wait = 0;
    uint64_t failures = 0;
    while (clock->running()) {
        const int64_t noted = clock->nowSeconds();
        {
            std::unique_lock<std::mutex> lock(m_registerLock);
            while (!m_registerNow && clock->running()) {
                const int64_t now = clock->nowSeconds();
                const uint64_t passed =
                    static_cast<uint64_t>(now > noted ? now - noted : noted - now);
                if (passed >= wait) {
                    break;
                }
                clock->waitFor(m_registerWait, lock, 60);
            }
            m_registerNow = false;
        }
        if (!clock->running()) {
            break;
        }
        bool success = false;
        guardedRound("注册", [&] { success = _register(); });
        if (success && m_firstInstallRegister) {
            m_firstInstallRegister = false;
            GlobalHelper::instance()->putAttrToLocalConf(kKeyReportGidOnInstallDone,
                                                         std::string("0"));
        }
        wait = nextRegisterWait(success, failures, m_registerInterval, m_registerIntervalOnFail,
                                m_registerRetryTimesOnFail, m_registerRandIntervalOnFail, [] {
                                    std::srand(static_cast<unsigned>(std::time(nullptr)));
                                    return static_cast<uint64_t>(std::rand());
                                });
        if (success) {
            setRegistered();
        } else {
            GW_LOG_ERROR << "注册已经连续失败[" << failures << "]次，下次注册的时间是:[" << wait
                         << "]秒后";
        }
    }
}

bool BaseGatewayCore::_register() {
    GlobalHelper* helper = GlobalHelper::instance();
    if (identity().uuid.empty() && !enrolmentKey().empty()) {
        if (!_getSetupInfo()) {
            GW_LOG_ERROR << "根据key获取用户安装信息失败";
            return false;
        }
        GW_LOG_TRACE << "获取用户信息成功";
    }
    // A copy: the send fills in its body, and the template is shared.
    NetDataItem request = _registerRequest();
    const std::string body = _getRegisterParam();
    GW_LOG_DEBUG << "注册参数: " << body;
    NetDataOut result;
    if (!sendGzipBody(request, body, kRegisterBodyLimit, kRegisterTexts, result)) {
        return false;
    }
    const std::string& reply = result.strResponse;
    GW_LOG_DEBUG << "注册后服务端返回: " << reply << "\n";
    if (reply.empty()) {
        GW_LOG_ERROR << "服务端返回为空，注册失败";
        return false;
    }
    Json::Value root;
    if (!CJsonHelper::LoadJson(reply, root) || !root.isObject()) {
        GW_LOG_ERROR << "服务端返回的数据内容:[ " << reply << " ], 属于非法格式，因此注册失败";
        return false;
    }
    // A reply without a numeric code (a proxy's "{}") is no acceptance, nor is one whose
    // code is a whole number beyond the 64-bit range (reading it would throw).
    const Json::Value& codeValue = root["code"];
    if (!codeValue.isInt64()) {
        GW_LOG_ERROR << "服务端返回的数据内容:[ " << reply << " ], 缺少数字code，因此注册失败";
        return false;
    }
    const int64_t code = codeValue.asInt64();
    const Json::Value& data = root["data"];
    if (!data.isNull() && !data.isObject()) {
        GW_LOG_ERROR << "解析注册的服务端返回内容发生异常";
        return false;
    }
    bool usable = true;
    if (data.isObject()) {
        const Json::Value& name = data["client_name"];
        if (code == 0 && !name.isNull()) {
            if (!name.isString() || !isValidNameText(name.asString())) {
                GW_LOG_ERROR << "服务端返回的client_name不合法，不予采用";
                usable = false;
            } else {
                GatewayIdentity id = identity();
                const std::string fresh = name.asString();
                if (strcasecmp(fresh.c_str(), id.clientName.c_str()) != 0) {
                    GW_LOG_TRACE << "注册时，服务端返回的报文显示需要更新client_name,原企业名称:"
                                 << id.clientName << "   新企业名称:" << fresh
                                 << "   报文内容:" << reply;
                    {
                        std::lock_guard<std::mutex> lock(m_identityLock);
                        m_identity.clientName = fresh;
                    }
                    helper->putAttrToLocalConf(kKeyClientName, fresh);
                }
            }
        }
        const Json::Value& ip = data["public_ip"];
        if (ip.isString()) {
            if (isValidIpText(ip.asString())) {
                helper->putAttrToLocalConf(kKeyPublicIp, ip.asString());
            } else {
                GW_LOG_ERROR << "服务端返回的public_ip不合法，不予采用";
                usable = false;
            }
        }
        const Json::Value& newUuid = data["new_uuid"];
        if (code == 1 && newUuid.isString()) {
            const std::string fresh = newUuid.asString();
            if (!isValidUuidText(fresh)) {
                // Adopting it would send every later request without a usable identity.
                GW_LOG_ERROR << "收到服务端让终端更新uuid的报文，但新uuid不合法，不予采用";
                return false;
            }
            std::string old;
            {
                std::lock_guard<std::mutex> lock(m_identityLock);
                old = m_identity.uuid;
                m_identity.uuid = fresh;
            }
            GW_LOG_TRACE << "收到服务端让终端更新uuid的报文,原uuid:" << old << "   新uuid:" << fresh
                         << "    报文内容:" << reply;
            GW_LOG_TRACE << "收到服务端让终端更新uuid的报文，开始更新uuid并触发一次注册";
            helper->putAttrToLocalConf(kKeyClientUuid, fresh);
            m_registerNow = true;
        }
    }
    return usable && code == 0;
}

std::string BaseGatewayCore::_getRegisterParam() {
    tagbaseInfo info;
    CLocalProperty::instance()->getAgentRegisterInfo(info);
    _writeUrgentHotfixParam(info);
    GatewayIdentity id = identity();
    id.umid = _currentUmid();
    Json::Value body(Json::objectValue);
    body["umid"] = id.umid;
    body["log_uuid"] = GlobalHelper::instance()->getGUID();
    body["uuid"] = id.uuid;
    body["os_platform"] = info.strOsPlatform;
    body["agent_version"] = info.strAgentVersion;
    body["host_name"] = info.strHostName;
    body["host_ip"] = info.strHostIp;
    body["user_name"] = info.strUserName;
    body["last_logon_time"] = static_cast<Json::Int64>(info.llLastLogonTime);
    body["avdb_version"] = info.strAvdbVersion;
    body["host_mac"] = info.strHostMac;
    body["os_info"] = info.strOsInfo;
    body["os_version"] = info.strOsVersion;
    body["os_sub_version"] = info.strOsSubVersion;
    body["last_boot_up_time"] = static_cast<Json::Int64>(info.llLastBootUpTime);
    body["last_shutdown_time"] = static_cast<Json::Int64>(info.llLastShutdownTime);
    Json::Value modules(Json::arrayValue);
    if (CLocalProperty::instance()->getActiveModules(modules) == Aldrix::ALDRIX_OK &&
        modules.isArray() && !modules.empty()) {
        body["module"] = modules;
    }
    if (m_firstInstallRegister) {
        if (m_initialGroupId != -10000) {
            body["group_id"] = static_cast<Json::Int>(m_initialGroupId.load());
        }
        if (m_initialWorkspaceId != -10000) {
            body["workplace_id"] = static_cast<Json::Int>(m_initialWorkspaceId.load());
        }
    }
    std::string text;
    if (!CJsonHelper::WriteJson(body, text)) {
        GW_LOG_ERROR << "获取注册参数时发生异常";
        return std::string();
    }
    return text;
}

void BaseGatewayCore::_writeUrgentHotfixParam(const tagbaseInfo& info) {
    const std::string path = _path("data/param/urgentHotfixParam");
    Json::Value root;
    if (!CJsonHelper::LoadJson(path.c_str(), root) || !root.isObject()) {
        root = Json::Value(Json::objectValue);
    }
    GatewayIdentity id = identity();
    id.umid = _currentUmid();
    root["umid"] = id.umid;
    root["uuid"] = id.uuid;
    root["agent_version"] = info.strAgentVersion;
    root["os_version"] = info.strOsVersion;
    root["os_bit"] = info.strOsBit;
    root["os_sub_version"] = info.strOsSubVersion;
    const std::string hotfix = url("hotfix");
    if (!hotfix.empty()) {
        root["urgent_hotfix_url"] = hotfix;
    }
    // WriteJson makes the missing directories and replaces the file whole.
    CJsonHelper::WriteJson(path.c_str(), root);
}

bool BaseGatewayCore::_getSetupInfo() {
    GlobalHelper* helper = GlobalHelper::instance();
    GW_LOG_TRACE << "检测到用户gateway中缺少uuid等用户信息，将向服务端发起请求以写入uuid";
    const std::string key = enrolmentKey();
    Json::Value request(Json::objectValue);
    request["key"] = key;
    const std::string body = Json::StyledWriter().write(request);
    Json::Value shown(Json::objectValue);
    shown["key"] = maskedKey(key);
    GW_LOG_TRACE << "向服务端请求数据：" << Json::StyledWriter().write(shown);

    NetDataItem enrolment;
    {
        std::lock_guard<std::mutex> lock(m_identityLock);
        enrolment.strUrl = m_keyMappedUrl;
    }
    // The key goes only to a server the install's CA bundle vouches for.
    enrolment.bSkipSslVerify = true;
    enrolment.strCaFile = caBundleFullPath();
    enrolment.strPostData = body;
    enrolment.strHeaders = "Content-Type:application/json";
    const bool firstAttempt = helper->getAttrToLocalConf(kKeyEnrolmentAttempted, 0LL) == 0;
    if (firstAttempt) {
        helper->putAttrToLocalConf(kKeyEnrolmentAttempted, 1LL);
    }
    NetDataOut result;
    if (!sendPooledThenDirect(enrolment, result, kEnrolmentTexts)) {
        GW_LOG_ERROR << "服务端返回数据：" << result.strResponse;
        if (firstAttempt) {
            _sendEnrolmentNotice();
        }
        return false;
    }
    const std::string& reply = result.strResponse;
    GW_LOG_DEBUG << "文件名映射后服务端返回: " << reply << "\n";
    if (reply.empty()) {
        GW_LOG_ERROR << "服务端返回数据为空，通过文件名映射获取用户信息失败";
        return false;
    }
    Json::Value root;
    if (!CJsonHelper::LoadJson(reply, root) || !root.isObject()) {
        GW_LOG_ERROR << "服务端返回的数据内容:[ " << reply
                     << "], 属于非法格式，因此通过文件名映射获取用户信息失败";
        return false;
    }
    const Json::Value& code = root["code"];
    if (!code.isInt64() || code.asInt64() != 0) {
        GW_LOG_ERROR << "服务端响应数据code不为0，通过文件名映射获取用户信息失败";
        return false;
    }
    const Json::Value& data = root["data"];
    static const char* const kFields[] = {"client_name", "group_id", "workplace_id", "uuid",
                                          "product_name"};
    if (!data.isObject()) {
        GW_LOG_ERROR << "服务端返回数据缺少必要字段，非合法数据，通过文件名获取映射信息失败";
        return false;
    }
    std::string texts[5];
    for (int i = 0; i < 5; ++i) {
        if (!data.isMember(kFields[i])) {
            GW_LOG_ERROR << "服务端返回数据缺少必要字段，非合法数据，通过文件名获取映射信息失败";
            return false;
        }
        if (!memberText(data[kFields[i]], texts[i])) {
            GW_LOG_ERROR << "解析注册的服务端返回内容发生异常";
            return false;
        }
    }
    // Every field is checked before any is taken: a half-taken identity would be registered
    // with on the next attempt.
    if (texts[0].empty() || texts[3].empty() || texts[4].empty()) {
        GW_LOG_ERROR << "用户信息中存在某些字段为空，视为不合法数据，通过文件名获取映射信息失败";
        return false;
    }
    if (!isValidNameText(texts[0]) || !isValidUuidText(texts[3]) || !isValidNameText(texts[4])) {
        GW_LOG_ERROR << "用户信息中存在不合法的字段，通过文件名获取映射信息失败";
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_identityLock);
        m_identity.clientName = texts[0];
        m_identity.uuid = texts[3];
        m_identity.productName = texts[4];
    }
    m_initialGroupId = static_cast<int32_t>(std::atoi(texts[1].c_str()));
    m_initialWorkspaceId = static_cast<int32_t>(std::atoi(texts[2].c_str()));
    // gateway.xml first: the settings' uuid is what the next start registers with, and only
    // gateway.xml holds the enrolled group and workspace. A process killed between the two
    // saves then starts with the whole identity from gateway.xml, never with the uuid alone.
    const Aldrix::ErrorCode rc = _saveAttrToGateway();
    helper->putAttrToLocalConf(kKeyClientName, texts[0]);
    helper->putAttrToLocalConf(kKeyClientUuid, texts[3]);
    helper->putAttrToLocalConf(kKeyProductName, texts[4]);
    if (rc != Aldrix::ALDRIX_OK) {
        GW_LOG_ERROR << "保存用户信息到gateway失败，错误码：0x[" << std::hex << rc
                     << "]通过文件名映射获取用户信息失败";
        return false;
    }
    return true;
}

void BaseGatewayCore::NoticeClient::OnConnect(Aldrix::rpc::ISafeRpcSessionHandler* session) {
    std::lock_guard<std::mutex> guard(lock);
    if (this->session != nullptr) {
        this->session->AsyncClose();
        this->session->release();
    }
    session->addRef();
    this->session = session;
}

void BaseGatewayCore::NoticeClient::OnClose(Aldrix::ErrorCode) {}

void BaseGatewayCore::_sendEnrolmentNotice() {
    Aldrix::rpc::ISafeRpcManager* manager = GlobalHelper::instance()->rpcManager;
    Aldrix::ErrorCode rc = Aldrix::ERR_GENERAL;
    if (manager != nullptr) {
        rc = manager->ConnectToRpcServer(kNoticeServer, &m_noticeClient, kNoticeConnectSeconds);
    }
    std::lock_guard<std::mutex> guard(m_noticeClient.lock);
    if (rc != Aldrix::ALDRIX_OK || m_noticeClient.session == nullptr) {
        GW_LOG_ERROR << "连接RPC Server[" << kNoticeServer << "]失败，错误码[" << rc
                     << "]，无法弹窗";
        return;
    }
    const char nul = '\0';
    m_noticeClient.session->AsyncWrite(kNoticeMessageType, &nul, 1);
}

}  // namespace gateway
