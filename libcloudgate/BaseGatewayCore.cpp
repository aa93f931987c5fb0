#include "BaseGatewayCore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "AldrixObject.h"
#include "BaseGatewayImpl.h"
#include "CJsonHelper.h"
#include "CLocalProperty.h"
#include "CUMid.h"
#include "DetachedThread.h"
#include "GatewayEnvironment.h"
#include "GatewayLog.h"
#include "GatewayXml.h"
#include "GlobalHelper.h"
#include "NetConfigMgr.h"
#include "core/GatewaySchedule.h"
#include "packages/encoding/xml/ISafeRapidXmlDOM.h"
#include "system/safefile.h"

namespace gateway {

using Aldrix::ErrorCode;
using namespace Aldrix::encoding::xml;

namespace {

// gateway.xml holds the enrolment key: only its owner (root) reads it.
constexpr mode_t kConfigMode = 0600;

// Reading the registration's first answer at start: ten looks, a second apart.
constexpr int kRegisteredLooks = 10;
constexpr uint64_t kRegisteredLookSeconds = 1;

// A number as the configuration gives it, checked as unsigned 64-bit after sign extension,
// so a negative number counts as too large.
// The hub's broadcasts the gateway answers.
constexpr int kBroadcastHeartbeatNow = 4;
constexpr int kBroadcastAgentStatus = 5;

// Status posting: the next look 3 s after a post, 20 s after a failure or an empty queue.
constexpr unsigned long kStatusPauseAfterPostMs = 3000;
constexpr unsigned long kStatusPauseIdleMs = 20000;
// The most statuses, and status bytes, waiting for the server at once.
constexpr size_t kMaxQueuedStatuses = 64;
constexpr size_t kMaxQueuedStatusBytes = 4 * 1024 * 1024;

uint64_t configNumber(const char* text) {
    return static_cast<uint64_t>(static_cast<int64_t>(std::atoi(text)));
}

uint64_t clamped(uint64_t value, uint64_t low, uint64_t high) {
    return value < low ? low : value > high ? high : value;
}

uint64_t acceptedOr(uint64_t value, uint64_t low, uint64_t high, uint64_t fallback) {
    return value >= low && value <= high ? value : fallback;
}

SafeXmlElementPtr asElement(ISafeRapidXmlDOMNode* node) {
    SafeXmlElementPtr element;
    if (node != nullptr) {
        node->queryInterface(ALDRIXInterface_ISafeRapidXmlDOMElement, element.receiveVoid());
    }
    return element;
}

// The document's first element, when it is named `name`.
SafeXmlElementPtr rootElement(ISafeRapidXmlDOMDocument* doc, const char* name) {
    SafeXmlNodeListPtr top;
    if (doc->get_childNodes(top.receive()) != Aldrix::ALDRIX_OK || !top) {
        return SafeXmlElementPtr();
    }
    unsigned long count = 0;
    top->get_length(&count);
    for (unsigned long i = 0; i < count; ++i) {
        SafeXmlNodePtr node;
        if (top->get_item(i, node.receive()) != Aldrix::ALDRIX_OK || !node) {
            continue;
        }
        SafeXmlElementPtr element = asElement(node.get());
        if (element) {
            const char* tag = element->get_tagName_unsafe();
            return tag != nullptr && std::strcmp(tag, name) == 0 ? element : SafeXmlElementPtr();
        }
    }
    return SafeXmlElementPtr();
}

std::vector<SafeXmlElementPtr> elementsOf(ISafeRapidXmlDOMNodeList* list) {
    std::vector<SafeXmlElementPtr> out;
    unsigned long count = 0;
    if (list == nullptr || list->get_length(&count) != Aldrix::ALDRIX_OK) {
        return out;
    }
    for (unsigned long i = 0; i < count; ++i) {
        SafeXmlNodePtr node;
        if (list->get_item(i, node.receive()) == Aldrix::ALDRIX_OK && node) {
            SafeXmlElementPtr element = asElement(node.get());
            if (element) {
                out.push_back(element);
            }
        }
    }
    return out;
}

// Saves the document over gateway.xml through the framework's atomic writer, with the mode
// the enrolment key needs: a file that is replaced keeps its own permissions, so the old one
// is narrowed first and a file made anew is narrowed after.
ErrorCode saveConfig(ISafeRapidXmlDOMDocument* doc, const std::string& path) {
    // A file made anew exists at its final mode before anything is written into it.
    const int made =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kConfigMode);
    if (made >= 0) {
        ::close(made);
    }
    (void)::chmod(path.c_str(), kConfigMode);
    const ErrorCode rc = doc->SaveToFile(path.c_str());
    if (rc == Aldrix::ALDRIX_OK) {
        (void)::chmod(path.c_str(), kConfigMode);
    } else if (made >= 0) {
        // No empty configuration is left where none was.
        (void)::unlink(path.c_str());
    }
    return rc;
}

}  // namespace

