#include "plugin/CPlugin.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "AldrixClientLog.h"
#include "misc/TextHelpers.h"
#include "misc/XmlElements.h"
#include "packages/encoding/xml/ISafeRapidXmlDOM.h"
#include "plugin/CPluginMgr.h"

namespace Quorvex {

using Aldrix::ErrorCode;
using namespace Aldrix::encoding::xml;

namespace {

constexpr ErrorCode kPluginRoleRefused = 0xE0011307;
constexpr ErrorCode kNotStarted = 0x80000000;

}  // namespace

CPlugin::CPlugin(CPluginMgr* manager, const char* name, const char* configPath)
    : m_configPath(configPath != nullptr ? configPath : ""),
      m_manager(manager),
      m_name(name != nullptr ? name : "") {}

const PluginHost& CPlugin::host() const {
    return m_manager->host();
}

std::string CPlugin::_executableDirectory() const {
    char buffer[1024] = {};
    size_t size = sizeof(buffer);
    if (host().os == nullptr || host().os->getCurProcessDirectoryA(buffer, &size) != 0) {
        return std::string();
    }
    return std::string(buffer);
}

void CPlugin::_applyConfig(const std::string& key, const std::string& value) {
    if (key == "path") {
        m_libraryPath = _executableDirectory() + value;
    } else if (key == "runTypeInMaster") {
        m_runInMaster = std::atoi(value.c_str()) == 1;
    } else if (key == "runTypeInSystem") {
        m_runInSystem = std::atoi(value.c_str()) == 1;
    } else if (key == "module") {
        m_module = value;
    } else if (key == "reportChannel") {
        m_reportChannel = value;
    } else if (key == "reportType") {
        m_reportType = value;
    } else if (key == "instructionType") {
        m_instructionTypes = value;
    } else if (key == "business") {
        m_business = value;
    } else if (key == "user") {
        m_userName = value;
    } else if (key == "cpuUsage") {
        m_cpuUsage = std::atoi(value.c_str());
    } else if (key == "memoryUsage") {
        m_memoryUsage = std::atoi(value.c_str());
    } else if (key == "pluginOrder") {
        const long long order = std::strtoll(value.c_str(), nullptr, 10);
        if (order >= 1 && order <= m_highestPluginOrder) {
            m_pluginOrder = order;
        }
    } else if (key == "needSaveTaskType") {
        for (const std::string& entry : splitList(value, ';')) {
            const std::vector<std::string> parts = splitList(entry, '#');
            if (!parts.empty()) {
                m_needSaveTaskTypes.push_back(parts.front());
                ZQ_LOG_DEBUG << "通过配置文件解析到需要保存的任务类型:[" << parts.front() << "]";
            }
        }
    }
}

ErrorCode CPlugin::init() {
    auto unreadable = [&]() {
        ZQ_LOG_ERROR << "加载配置文件[" << m_configPath << "]失败，插件:[" << m_name
                     << "]将无法加载";
        return Aldrix::ERR_GENERAL;
    };
    if (m_configPath.empty() || host().user == nullptr) {
        return unreadable();
    }
    SafeXmlDocumentPtr doc;
    {
        void* p = nullptr;
        if (host().user->createAldrixInterface(ALDRIXInterface_package_ISafeRapidXmlDOMDocument,
                                               &p) != 0 ||
            p == nullptr) {
            return unreadable();
        }
        *doc.receive() = static_cast<ISafeRapidXmlDOMDocument*>(p);
    }
    bool loaded = false;
    if (doc->LoadFromEncryptedFile(m_configPath.c_str(), &loaded, true) != 0 || !loaded) {
        return unreadable();
    }

    // The first element decides, even when a "plugin" element follows another one.
    SafeXmlNodeListPtr top;
    SafeXmlElementPtr root;
    if (doc->get_childNodes(top.receive()) == 0 && top) {
        for (unsigned long i = 0, n = lengthOf(top.get()); i < n && !root; ++i) {
            root = elementAt(top.get(), i);
        }
    }
    if (!root || std::strcmp(root->get_tagName_unsafe(), "plugin") != 0) {
        ZQ_LOG_ERROR << "加载配置文件[" << m_configPath << "]失败，找不到[plugin]节点，插件:["
                     << m_name << "]将无法加载";
        return Aldrix::ERR_XML;
    }

    static const char* const kSections[] = {"common_configs", "report_configs",
                                            "instruction_configs", "perform_configs"};
    for (const char* section : kSections) {
        const std::string path = std::string("//") + section;
        SafeXmlNodePtr node = root->selectSingleNode_inl(path.c_str());
        if (!node) {
            if (section == kSections[0]) {
                ZQ_LOG_ERROR << "加载配置文件[" << m_configPath << "]失败，找不到[" << section
                             << "]节点，插件:[" << m_name << "]将无法加载";
            } else {
                ZQ_LOG_TRACE << "加载配置文件[" << m_configPath << "]失败，找不到[" << section
                             << "]节点";
            }
            return Aldrix::ERR_XML;
        }
        SafeXmlNodeListPtr entries = node->selectNodes_inl("config");
        for (unsigned long i = 0, n = lengthOf(entries.get()); i < n; ++i) {
            SafeXmlElementPtr e = elementAt(entries.get(), i);
            if (!e) {
                continue;
            }
            const std::string key = attr(e.get(), "name");
            const std::string value = attr(e.get(), "value");
            if (!key.empty() && !value.empty()) {
                _applyConfig(key, value);
            }
        }
    }

    ZQ_LOG_TRACE << "插件路径: [" << m_libraryPath << "], 插件是否Master模式运行: ["
                 << (m_runInMaster ? 1 : 0) << "], 插件是否在System的Worker进程里运行: ["
                 << (m_runInSystem ? 1 : 0) << "], 插件所属的模块是: [" << m_module
                 << "], 插件上报的channel是: [" << m_reportChannel << "], 插件上报的类型是: ["
                 << m_reportType << "], 插件关心的指令类型是: [" << m_instructionTypes
                 << "], 插件的业务名是: [" << m_business << "], 插件的用户是: [" << m_userName
                 << "], 插件加载顺序: [" << std::dec << m_pluginOrder << "]";
    return 0;
}

ErrorCode CPlugin::_loadPlugin() {
    ZQ_LOG_TRACE << "开始加载插件:[" << m_libraryPath << "]";
    std::error_code ec;
    if (m_libraryPath.empty() ||
        !std::filesystem::exists(std::filesystem::symlink_status(m_libraryPath, ec))) {
        ZQ_LOG_ERROR << "插件[" << m_libraryPath << "]不存在，无法加载！";
        return Aldrix::ERR_NOT_FOUND;
    }
    ErrorCode code = kNotStarted;
    void* handle = host().loader != nullptr
                       ? host().loader->loadByPathA(host().user, m_libraryPath.c_str(), true, &code)
                       : nullptr;
    if (handle != nullptr && code == 0) {
        m_library = handle;
        ZQ_LOG_TRACE << "插件[" << m_name << "]加载成功";
        return 0;
    }
    ZQ_LOG_ERROR << "插件[" << m_libraryPath << "]加载失败！错误码[0x" << hexText(code) << "]";
    return code != 0 ? code : Aldrix::ERR_DLOPEN;
}

ErrorCode CPlugin::_initPlugin() {
    ZQ_LOG_TRACE << "插件[" << m_name << "]开始初始化";
    if (m_library == nullptr) {
        ZQ_LOG_ERROR << "插件未能成功加载，无法进行初始化";
        return Aldrix::ERR_DLOPEN;
    }
    ErrorCode code = kNotStarted;
    void* address = host().loader->getFuncAddress(host().user, m_library, "createPlugin", &code);
    if (address == nullptr) {
        ZQ_LOG_ERROR << "初始化插件[" << m_libraryPath << "]失败！获取导出函数失败！错误码[0x"
                     << hexText(code) << "]";
        return code;
    }
    Aldrix::IAldrixUser* pluginUser = nullptr;
    code = host().user->createAldrixUser(m_business.c_str(), m_userName.c_str(), &pluginUser);
    if (code != 0 || pluginUser == nullptr) {
        // No user with a success code would otherwise pass for a created plug-in.
        code = code != 0 ? code : Aldrix::ERR_GENERAL;
        ZQ_LOG_ERROR << "初始化插件[" << m_libraryPath << "]失败！创建插件user失败！错误码[0x"
                     << hexText(code) << "]";
        return code;
    }
    auto createPlugin = reinterpret_cast<PFN_createPlugin>(address);
    code = createPlugin(pluginUser, &m_plugin);
    if (code != 0 || m_plugin == nullptr) {
        code = code != 0 ? code : Aldrix::ERR_GENERAL;
        ZQ_LOG_ERROR << "初始化插件[" << m_libraryPath << "]失败！调用插件导出函数失败！错误码[0x"
                     << hexText(code) << "]";
        pluginUser->release();
        return code;
    }
    code = m_plugin->init();
    pluginUser->release();
    if (code != 0) {
        ZQ_LOG_ERROR << "加载插件[" << m_libraryPath << "]失败！插件初始化失败！错误码[0x"
                     << hexText(code) << "]";
        return code;
    }
    ZQ_LOG_TRACE << "插件[" << m_name << "]初始化成功";
    return 0;
}

ErrorCode CPlugin::_startPlugin() {
    ZQ_LOG_TRACE << "开始启动插件[" << m_name << "]";
    if (m_plugin == nullptr) {
        ZQ_LOG_ERROR << "插件对象指针为空，可能是插件未被加载成功";
        return Aldrix::ERR_GENERAL;
    }
    const ErrorCode code = m_plugin->start();
    if (code != 0) {
        ZQ_LOG_ERROR << "启动插件[" << m_libraryPath << "]失败！错误码[0x" << hexText(code) << "]";
        return code;
    }
    ZQ_LOG_TRACE << "插件[" << m_name << "]启动成功";
    m_started = true;
    return 0;
}

ErrorCode CPlugin::start() {
    const int32_t role = host().role;
    if (role != Aldrix::ProcessRole_Master && role != Aldrix::ProcessRole_Worker) {
        ZQ_LOG_ERROR << "不支持的进程角色: [" << std::dec << role << "]";
        return kPluginRoleRefused;
    }
    ErrorCode code = _loadPlugin();
    if (code == 0) {
        code = _initPlugin();
    }
    if (code == 0) {
        code = _startPlugin();
    }
    return code;
}

ErrorCode CPlugin::_stopPlugin() {
    if (m_plugin == nullptr) {
        return 0;
    }
    const ErrorCode code = m_plugin->stop();
    if (code != 0) {
        ZQ_LOG_ERROR << "插件[" << m_libraryPath << "]停止失败！错误码[0x" << hexText(code) << "]";
        return code;
    }
    ZQ_LOG_TRACE << "插件[" << m_name << "]停止成功";
    m_started = false;
    return 0;
}

ErrorCode CPlugin::stop() {
    return m_started ? _stopPlugin() : kNotStarted;
}

ErrorCode CPlugin::distributeInstruction(instruction::IInstructionData* data) {
    if (data == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    return m_plugin != nullptr ? m_plugin->onInstructionArrived(data) : 0;
}

}  // namespace Quorvex
