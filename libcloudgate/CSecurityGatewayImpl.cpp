#include "CSecurityGatewayImpl.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "BaseGatewayCore.h"
#include "CUMid.h"
#include "GatewayEnvironment.h"
#include "GatewayLog.h"
#include "GatewayXml.h"
#include "GlobalHelper.h"
#include "NetConfigMgr.h"
#include "packages/encoding/xml/ISafeRapidXmlDOM.h"

namespace gateway {

using namespace Aldrix::encoding::xml;
using Aldrix::encoding::json::ISafeJsonValue;

using gateway::xml::asElement;
using gateway::xml::firstElementNamed;

namespace {

constexpr uint32_t kPostTimeoutMs = 5000;
constexpr size_t kFirstTextBuffer = 64 * 1024;

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Compact JSON text of `value`; empty when it cannot be made.
std::string jsonText(const ISafeJsonValue* value) {
    if (value == nullptr) {
        return std::string();
    }
    std::vector<char> buffer(kFirstTextBuffer);
    size_t length = buffer.size();
    ErrorCode rc = value->toString(buffer.data(), &length);
    if (rc == Aldrix::ERR_BUFFER_TOO_SMALL) {
        buffer.resize(length + 1);
        length = buffer.size();
        rc = value->toString(buffer.data(), &length);
    }
    if (rc != Aldrix::ALDRIX_OK) {
        return std::string();
    }
    return std::string(buffer.data(), ::strnlen(buffer.data(), buffer.size()));
}

// Sets member `name` of `object` to the string `text`; whether it was set.
bool setStringMember(ISafeJsonValue* object, const char* name, const std::string& text) {
    auto* factory = GlobalHelper::instance()->jsonFactory;
    if (factory == nullptr) {
        return false;
    }
    ISafeJsonValue* value = nullptr;
    if (factory->createStringValue(text.c_str(), &value) != 0 || value == nullptr) {
        return false;
    }
    ErrorCode error = 0;
    ISafeJsonValue* member = object->getValueByName(name, &error);
    const bool ok = member != nullptr && member->swap(*value) == Aldrix::ALDRIX_OK;
    value->release();
    return ok;
}

// Ties the two debug lines of one post together.
std::atomic<uint32_t> s_postTag{0};

}  // namespace

CSecurityGatewayImpl* CSecurityGatewayImpl::instance() {
    static CSecurityGatewayImpl* s_instance =
        new CSecurityGatewayImpl(GatewayEnvironment::process());
    return s_instance;
}

CSecurityGatewayImpl::CSecurityGatewayImpl(GatewayEnvironment& env) : m_env(env) {
    m_env.onReset([this] { _backToConstruction(); });
}

void CSecurityGatewayImpl::setUser(Aldrix::IAldrixUser* user) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (user == m_user) {
        return;
    }
    if (user != nullptr) {
        user->addRef();
    }
    if (m_user != nullptr) {
        m_user->release();
    }
    m_user = user;
}

Aldrix::IAldrixUser* CSecurityGatewayImpl::_user() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_user;
}

ErrorCode CSecurityGatewayImpl::queryInterface(const char* name, void** out) {
    if (name == nullptr || out == nullptr) {
        return Aldrix::ERR_NO_INTERFACE;
    }
    for (const char* known : {"ISecurityGateway", "\"gateway\".ISecurityGateway", "IAldrixUnknown",
                              "aldrix.IAldrixUnknown"}) {
        if (std::strcmp(name, known) == 0) {
            *out = static_cast<ISecurityGateway*>(this);
            return Aldrix::ALDRIX_OK;
        }
    }
    return Aldrix::ERR_NO_INTERFACE;
}

void CSecurityGatewayImpl::_backToConstruction() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_initialised = false;
    m_uuid.clear();
    m_umid.clear();
    m_urls.clear();
}

std::string CSecurityGatewayImpl::_url(SecurityDataType type) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_urls.find(static_cast<int32_t>(type));
    return it != m_urls.end() ? it->second : std::string();
}