ErrorCode getHostByUrl(const char* url, std::string& host) {
    if (url == nullptr || url[0] == '\0') {
        return Aldrix::ERR_INVALID_ARG;
    }
    std::vector<std::string> pieces;
    const std::string text(url);
    size_t start = 0;
    while (start <= text.size()) {
        const size_t slash = text.find('/', start);
        const size_t end = slash == std::string::npos ? text.size() : slash;
        if (end > start) {
            pieces.push_back(text.substr(start, end - start));
        }
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    if (pieces.size() < 2) {
        return Aldrix::ERR_INVALID_ARG;
    }
    host = pieces[1];
    return Aldrix::ALDRIX_OK;
}

ErrorCode BaseGatewayCore::BroadCastResponce::queryInterface(const char* name, void** out) {
    if (name == nullptr || out == nullptr) {
        return Aldrix::ERR_NO_INTERFACE;
    }
    if (std::strcmp(name, "IBroadcastReceiver") == 0 ||
        std::strcmp(name, "rpc.IBroadcastReceiver") == 0 ||
        std::strcmp(name, "IAldrixUnknown") == 0 ||
        std::strcmp(name, "aldrix.IAldrixUnknown") == 0) {
        *out = static_cast<Aldrix::rpc::IBroadcastReceiver*>(this);
        addRef();
        return Aldrix::ALDRIX_OK;
    }
    return Aldrix::ERR_NO_INTERFACE;
}

ErrorCode BaseGatewayCore::BroadCastResponce::onMessage(Aldrix::rpc::BroadcastType type,
                                                        const char* text) {
    const int kind = static_cast<int>(type);
    if (kind == kBroadcastAgentStatus) {
        BaseGatewayCore::instance()->_handleBroadCastAgentStatusChange(text != nullptr ? text : "");
    } else if (kind == kBroadcastHeartbeatNow) {
        BaseGatewayCore::instance()->notifyHeartBeat();
        GW_LOG_TRACE << "收到心跳请求广播，即将进行一次心跳！";
    }
    return Aldrix::ALDRIX_OK;
}

ErrorCode BaseGatewayCore::queryInterface(const char* name, void** out) {
    if (name == nullptr || out == nullptr) {
        return Aldrix::ERR_NO_INTERFACE;
    }
    for (const char* known :
         {"IAccess", "\"gateway\".IAccess", "IAldrixUnknown", "aldrix.IAldrixUnknown"}) {
        if (std::strcmp(name, known) == 0) {
            *out = this;
            return Aldrix::ALDRIX_OK;
        }
    }
    return Aldrix::ERR_NO_INTERFACE;
}

void BaseGatewayCore::_handleBroadCastAgentStatusChange(const char* text) {
    GW_LOG_TRACE << "收到agent状态变更广播[" << text << "]";
    std::lock_guard<std::mutex> lock(m_agentStatusLock);
    m_agentStatusQueue.emplace_back(text);
    m_agentStatusBytes += m_agentStatusQueue.back().size();
    // While the server is away statuses pile up: the oldest go first, and the queue never
    // holds more than its bound.
    while (m_agentStatusQueue.size() > kMaxQueuedStatuses ||
           (m_agentStatusBytes > kMaxQueuedStatusBytes && m_agentStatusQueue.size() > 1)) {
        m_agentStatusBytes -= m_agentStatusQueue.front().size();
        m_agentStatusQueue.pop_front();
        ++m_agentStatusDropped;
        GW_LOG_ERROR << "agentStatus队列已满，丢弃最早的一条状态，累计已丢弃["
                     << m_agentStatusDropped << "]条";
    }
}

std::list<std::string> BaseGatewayCore::agentStatusQueue() const {
    std::lock_guard<std::mutex> lock(m_agentStatusLock);
    return m_agentStatusQueue;
}

unsigned long BaseGatewayCore::_agentStatusPostOnce() {
    std::string head;
    uint64_t droppedBefore = 0;
    {
        std::lock_guard<std::mutex> lock(m_agentStatusLock);
        if (m_agentStatusQueue.empty()) {
            return kStatusPauseIdleMs;
        }
        head = m_agentStatusQueue.front();
        droppedBefore = m_agentStatusDropped;
    }
    // Posted without the lock, so broadcast 5 never waits for a transfer. Besides this thread
    // only the bound removes texts, and from the front: when it dropped none meanwhile, the
    // first one is still the one just posted.
    const ErrorCode result = m_env.postStatus(head.c_str());
    GW_LOG_TRACE << "agentStatus上报[" << head << "]，结果[0x" << std::hex << result << "]";
    if (result == Aldrix::ALDRIX_OK || result == Aldrix::ERR_INVALID_ARG) {
        if (result != Aldrix::ALDRIX_OK) {
            // No report body can ever be made of this text: keeping it first would hold back
            // every later status for good.
            GW_LOG_ERROR << "agentStatus[" << head << "]无法生成上报数据，已丢弃";
        }
        std::lock_guard<std::mutex> lock(m_agentStatusLock);
        if (m_agentStatusDropped == droppedBefore && !m_agentStatusQueue.empty()) {
            m_agentStatusBytes -= m_agentStatusQueue.front().size();
            m_agentStatusQueue.pop_front();
        }
        return result == Aldrix::ALDRIX_OK ? kStatusPauseAfterPostMs : kStatusPauseIdleMs;
    }
    return kStatusPauseIdleMs;
}

BaseGatewayCore* BaseGatewayCore::instance() {
    static BaseGatewayCore* s_instance = new BaseGatewayCore(GatewayEnvironment::process());
    return s_instance;
}

BaseGatewayCore::BaseGatewayCore(GatewayEnvironment& env) : m_env(env) {
    _setDefaults();
    m_env.onReset([this] { _backToConstruction(); });
}

void BaseGatewayCore::_setDefaults() {
    {
        std::lock_guard<std::mutex> lock(m_identityLock);
        m_identity = GatewayIdentity();
        m_identity.productName = "Korvane Agent";
        m_caBundleFullPath.clear();
        m_enrolmentKey.clear();
        for (std::string* url :
             {&m_registerUrl, &m_heartUrl, &m_reportUrl, &m_strategyUrl, &m_taskUrl,
              &m_strategyFeedbackUrl, &m_taskFeedbackUrl, &m_logUploadUrl, &m_dataReportUrl,
              &m_statusReportUrl, &m_keyMappedUrl, &m_publicIpCheckInterval}) {
            url->clear();
        }
    }
    m_initialised = false;
    m_started = false;
    m_firstInstallRegister = false;
    m_firstInstallStatus = false;
    m_initialGroupId = -1;
    m_initialWorkspaceId = -10000;
    m_registered = false;
    m_registerNow = true;
    m_registerInterval = 10800;
    m_registerIntervalOnFail = 600;
    m_registerRetryTimesOnFail = 6;
    m_registerRandIntervalOnFail = 3000;
    m_heartbeatNow = false;
    m_heartInterval = 60;
    m_maxHeartInterval = 180;
    m_heartIntervalIncreaseOnFail = 30;
    {
        std::lock_guard<std::mutex> lock(m_strategyLock);
        m_lastStrategyInfo.clear();
    }
    m_lastTaskInfo = -1;
    m_firstStrategyPull = 0;
}

void BaseGatewayCore::_backToConstruction() {
    _setDefaults();
    {
        std::lock_guard<std::mutex> lock(m_agentStatusLock);
        m_agentStatusQueue.clear();
        m_agentStatusBytes = 0;
        m_agentStatusDropped = 0;
    }
    std::lock_guard<std::mutex> lock(m_threadsLock);
    m_threads.clear();
}

GatewayIdentity BaseGatewayCore::identity() const {
    std::lock_guard<std::mutex> lock(m_identityLock);
    return m_identity;
}

void BaseGatewayCore::setIdentity(const GatewayIdentity& identity) {
    std::lock_guard<std::mutex> lock(m_identityLock);
    m_identity = identity;
}

std::string BaseGatewayCore::lastStrategyInfo() const {
    std::lock_guard<std::mutex> lock(m_strategyLock);
    return m_lastStrategyInfo;
}

std::string BaseGatewayCore::caBundleFullPath() const {
    std::lock_guard<std::mutex> lock(m_identityLock);
    return m_caBundleFullPath;
}

std::string BaseGatewayCore::enrolmentKey() const {
    std::lock_guard<std::mutex> lock(m_identityLock);
    return m_enrolmentKey;
}

std::string BaseGatewayCore::url(const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_identityLock);
    const std::pair<const char*, const std::string*> table[] = {
        {"registerUrl", &m_registerUrl},
        {"heartUrl", &m_heartUrl},
        {"reportUrl", &m_reportUrl},
        {"getStrategyUrl", &m_strategyUrl},
        {"getTaskUrl", &m_taskUrl},
        {"strategyFeedbackUrl", &m_strategyFeedbackUrl},
        {"taskFeedbackUrl", &m_taskFeedbackUrl},
        {"logfileUpload", &m_logUploadUrl},
        {"dataReport", &m_dataReportUrl},
        {"statusReport", &m_statusReportUrl},
        {"keyMappedUrl", &m_keyMappedUrl},
    };
    for (const auto& row : table) {
        if (name == row.first) {
            return *row.second;
        }
    }
    return std::string();
}

