// The host's main configuration "libzqQuorvex.xml": an encrypted data file of the maker,
// read once by init in every role.
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "AldrixClientLog.h"
#include "CQuorvexImpl.h"
#include "misc/TextHelpers.h"
#include "misc/XmlElements.h"

namespace Quorvex {

using Aldrix::ErrorCode;
using namespace Aldrix::encoding::xml;

std::string CQuorvexImpl::expand(const char* text, bool& expanded) {
    expanded = false;
    if (m_env == nullptr) {
        return std::string();
    }
    for (size_t cap : {size_t(4096), size_t(8192)}) {
        std::string buffer(cap, '\0');
        size_t size = cap;
        bool done = false;
        ErrorCode rc = m_env->parseVariableStringA(text, &buffer[0], &size, done);
        if (rc == 0) {
            expanded = done;
            return std::string(buffer.c_str());
        }
        if (rc != Aldrix::ERR_BUFFER_TOO_SMALL) {
            break;
        }
    }
    return std::string();
}

ErrorCode CQuorvexImpl::_loadMainConfig() {
    std::string dir;
    {
        char buffer[1024] = {};
        size_t size = sizeof(buffer);
        if (m_os != nullptr && m_os->getCurProcessDirectoryA(buffer, &size) == 0) {
            dir = buffer;
        }
    }
    const std::string path = dir + m_workDir + m_configName;
    auto failed = [&]() {
        ZQ_LOG_ERROR << "[assert] 加载配置文件[" << path
                     << "]失败，_loadMainConfig无法执行，Quorvex将无法初始化！";
        return Aldrix::ERR_GENERAL;
    };
    auto missing = [&](const char* name) {
        ZQ_LOG_ERROR << "[assert] 加载配置文件[" << path << "]失败，找不到[" << name
                     << "]节点，_loadMainConfig无法执行，Quorvex将无法初始化！";
        return Aldrix::ERR_XML;
    };

    SafeXmlDocumentPtr doc;
    {
        void* p = nullptr;
        if (m_user->createAldrixInterface(ALDRIXInterface_package_ISafeRapidXmlDOMDocument, &p) !=
                0 ||
            p == nullptr) {
            ZQ_LOG_ERROR << "获取接口[xml.ISafeRapidXmlDOMDocument]失败！错误码[" << std::hex
                         << Aldrix::ERR_NO_INTERFACE << "]";
            return failed();
        }
        *doc.receive() = static_cast<ISafeRapidXmlDOMDocument*>(p);
    }
    bool loaded = false;
    if (doc->LoadFromEncryptedFile(path.c_str(), &loaded, true) != 0 || !loaded) {
        return failed();
    }

    SafeXmlNodeListPtr top;
    if (doc->get_childNodes(top.receive()) != 0 || !top) {
        return missing("quorvex");
    }
    SafeXmlElementPtr root;
    for (unsigned long i = 0, n = lengthOf(top.get()); i < n && !root; ++i) {
        root = elementAt(top.get(), i);
    }
    if (!root || std::strcmp(root->get_tagName_unsafe(), "quorvex") != 0) {
        return missing("quorvex");
    }

    // configs
    SafeXmlNodePtr section = root->selectSingleNode_inl("//configs");
    if (!section) {
        return missing("configs");
    }
    SafeXmlNodeListPtr entries = section->selectNodes_inl("config");
    for (unsigned long i = 0, n = lengthOf(entries.get()); i < n; ++i) {
        SafeXmlElementPtr e = elementAt(entries.get(), i);
        if (!e) {
            continue;
        }
        const std::string name = attr(e.get(), "name");
        const std::string value = attr(e.get(), "value");
        if (name.empty() || value.empty()) {
            continue;
        }
        if (name == "gatewayPath") {
            gatewayPath = dir + value;
        } else if (name == "plugconfPath") {
            plugconfPath = dir + value;
        } else if (name == "productType") {
            productType = value;
        }
    }

    // channel_configs
    section = root->selectSingleNode_inl("//channel_configs");
    if (!section) {
        return missing("channel_configs");
    }
    entries = section->selectNodes_inl("channel");
    for (unsigned long i = 0, n = lengthOf(entries.get()); i < n; ++i) {
        SafeXmlElementPtr e = elementAt(entries.get(), i);
        if (!e) {
            continue;
        }
        bool hasDesp = false;
        bool hasForce = false;
        const std::string name = attr(e.get(), "name");
        const std::string desp = attr(e.get(), "desp", &hasDesp);
        const std::string force = attr(e.get(), "forceUpd", &hasForce);
        if (name.empty() || !hasDesp || !hasForce) {
            ZQ_LOG_ERROR << "[assert] 模块配置加载失败，index[" << i
                         << "] name/desp/forceUpd节点不存在或为空！Quorvex将无法初始化！";
            continue;
        }
        channelConfigs.emplace(name, std::make_pair(desp, std::atoi(force.c_str()) != 0));
    }

    // mod_configs
    section = root->selectSingleNode_inl("//mod_configs");
    if (!section) {
        return missing("mod_configs");
    }
    entries = section->selectNodes_inl("mod");
    for (unsigned long i = 0, n = lengthOf(entries.get()); i < n; ++i) {
        SafeXmlElementPtr e = elementAt(entries.get(), i);
        if (!e) {
            continue;
        }
        bool hasDesp = false;
        bool hasDepends = false;
        const std::string name = attr(e.get(), "name");
        const std::string desp = attr(e.get(), "desp", &hasDesp);
        const std::string depends = attr(e.get(), "depends", &hasDepends);
        if (name.empty() || !hasDesp || !hasDepends) {
            ZQ_LOG_ERROR << "[assert] 模块配置加载失败，index[" << i
                         << "name/desp/depends节点不存在或为空！Quorvex将无法初始化！";
            continue;
        }
        modConfigs.emplace(name, std::make_pair(desp, depends));
        SafeXmlNodeListPtr children;
        if (e->get_childNodes(children.receive()) == 0 && lengthOf(children.get()) > 0) {
            _loadModActsConf(name.c_str(), children.get());
        }
    }

    // report_configs
    section = root->selectSingleNode_inl("//report_configs");
    if (!section) {
        ZQ_LOG_ERROR << "[assert] 加载配置文件[" << path << "]失败，找不到[report_configs]节点";
        return Aldrix::ERR_XML;
    }
    entries = section->selectNodes_inl("config");
    for (unsigned long i = 0, n = lengthOf(entries.get()); i < n; ++i) {
        SafeXmlElementPtr e = elementAt(entries.get(), i);
        if (!e) {
            continue;
        }
        const std::string name = attr(e.get(), "name");
        const std::string value = attr(e.get(), "value");
        if (name.empty() || value.empty()) {
            continue;
        }
        const int number = std::atoi(value.c_str());
        if (name == "minReportIntervalWhenQueueFullInMinutes") {
            minReportIntervalWhenQueueFullInMinutes = number >= 1 && number <= 9 ? number : 3;
        } else if (name == "randomReportIntervalWhenQueueFullInMinutes") {
            randomReportIntervalWhenQueueFullInMinutes = number;
        } else if (name == "criticalReport" || name == "singleReport") {
            const std::string types = attr(e.get(), "reportType");
            if (types.empty()) {
                continue;
            }
            (name == "criticalReport" ? criticalReports : singleReports)
                .emplace(value, splitList(types));
        } else if (name == "reportDataMaxCacheInMemory") {
            reportDataMaxCacheInMemory = number;
        } else if (name == "reportDataMaxCacheInDB") {
            reportDataMaxCacheInDB = number;
        } else if (name == "maxCacheTaskCountInDB") {
            maxCacheTaskCountInDB = number;
        }
    }
    if (entries) {
        ZQ_LOG_DEBUG << "minReportIntervalWhenQueueFullInMinutes: "
                     << minReportIntervalWhenQueueFullInMinutes
                     << ", randomReportIntervalWhenQueueFullInMinutes: "
                     << randomReportIntervalWhenQueueFullInMinutes
                     << ", 配置的能保存到本地的任务的最大数量: " << maxCacheTaskCountInDB;
    }
    return 0;
}

ErrorCode CQuorvexImpl::_loadModActsConf(const char* moduleName,
                                         ISafeRapidXmlDOMNodeList* children) {
    std::map<std::string, ActionList> groups;
    for (unsigned long i = 0, n = lengthOf(children); i < n; ++i) {
        SafeXmlElementPtr group = elementAt(children, i);
        if (!group) {
            continue;
        }
        const std::string name = group->get_tagName_unsafe();
        if (name != "post_install" && name != "post_update" && name != "post_uninstall") {
            continue;
        }
        ActionList list;
        _loadActionConfig(group.get(), list);
        if (!list.empty()) {
            groups.emplace(name, std::move(list));
        }
    }
    if (!groups.empty()) {
        modActions.emplace(moduleName, std::move(groups));
    }
    return 0;
}

void CQuorvexImpl::_loadActionConfig(ISafeRapidXmlDOMNode* group, ActionList& list) {
    SafeXmlNodeListPtr acts = group->selectNodes_inl("act");
    for (unsigned long i = 0, n = lengthOf(acts.get()); i < n; ++i) {
        SafeXmlElementPtr act = elementAt(acts.get(), i);
        if (!act) {
            continue;
        }
        const std::string type = attr(act.get(), "type");
        if (type.empty()) {
            continue;
        }
        if (type != "calldll" && type != "runexe") {
            ZQ_LOG_ERROR << "[assert] 暂不支持的action: " << type;
            continue;
        }
        const std::string rawPath = attr(act.get(), "path");
        const std::string entry = attr(act.get(), "entry");
        if (rawPath.empty() || (type == "calldll" && entry.empty())) {
            continue;
        }
        bool expanded = false;
        const std::string path = expand(rawPath.c_str(), expanded);
        if (!expanded) {
            continue;
        }
        auto action = std::make_shared<CActionConfig>();
        action->type = type;
        action->attrs["path"] = path;
        const std::string param = attr(act.get(), "param");
        if (type == "calldll") {
            const std::string nuser = attr(act.get(), "nuser");
            action->attrs["entry"] = entry;
            action->attrs["nuser"] = nuser.empty() ? "0" : nuser;
            if (!param.empty()) {
                bool ignored = false;
                action->attrs["param"] = expand(param.c_str(), ignored);
            }
        } else {
            const std::string wait = attr(act.get(), "wait");
            if (!param.empty()) {
                action->attrs["param"] = param;
            }
            if (!wait.empty()) {
                action->attrs["wait"] = wait;
            }
        }
        list.push_back(action);
    }
}

}  // namespace Quorvex
