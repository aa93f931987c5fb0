#include "NetConfigMgr.h"

#include <sys/stat.h>

#include <strings.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "GatewayLog.h"
#include "GatewayXml.h"
#include "packages/encoding/xml/ISafeRapidXmlDOM.h"

namespace gateway {

using Aldrix::ErrorCode;
using namespace Aldrix::encoding::xml;

using gateway::xml::asElement;
using gateway::xml::firstElementNamed;

namespace {

const char* const kApiNames[API_COUNT] = {"register",
                                          "heart",
                                          "report",
                                          "getStrategy",
                                          "getTask",
                                          "strategyFeedback",
                                          "taskFeedback",
                                          "logfileUpload",
                                          "dataReport",
                                          "statusReport",
                                          "keyMapped",
                                          "edrEventCollect",
                                          "scanLog",
                                          "cloudScan",
                                          "batchCloudScan",
                                          "unknownFile",
                                          "bdServer",
                                          "bdServerAv64bit",
                                          "bdServerAv64bitArm",
                                          "bdServerAv64bitCat",
                                          "logoDownload",
                                          "newModInstall",
                                          "updateCheck",
                                          "updateIndex",
                                          "updateReport",
                                          "modInstall",
                                          "hotfix",
                                          "leReport",
                                          "protocol",
                                          "tsstoor",
                                          "slUpload",
                                          "bdFirstData",
                                          "batchTorvoScan"};

const char* const kHostNames[HOST_COUNT] = {"host",   "opalHost",    "rindHost",
                                            "bdHost", "consoleHost", "staticFileHost"};

const std::string kEmpty;

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The decimal value at the start of `text` (0 when there is none, as atoi reads it).
bool decimal(const std::string& text, long& value) {
    value = std::strtol(text.c_str(), nullptr, 10);
    return true;
}

// The "config" child elements of `node`, each handed to `use`; 0xE001000C when none can be
// selected.
template <class F>
ErrorCode eachConfig(ISafeRapidXmlDOMNode* node, F use) {
    SafeXmlNodeListPtr list = node->selectNodes_inl("config");
    unsigned long n = 0;
    if (!list || list->get_length(&n) != 0 || n == 0) {
        return Aldrix::ERR_XML;
    }
    for (unsigned long i = 0; i < n; ++i) {
        SafeXmlNodePtr item;
        if (list->get_item(i, item.receive()) != 0 || !item) {
            continue;
        }
        SafeXmlElementPtr element = asElement(item.get());
        if (element) {
            use(element.get());
        }
    }
    return Aldrix::ALDRIX_OK;
}

// An attribute's text; `present` tells whether it exists.
std::string attr(ISafeRapidXmlDOMElement* e, const char* name, bool* present = nullptr) {
    const char* v = e->getAttribute_unsafe(name);
    if (present != nullptr) {
        *present = v != nullptr;
    }
    return v != nullptr ? std::string(v) : std::string();
}

}  // namespace

NetConfigMgr* NetConfigMgr::instance() {
    static NetConfigMgr* s_table = new NetConfigMgr();
    return s_table;
}

NetConfigMgr::NetConfigMgr(const std::string& baseDir) : m_fixedBaseDir(baseDir) {}

NetConfigMgr::~NetConfigMgr() {
    if (m_os != nullptr) {
        m_os->release();
    }
    if (m_user != nullptr) {
        m_user->release();
    }
}

const char* NetConfigMgr::apiName(int api) {
    return api >= 0 && api < API_COUNT ? kApiNames[api] : "";
}

const char* NetConfigMgr::hostName(int index) {
    return index >= 0 && index < HOST_COUNT ? kHostNames[index] : "";
}

int NetConfigMgr::apiIndex(const char* name) {
    for (int i = 0; name != nullptr && i < API_COUNT; ++i) {
        if (std::strcmp(kApiNames[i], name) == 0) {
            return i;
        }
    }
    return -1;
}

int NetConfigMgr::hostIndex(const char* name) {
    for (int i = 0; name != nullptr && i < HOST_COUNT; ++i) {
        if (std::strcmp(kHostNames[i], name) == 0) {
            return i;
        }
    }
    return -1;
}

const std::string& NetConfigMgr::apiUrl(int api) const {
    return api >= 0 && api < API_COUNT ? m_apis[static_cast<size_t>(api)] : kEmpty;
}

const std::string& NetConfigMgr::host(int index) const {
    return index >= 0 && index < HOST_COUNT ? m_hosts[static_cast<size_t>(index)] : kEmpty;
}

ErrorCode NetConfigMgr::init(Aldrix::IAldrixUser* user) {
    if (m_initialised.load(std::memory_order_acquire)) {
        return Aldrix::ALDRIX_OK;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_initialised.load(std::memory_order_acquire)) {
        return Aldrix::ALDRIX_OK;
    }
    if (user == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    if (m_user != user) {
        user->addRef();
        if (m_user != nullptr) {
            m_user->release();
        }
        m_user = user;
    }
    if (m_os == nullptr) {
        void* p = nullptr;
        ErrorCode rc = user->createAldrixInterface(Aldrix::os::ALDRIXInterface_package_IOS, &p);
        if (rc == Aldrix::ALDRIX_OK && p == nullptr) {
            rc = Aldrix::ERR_NO_INTERFACE;
        }
        if (rc != Aldrix::ALDRIX_OK) {
            GW_LOG_ERROR << "创建[os.IOS]失败！错误码[" << std::hex << rc
                         << "]，NetConfigMgr将无法初始化！";
            return Aldrix::ERR_NO_INTERFACE;
        }
        m_os = static_cast<Aldrix::os::IOS*>(p);
    }
    if (!m_fixedBaseDir.empty()) {
        m_baseDir = m_fixedBaseDir;
    } else {
        char buffer[1024] = {};
        size_t size = sizeof(buffer) - 1;
        m_baseDir = m_os->getCurProcessDirectoryA(buffer, &size) == Aldrix::ALDRIX_OK
                        ? std::string(buffer)
                        : std::string();
    }

    (void)_loadGatewayConfig();
    (void)_loadNetConfig();

    GW_LOG_DEBUG << "host : " << m_hosts[0] << "     opalHost : " << m_hosts[1]
                 << "     rindHost : " << m_hosts[2] << "     bdHost : " << m_hosts[3]
                 << "     consoleHost : " << m_hosts[4] << "     staticFileHost : " << m_hosts[5]
                 << "     deployMode : " << std::dec << m_deployMode;
    m_initialised.store(true, std::memory_order_release);
    return Aldrix::ALDRIX_OK;
}

ErrorCode NetConfigMgr::_loadGatewayConfig() {
    SafeXmlDocumentPtr doc;
    SafeXmlNodePtr configs;
    const ErrorCode opened = xml::openGatewayConfigs(m_user, m_baseDir + m_gatewayPath,
                                                     m_baseDir + m_templatePath, doc, configs);
    if (opened != Aldrix::ALDRIX_OK) {
        return opened;
    }
    return eachConfig(configs.get(), [&](ISafeRapidXmlDOMElement* e) {
        const std::string name = attr(e, "name");
        const std::string value = attr(e, "value");
        if (name.empty() || value.empty()) {
            return;
        }
        const int h = hostIndex(name.c_str());
        if (h >= 0 && h != HOST_staticFileHost) {
            m_hosts[static_cast<size_t>(h)] = value;
        } else if (name == "deployMode") {
            if (::strcasecmp(value.c_str(), "local") == 0) {
                m_deployMode = 1;
            }
        } else if (name == "maxReplyBytes") {
            long bytes = 0;
            if (decimal(value, bytes) && bytes > 0) {
                m_maxReplyBytes = static_cast<size_t>(bytes);
            }
        }
    });
}

ErrorCode NetConfigMgr::_loadNetConfig() {
    const std::string path = m_baseDir + m_netConfigPath;
    if (!exists(path)) {
        GW_LOG_ERROR << "配置文件[" << path << "]不存在，Gateway将无法获取URL！";
        return Aldrix::ERR_GENERAL;
    }
    SafeXmlDocumentPtr doc = loadSafeXMLFile(m_user, path.c_str(), XmlType_Encrypted);
    if (!doc) {
        GW_LOG_ERROR << "加载配置文件[" << path << "]失败，Gateway无法获取URL！";
        return Aldrix::ERR_GENERAL;
    }
    SafeXmlNodePtr root = firstElementNamed(doc.get(), "NetConfig");
    if (!root) {
        GW_LOG_ERROR << "加载配置文件[" << path
                     << "]失败，找不到[GatewayAPI]节点，Gateway无法获取URL！";
        return Aldrix::ERR_XML;
    }
    SafeXmlNodePtr hosts = root->selectSingleNode_inl("//hostConfigs");
    if (hosts) {
        (void)_loadNetConfigHostConfigs(hosts.get());
    } else {
        GW_LOG_ERROR << "加载配置文件[" << path
                     << "]失败，找不到[hostConfigs]节点，Gateway无法获取Host！！";
    }
    SafeXmlNodePtr configs = root->selectSingleNode_inl("//configs");
    if (!configs) {
        GW_LOG_ERROR << "加载配置文件[" << path
                     << "]失败，找不到[configs]节点，Gateway无法获取URL！！";
        return Aldrix::ERR_XML;
    }
    return _loadAllUrlConfigs(configs.get());
}

ErrorCode NetConfigMgr::_loadNetConfigHostConfigs(void* node) {
    return eachConfig(static_cast<ISafeRapidXmlDOMNode*>(node), [&](ISafeRapidXmlDOMElement* e) {
        bool hasName = false;
        bool hasValue = false;
        bool hasDm = false;
        const std::string name = attr(e, "name", &hasName);
        const std::string value = attr(e, "value", &hasValue);
        const std::string dm = attr(e, "dm", &hasDm);
        const int i = hostIndex(name.c_str());
        if (!hasName || !hasValue || !hasDm || name.empty() || value.empty() || i < 0) {
            return;
        }
        long mode = 0;
        if (decimal(dm, mode) && mode == m_deployMode) {
            m_hosts[static_cast<size_t>(i)] = value;
            return;
        }
        bool hasMapping = false;
        const std::string mapping = attr(e, "mappingGatewayHost", &hasMapping);
        long m = -1;
        if (hasMapping && m_hosts[static_cast<size_t>(i)].empty() && decimal(mapping, m) &&
            m >= 0 && m < HOST_COUNT) {
            m_hosts[static_cast<size_t>(i)] = m_hosts[static_cast<size_t>(m)];
        }
    });
}

ErrorCode NetConfigMgr::_loadAllUrlConfigs(void* node) {
    return eachConfig(static_cast<ISafeRapidXmlDOMNode*>(node), [&](ISafeRapidXmlDOMElement* e) {
        const std::string name = attr(e, "name");
        const std::string api = attr(e, "API");
        const std::string protocol = attr(e, "protocol");
        if (name.empty() || api.empty() || protocol.empty()) {
            return;
        }
        bool hasFlag = false;
        const std::string flag = attr(e, "hostFlag", &hasFlag);
        long h = 0;
        if (!hasFlag || !decimal(flag, h) || h < 0 || h >= HOST_COUNT) {
            h = 0;
        }
        const std::string& hostText = m_hosts[static_cast<size_t>(h)];
        if (hostText.empty()) {
            return;
        }
        const std::string address = protocol + "://" + hostText + api;
        const int slot = apiIndex(name.c_str());
        if (slot >= 0) {
            m_apis[static_cast<size_t>(slot)] = address;
        }
        GW_LOG_DEBUG << "API Name[" << name << "],url[" << address << "]";
    });
}

}  // namespace gateway