std::string BaseGatewayCore::_path(const std::string& relative) const {
    return m_env.installDir() + relative;
}

NetConfigMgr* gatewayNetConfig() {
    return GatewayEnvironment::process().netConfig();
}

ErrorCode BaseGatewayCore::init(const char* unused) {
    (void)unused;
    std::lock_guard<std::mutex> initLock(m_initLock);
    if (m_initialised) {
        GW_LOG_TRACE << "网关已经初始化，无需重复初始化";
        return Aldrix::ALDRIX_OK;
    }
    GlobalHelper* helper = GlobalHelper::instance();
    {
        std::lock_guard<std::mutex> lock(m_identityLock);
        m_identity.uuid = helper->getAttrToLocalConf("agent.client.uuid", "");
        m_identity.clientName = helper->getAttrToLocalConf("agent.client.name", "");
    }
    _loadConfig();
    {
        std::lock_guard<std::mutex> lock(m_identityLock);
        m_caBundleFullPath = _path(m_caBundlePath);
    }
    const bool firstInstall = helper->getAttrToLocalConf("report_gid_on_install_done", "1") == "1";
    m_firstInstallRegister = firstInstall;
    m_firstInstallStatus = firstInstall;
    m_lastTaskInfo = helper->getAttrToLocalConf("last_task_info", static_cast<long long>(-1));
    GW_LOG_TRACE << "当前[" << (firstInstall ? "是" : "不是") << "]首次安装, 上次策略信息是: [ "
                 << lastStrategyInfo() << " ]，上次任务信息是: [" << m_lastTaskInfo.load() << "]";

    GatewayIdentity current = identity();
    if (!current.uuid.empty()) {
        helper->putAttrToLocalConf("agent.client.uuid", current.uuid);
    } else {
        GW_LOG_TRACE << "检测到uuid为空，用户安装时可能处于离线状态，接下来将会重新拉取用户信息";
    }
    if (!current.clientName.empty()) {
        helper->putAttrToLocalConf("agent.client.name", current.clientName);
    }
    std::string umid;
    if (CUMid::instance()->getAndCalculateUMid(umid) && !umid.empty()) {
        {
            std::lock_guard<std::mutex> lock(m_identityLock);
            m_identity.umid = umid;
        }
        helper->putAttrToLocalConf("agent.client.umid", umid);
    }

    Aldrix::rpc::IBroadcastManager* broadcast =
        m_facade != nullptr ? m_facade->broadcastManager() : nullptr;
    Aldrix::rpc::BroadcastType types[] = {static_cast<Aldrix::rpc::BroadcastType>(4),
                                          static_cast<Aldrix::rpc::BroadcastType>(5)};
    const ErrorCode rc = broadcast != nullptr ? broadcast->registerReceiver(m_facade->user(), types,
                                                                            2, &m_broadcastReceiver)
                                              : Aldrix::ERR_NO_INTERFACE;
    if (rc != Aldrix::ALDRIX_OK) {
        GW_LOG_ERROR << "注册广播接口失败！错误码[0x" << std::hex << rc << "]";
    }
    m_initialised = true;
    return Aldrix::ALDRIX_OK;
}