ErrorCode CSecurityGatewayImpl::init(Aldrix::IAldrixUser* user) {
    if (user == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    if (m_initialised) {
        return Aldrix::ALDRIX_OK;
    }
    GlobalHelper* helper = GlobalHelper::instance();
    const ErrorCode helperRc = helper->init(user);
    if (helperRc != Aldrix::ALDRIX_OK) {
        GW_LOG_ERROR << "CommonGatewayHelper初始化失败！SecurityGateway将无法初始化！错误码:0x"
                     << std::hex << helperRc;
        return helperRc;
    }
    const std::string uuid = helper->getAttrToLocalConf(kKeyClientUuid, "");
    const std::string umid = CUMid::instance()->SimpleGetUMid();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_uuid = uuid;
        m_umid = umid;
        m_urls.clear();
        m_urls.max_load_factor(1.0f);
    }
    _getSecurityUrls_New();
    bool both = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        both = m_urls.size() >= 2;
    }
    if (!both) {
        const ErrorCode rc = _loadSecurityConfig();
        if (rc != Aldrix::ALDRIX_OK) {
            GW_LOG_ERROR << "loadSecurityConfig失败！SecurityGateway将无法初始化！错误码:0x"
                         << std::hex << rc;
            return rc;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& entry : m_urls) {
            GW_LOG_TRACE << "数据类型[" << entry.first << "]，URL[" << entry.second << "]";
        }
    }
    m_initialised = true;
    return Aldrix::ALDRIX_OK;
}

void CSecurityGatewayImpl::_getSecurityUrls_New() {
    NetConfigMgr* table = m_env.netConfig();
    const std::pair<int32_t, int> rows[] = {{SECURITY_DATA_EDR_EVENT, API_edrEventCollect},
                                            {SECURITY_DATA_SCAN_LOG, API_scanLog}};
    std::lock_guard<std::mutex> lock(m_lock);
    for (const auto& row : rows) {
        const std::string& url = table->apiUrl(row.second);
        if (!url.empty()) {
            m_urls[row.first] = url;
        }
    }
}

ErrorCode CSecurityGatewayImpl::_loadSecurityConfig() {
    std::string base = m_env.netConfig()->baseDir();
    if (base.empty()) {
        base = GlobalHelper::instance()->installDir();
    }
    const std::string path = base + m_configPath;
    if (!exists(path)) {
        GW_LOG_ERROR << "配置文件[" << path << "]不存在，Security Gateway将无法上报数据！";
        return Aldrix::ERR_GENERAL;
    }
    SafeXmlDocumentPtr doc = loadSafeXMLFile(_user(), path.c_str(), XmlType_Encrypted);
    if (!doc) {
        GW_LOG_ERROR << "加载配置文件[" << path << "]失败，Security Gateway将无法上报数据！";
        return Aldrix::ERR_GENERAL;
    }
    SafeXmlNodePtr root = firstElementNamed(doc.get(), "NetConfig");
    if (!root) {
        GW_LOG_ERROR << "加载配置文件[" << path
                     << "]失败，找不到[NetConfig]节点，Security Gateway将无法上报数据！";
        return Aldrix::ERR_XML;
    }
    SafeXmlNodePtr section = root->selectSingleNode_inl("//securityConfigs");
    if (!section) {
        GW_LOG_ERROR << "加载配置文件[" << path
                     << "]失败，找不到[securityConfigs]节点，Security Gateway将无法上报数据！！";
        return Aldrix::ERR_XML;
    }
    SafeXmlNodeListPtr list = section->selectNodes_inl("config");
    unsigned long n = 0;
    if (!list || list->get_length(&n) != 0) {
        return Aldrix::ERR_XML;
    }
    for (unsigned long i = 0; i < n; ++i) {
        SafeXmlNodePtr item;
        if (list->get_item(i, item.receive()) != 0 || !item) {
            continue;
        }
        SafeXmlElementPtr e = asElement(item.get());
        if (!e) {
            continue;
        }
        const char* type = e->getAttribute_unsafe("type");
        const char* url = e->getAttribute_unsafe("url");
        if (type == nullptr || url == nullptr || url[0] == '\0') {
            continue;
        }
        const long kind = std::strtol(type, nullptr, 10);
        if (kind == SECURITY_DATA_EDR_EVENT || kind == SECURITY_DATA_SCAN_LOG) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_urls[static_cast<int32_t>(kind)] = url;
        }
    }
    return Aldrix::ALDRIX_OK;
}

std::string CSecurityGatewayImpl::_getPostDataBody(ISafeJsonValue* data) {
    std::string uuid;
    std::string umid;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        uuid = m_uuid;
        umid = m_umid;
    }
    if (uuid.empty()) {
        uuid = GlobalHelper::instance()->getAttrToLocalConf(kKeyClientUuid, "");
    }
    if (umid.empty()) {
        umid = CUMid::instance()->SimpleGetUMid();
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_uuid.empty()) {
            m_uuid = uuid;
        }
        if (m_umid.empty()) {
            m_umid = umid;
        }
    }
    if (uuid.empty() || umid.empty()) {
        GW_LOG_ERROR << "uuid [" << uuid << "] or umid: [" << umid << "] is empty.";
        return std::string();
    }
    if (!setStringMember(data, "uuid", uuid) || !setStringMember(data, "umid", umid)) {
        return std::string();
    }
    return jsonText(data);
}