ErrorCode BaseGatewayCore::_loadConfig() {
    (void)_loadDynamicConfigAndInitAttr();
    (void)_loadUrlConfig();
    const GatewayIdentity id = identity();
    GW_LOG_TRACE << "注册间隔:[" << m_registerInterval.load() << "]s, 注册失败后重试的次数: ["
                 << m_registerRetryTimesOnFail.load() << "]，注册失败后的间隔: ["
                 << m_registerIntervalOnFail.load() << "]s，注册失败后的随机间隔: ["
                 << m_registerRandIntervalOnFail.load() << "]s, 心跳间隔:["
                 << m_heartInterval.load() << "]s, 心跳最长间隔: [" << m_maxHeartInterval.load()
                 << "]s，心跳失败后增加的间隔: [" << m_heartIntervalIncreaseOnFail.load()
                 << "]s, 心跳接口: [" << url("heartUrl") << "]，注册接口: [" << url("registerUrl")
                 << "]，上报接口: [" << url("reportUrl") << "]，获取策略接口: ["
                 << url("getStrategyUrl") << "]，策略反馈接口: [" << url("strategyFeedbackUrl")
                 << "]，获取任务接口: [" << url("getTaskUrl") << "]，任务反馈接口: ["
                 << url("taskFeedbackUrl") << "]，日志文件上报接口: [" << url("logfileUpload")
                 << "]，通用数据上报接口: [" << url("dataReport") << "]，key map接口: ["
                 << url("keyMappedUrl") << "], uuid: [" << id.uuid << "], gid:["
                 << m_initialGroupId.load() << "], WorkSpaceId: [" << m_initialWorkspaceId.load()
                 << "]";
    return Aldrix::ALDRIX_OK;
}

ErrorCode BaseGatewayCore::_loadDynamicConfigAndInitAttr() {
    GlobalHelper* helper = GlobalHelper::instance();
    const std::string path = _path(m_configPath);
    sys::removeSaveLeftovers(path.c_str());
    SafeXmlDocumentPtr doc;
    SafeXmlNodePtr configs;
    const ErrorCode opened =
        xml::openGatewayConfigs(helper->user(), path, _path(m_templatePath), doc, configs);
    if (opened != Aldrix::ALDRIX_OK) {
        return opened;
    }
    SafeXmlNodeListPtr entries = configs->selectNodes_inl("config");

    std::string host;
    SafeXmlElementPtr hostElement;
    bool haveHost = false;
    for (const SafeXmlElementPtr& entry : elementsOf(entries.get())) {
        const char* name = entry->getAttribute_unsafe("name");
        const char* value = entry->getAttribute_unsafe("value");
        if (name == nullptr || name[0] == '\0' || value == nullptr) {
            continue;
        }
        const std::string key(name);
        if (key == "host") {
            host = value;
            hostElement = entry;
            haveHost = true;
            continue;
        }
        if (value[0] == '\0') {
            continue;
        }
        const uint64_t number = configNumber(value);
        std::lock_guard<std::mutex> lock(m_identityLock);
        if (key == "registerInterval") {
            m_registerInterval = clamped(number, 3600, 21600);
        } else if (key == "registerIntervalOnFail") {
            m_registerIntervalOnFail = acceptedOr(number, 300, 600, 600);
        } else if (key == "registerRandIntervalOnFail") {
            m_registerRandIntervalOnFail = acceptedOr(number, 1500, 3000, 3000);
        } else if (key == "registerRetryTimesOnFail") {
            m_registerRetryTimesOnFail = acceptedOr(number, 3, 6, 6);
        } else if (key == "heartInterval") {
            m_heartInterval = clamped(number, 30, 180);
        } else if (key == "maxHeartInterval") {
            m_maxHeartInterval = acceptedOr(number, 60, 180, 180);
        } else if (key == "heartIntervalIncreaseOnFail") {
            m_heartIntervalIncreaseOnFail = acceptedOr(number, 15, 30, 30);
        } else if (key == "publicIpCheckInterval") {
            m_publicIpCheckInterval = value;
        } else if (key == "heartUrl") {
            m_heartUrl = value;
        } else if (key == "registerUrl") {
            m_registerUrl = value;
        } else if (key == "reportUrl") {
            m_reportUrl = value;
        } else if (key == "getStrategyUrl") {
            m_strategyUrl = value;
        } else if (key == "getTaskUrl") {
            m_taskUrl = value;
        } else if (key == "strategyFeedbackUrl") {
            m_strategyFeedbackUrl = value;
        } else if (key == "taskFeedbackUrl") {
            m_taskFeedbackUrl = value;
        } else if (key == "keyMappedUrl") {
            m_keyMappedUrl = value;
        } else if (key == "key") {
            m_enrolmentKey = value;
        } else if (key == "initial_groupid") {
            m_initialGroupId = static_cast<int32_t>(std::atoi(value));
        } else if (key == "initial_workspaceid") {
            m_initialWorkspaceId = static_cast<int32_t>(std::atoi(value));
        } else if (key == "uuid") {
            if (m_identity.uuid.empty()) {
                m_identity.uuid = value;
            }
        } else if (key == "clientName") {
            if (m_identity.clientName.empty()) {
                m_identity.clientName = value;
            }
        } else if (key == "productName") {
            // The store is reached outside the identity lock's purpose but under it: the
            // helper takes no lock of ours.
            if (helper->getAttrToLocalConf("agent.product.name", "").empty()) {
                std::string product(value);
                helper->putAttrToLocalConf("agent.product.name", product);
            }
        }
    }

    if (haveHost && !host.empty()) {
        return Aldrix::ALDRIX_OK;
    }
    GW_LOG_TRACE << "检测到动态配置中没有host字段，或该字段为空，将填充该字段";
    std::string filled;
    ErrorCode rc = getHostByUrl(url("heartUrl").c_str(), filled);
    if (rc == Aldrix::ALDRIX_OK) {
        if (hostElement) {
            SafeXmlAttributePtr attribute;
            rc = hostElement->get_firstAttribute(attribute.receive(), "value");
            if (rc == Aldrix::ALDRIX_OK && attribute) {
                rc = attribute->setValue(filled.c_str());
            } else if (rc == Aldrix::ALDRIX_OK) {
                rc = Aldrix::ERR_GENERAL;
            }
        } else {
            SafeXmlNodePtr element;
            SafeXmlAttributePtr nameAttr;
            SafeXmlAttributePtr valueAttr;
            rc = doc->allocateNode(SAFE_XML_NODE_ELEMENT, element.receive(), "config", nullptr);
            if (rc == Aldrix::ALDRIX_OK) {
                rc = doc->allocateAttribute(nameAttr.receive(), "name", "host");
            }
            if (rc == Aldrix::ALDRIX_OK) {
                rc = doc->allocateAttribute(valueAttr.receive(), "value", filled.c_str());
            }
            if (rc == Aldrix::ALDRIX_OK) {
                rc = element->appendAttribute(nameAttr.get());
            }
            if (rc == Aldrix::ALDRIX_OK) {
                rc = element->appendAttribute(valueAttr.get());
            }
            if (rc == Aldrix::ALDRIX_OK) {
                rc = configs->appendNode(element.get());
            }
        }
        if (rc == Aldrix::ALDRIX_OK) {
            rc = saveConfig(doc.get(), path);
            if (rc != Aldrix::ALDRIX_OK) {
                GW_LOG_ERROR << "更改gateway.xml时保存文件失败！可能造成文件损坏，错误码："
                             << std::hex << rc;
            }
        }
    }
    if (rc != Aldrix::ALDRIX_OK) {
        GW_LOG_ERROR << "填充host字段失败，错误码为：" << std::hex << rc;
    } else {
        GW_LOG_TRACE << "填充host字段成功，字段内容为：" << filled;
    }
    return Aldrix::ALDRIX_OK;
}