ErrorCode CSecurityGatewayImpl::postJsonData(Aldrix::IAldrixUser* user, SecurityDataType type,
                                             ISafeJsonValue* data, ISafeJsonValue** reply) {
    if (!m_initialised) {
        return Aldrix::rpc::ERR_NOT_INITIALISED;
    }
    if (user == nullptr || data == nullptr || reply == nullptr ||
        (type != SECURITY_DATA_EDR_EVENT && type != SECURITY_DATA_SCAN_LOG)) {
        return Aldrix::ERR_INVALID_ARG;
    }
    const int kind = static_cast<int>(type);
    const std::string url = _url(type);
    if (url.empty()) {
        GW_LOG_ERROR << "上报数据时找不到数据类型[" << kind
                     << "]对应的URL，可能NetConfig配置有问题，数据" << jsonText(data)
                     << "无法上报！";
        return Aldrix::ERR_GENERAL;
    }
    const std::string body = _getPostDataBody(data);
    if (body.empty()) {
        GW_LOG_ERROR << "上报数据时无法给数据添加uuid和umid，数据" << kind << "-" << jsonText(data)
                     << "无法上报！";
        return Aldrix::ERR_INVALID_ARG;
    }
    GlobalHelper* helper = GlobalHelper::instance();
    std::string packed;
    const ErrorCode zipRc = helper->compressData(body, packed);
    if (zipRc != Aldrix::ALDRIX_OK) {
        GW_LOG_ERROR << "上报数据时无法进行数据压缩，数据" << kind << "-" << body << "无法上报！";
        return zipRc;
    }
    NetDataItem request;
    request.strUrl = url;
    request.nTimeoutMs = kPostTimeoutMs;
    request.strPostData = packed;
    // The identity lines carry the texts the body was given; the helper's own copies are
    // read once at its start and may still be empty then.
    {
        std::lock_guard<std::mutex> lock(m_lock);
        request.strHeaders = helper->getNetRequestHeader(true, false) + "uuid: " + m_uuid +
                             "\r\numid: " + m_umid + "\r\n";
    }
    request.bReuseConnect = true;
    NetDataOut result;
    const uint32_t tag = ++s_postTag;
    GW_LOG_DEBUG << "++ [" << std::hex << tag << std::dec << "]:" << kind << "- " << body;

    ErrorCode rc = helper->sendDataWithPoolWrapper(request, result);
    if (rc != Aldrix::ALDRIX_OK) {
        if (result.nCurlCode == 0) {
            GW_LOG_ERROR << "-- 复用连接上报数据" << body << "失败，HTTP状态码:["
                         << result.lHttpCode << "]，CURL状态码:[" << result.nCurlCode << "]";
            return rc;
        }
        request.bReuseConnect = false;
        result = NetDataOut();
        rc = helper->sendDataWrapper(request, result, 1);
        if (rc != Aldrix::ALDRIX_OK) {
            GW_LOG_ERROR << "-- 直接上报数据" << body << "失败，HTTP状态码:[" << result.lHttpCode
                         << "]，CURL状态码:[" << result.nCurlCode << "]";
            return rc;
        }
    }
    ISafeJsonValue* parsed = nullptr;
    const ErrorCode parseRc =
        helper->jsonReader != nullptr
            ? helper->jsonReader->loadFromJsonString(user, result.strResponse.c_str(), &parsed)
            : Aldrix::ERR_NO_INTERFACE;
    GW_LOG_DEBUG << "-- [" << std::hex << tag << std::dec << "]:" << kind << "- "
                 << result.strResponse << "\n";
    if (parseRc != Aldrix::ALDRIX_OK || parsed == nullptr) {
        GW_LOG_ERROR << "-- 服务端返回的数据:" << result.strResponse
                     << "存在异常，无法正常解析成JSON";
        return parseRc != Aldrix::ALDRIX_OK ? parseRc : Aldrix::ERR_GENERAL;
    }
    *reply = parsed;
    return Aldrix::ALDRIX_OK;
}

}  // namespace gateway