ErrorCode BaseGatewayCore::_loadUrlConfig() {
    NetConfigMgr* table = gatewayNetConfig();
    const std::pair<const char*, std::string*> rows[] = {
        {"register", &m_registerUrl},
        {"heart", &m_heartUrl},
        {"report", &m_reportUrl},
        {"getStrategy", &m_strategyUrl},
        {"getTask", &m_taskUrl},
        {"strategyFeedback", &m_strategyFeedbackUrl},
        {"taskFeedback", &m_taskFeedbackUrl},
        {"logfileUpload", &m_logUploadUrl},
        {"dataReport", &m_dataReportUrl},
        {"statusReport", &m_statusReportUrl},
        {"keyMapped", &m_keyMappedUrl},
    };
    for (const auto& row : rows) {
        const std::string address = table->apiUrl(NetConfigMgr::apiIndex(row.first));
        if (!address.empty()) {
            std::lock_guard<std::mutex> lock(m_identityLock);
            *row.second = address;
        }
    }
    return Aldrix::ALDRIX_OK;
}

ErrorCode BaseGatewayCore::_saveAttrToGateway() {
    GlobalHelper* helper = GlobalHelper::instance();
    const std::string path = _path(m_configPath);
    SafeXmlDocumentPtr doc = loadSafeXMLFile(helper->user(), path.c_str(), XmlType_Plain);
    if (!doc) {
        GW_LOG_ERROR << "加载配置文件[" << path
                     << "]失败，_saveAttrToGateway无法执行，无法保存用户信息到gateway.xml";
        return Aldrix::ERR_GENERAL;
    }
    SafeXmlElementPtr root = rootElement(doc.get(), "gateway");
    if (!root) {
        GW_LOG_ERROR << "加载配置文件[" << path
                     << "]失败，找不到[gateway]节点，_saveAttrToGateway无法执行，无法保存用户信息到"
                        "gateway.xml";
        return Aldrix::ERR_XML;
    }
    SafeXmlNodeListPtr entries = root->selectNodes_inl("//configs//config");
    const std::vector<SafeXmlElementPtr> elements = elementsOf(entries.get());
    if (elements.empty()) {
        GW_LOG_ERROR << "加载配置文件[" << path
                     << "]失败，找不到[configs//config]节点，_saveAttrToGateway无法执行，"
                        "无法保存用户信息到gateway.xml";
        return Aldrix::ERR_XML;
    }
    const GatewayIdentity id = identity();
    for (const SafeXmlElementPtr& entry : elements) {
        const char* name = entry->getAttribute_unsafe("name");
        SafeXmlAttributePtr value;
        if (name == nullptr || name[0] == '\0' ||
            entry->get_firstAttribute(value.receive(), "value") != Aldrix::ALDRIX_OK || !value) {
            continue;
        }
        const std::string key(name);
        if (key == "initial_groupid") {
            value->setValue(std::to_string(m_initialGroupId.load()).c_str());
        } else if (key == "initial_workspaceid") {
            value->setValue(std::to_string(m_initialWorkspaceId.load()).c_str());
        } else if (key == "clientName" && !id.clientName.empty()) {
            value->setValue(id.clientName.c_str());
        } else if (key == "productName" && !id.productName.empty()) {
            value->setValue(id.productName.c_str());
        } else if (key == "uuid" && !id.uuid.empty()) {
            value->setValue(id.uuid.c_str());
        }
    }
    const ErrorCode rc = saveConfig(doc.get(), path);
    if (rc != Aldrix::ALDRIX_OK) {
        GW_LOG_ERROR << "更改gateway.xml时保存文件失败！可能造成文件损坏，错误码：" << std::hex
                     << rc;
    }
    return rc;
}

void BaseGatewayCore::setRegistered() {
    {
        std::lock_guard<std::mutex> lock(m_registerLock);
        m_registered = true;
    }
    m_registerWait.notify_all();
}

std::list<std::string> BaseGatewayCore::startedThreads() const {
    std::lock_guard<std::mutex> lock(m_threadsLock);
    return m_threads;
}

void BaseGatewayCore::_noteThread(const char* name) {
    std::lock_guard<std::mutex> lock(m_threadsLock);
    m_threads.push_back(name);
}

void BaseGatewayCore::start() {
    if (m_started.exchange(true)) {
        GW_LOG_TRACE << "网关已经初始化，无需重复初始化";
        return;
    }
    CLocalProperty::instance()->initHostName();
    _noteThread("register");
    Aldrix::startDetachedThread([this] { _registerThreadFunc(); });
    {
        // Ten looks a second apart; the register thread's first success ends the wait early.
        // Through the clock, so a wait that must not happen can be seen not to.
        GatewayClock* clock = _clock();
        std::unique_lock<std::mutex> lock(m_registerLock);
        for (int look = 0; look < kRegisteredLooks && !m_registered; ++look) {
            clock->waitFor(m_registerWait, lock, kRegisteredLookSeconds);
        }
    }
    _noteThread("heartbeat");
    Aldrix::startDetachedThread([this] { _heartBeatThreadFunc(); });
    _noteThread("timingGetStrategy");
    Aldrix::startDetachedThread([this] { _timingGetStrategyThreadFunc(); });
    _noteThread("agentStatusPost");
    Aldrix::startDetachedThread([this] { agentStatusPostThread(); });
}

void BaseGatewayCore::agentStatusPostThread() {
    unsigned long pause = kStatusPauseAfterPostMs;
    for (;;) {
        m_env.pauseStatus(pause);
        pause = kStatusPauseIdleMs;
        guardedRound("agentStatus上报", [&] { pause = _agentStatusPostOnce(); });
    }
}

}  // namespace gateway
