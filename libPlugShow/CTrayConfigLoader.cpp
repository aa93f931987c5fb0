#include "CTrayConfigLoader.h"

#include <strings.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "AgentTray.h"
#include "AldrixObject.h"
#include "PlugShowLog.h"
#include "packages/encoding/xml/ISafeRapidXmlDOM.h"

namespace PlugShow {

using Aldrix::ErrorCode;
using namespace Aldrix::encoding::xml;

namespace {

constexpr ErrorCode kNothingRead = 0x80000000;
constexpr ErrorCode kMissingFile = 0xE001000D;
constexpr ErrorCode kUnloadable = 0xE001000C;

std::atomic<Quorvex::module::IModule*> g_module{nullptr};

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string executableDirectory(Aldrix::os::IOS* os) {
    char buffer[1024] = {};
    size_t size = sizeof(buffer) - 1;
    if (os == nullptr || os->getCurProcessDirectoryA(buffer, &size) != 0) {
        return std::string();
    }
    return std::string(buffer);
}

SafeXmlDocumentPtr loadEncrypted(Aldrix::IAldrixUser* user, const std::string& path) {
    return loadSafeXMLFile(user, path.c_str(), XmlType_Encrypted, false);
}

SafeXmlElementPtr asElement(ISafeRapidXmlDOMNode* node) {
    SafeXmlElementPtr element;
    if (node != nullptr &&
        node->queryInterface(ALDRIXInterface_ISafeRapidXmlDOMElement, element.receiveVoid()) != 0) {
        element = SafeXmlElementPtr();
    }
    return element;
}

void parseFailure(int step) {
    PS_LOG_ERROR << "XML解析失败@" << step;
}

// The `index`th element of a list, with the list's code when it is not one.
SafeXmlElementPtr itemAt(ISafeRapidXmlDOMNodeList* list, unsigned long index, ErrorCode* code) {
    SafeXmlNodePtr node;
    *code = list->get_item(index, node.receive());
    SafeXmlElementPtr element = asElement(node.get());
    if (*code == 0 && !element) {
        *code = Aldrix::ERR_NO_INTERFACE;
    }
    return element;
}

// A present attribute converted into a 30-character wide field; 0 when it is absent.
ErrorCode wideField(Aldrix::encoding::IConverter* converter, const char* text, wchar_t* out) {
    if (text == nullptr) {
        return 0;
    }
    size_t length = 30;
    return converter->utf8ToWideString(text, out, &length);
}

uint32_t agentProcessOf(const char* text) {
    return text == nullptr || text[0] == '\0' || std::strcmp(text, "1") == 0 ? 1 : 0;
}

// At most size-1 bytes of `text`, the rest of the field zero.
void copyBytes(char* field, size_t size, const char* text) {
    if (text != nullptr) {
        std::strncpy(field, text, size - 1);
    }
}

// The list of one section (section/list/entry); null after logging which step failed.
SafeXmlNodeListPtr sectionList(ISafeRapidXmlDOMNode* root, const char* section, const char* list,
                               const char* entry, int step) {
    SafeXmlNodePtr sectionNode = root->selectSingleNode_inl(section);
    if (!sectionNode) {
        parseFailure(step);
        return SafeXmlNodeListPtr();
    }
    SafeXmlNodePtr listNode = sectionNode->selectSingleNode_inl(list);
    if (!listNode) {
        parseFailure(step + 2);
        return SafeXmlNodeListPtr();
    }
    SafeXmlNodeListPtr entries = listNode->selectNodes_inl(entry);
    if (!entries) {
        parseFailure(step + 4);
    }
    return entries;
}

unsigned long lengthOf(ISafeRapidXmlDOMNodeList* list) {
    unsigned long n = 0;
    return list->get_length(&n) == 0 ? n : 0;
}

}  // namespace

void setTrayModuleService(Quorvex::module::IModule* module) {
    g_module.store(module);
}

std::string CTrayConfigLoader::getConfigPath(Aldrix::os::IOS* os) {
    if (os == nullptr) {
        return std::string();
    }
    return executableDirectory(os) + "plugins/trayConfigMac.xml";
}

std::string CTrayConfigLoader::getResourcePath(Aldrix::IAldrixUser* user,
                                               Aldrix::encoding::IConverter* converter,
                                               Aldrix::os::IOS* os) {
    if (user == nullptr || converter == nullptr || os == nullptr) {
        return std::string();
    }
    const std::string directory = executableDirectory(os);
    std::string chosen = "resource/";
    const std::string file = directory + "resource/ResourcePosix.xml";
    if (!isRegularFile(file)) {
        PS_LOG_ERROR << "资源配置文件[" << file << "]不存在!";
        return directory + chosen;
    }
    SafeXmlDocumentPtr document = loadEncrypted(user, file);
    if (!document) {
        parseFailure(445);
        return directory + chosen;
    }
    SafeXmlNodePtr root = getRootNode(document.get(), "Resource");
    if (!root) {
        parseFailure(447);
        return directory + chosen;
    }
    SafeXmlNodePtr paths = root->selectSingleNode_inl("respaths");
    if (!paths) {
        parseFailure(449);
        return directory + chosen;
    }
    SafeXmlNodeListPtr list = paths->selectNodes_inl("respath");
    if (!list) {
        parseFailure(451);
        return directory + chosen;
    }
    const unsigned long count = lengthOf(list.get());
    PS_LOG_DEBUG << "获取到" << count << "个资源文件夹列表";
    for (unsigned long i = 0; i < count; ++i) {
        ErrorCode code = 0;
        SafeXmlElementPtr entry = itemAt(list.get(), i, &code);
        const char* path = entry ? entry->getAttribute_unsafe("path") : nullptr;
        if (path == nullptr) {
            PS_LOG_ERROR << "第[" << (i + 1) << "]个Item的path属性解析失败!跳过.";
            continue;
        }
        const char* isDefault = entry->getAttribute_unsafe("isdefault");
        if (isDefault != nullptr && std::strcmp(isDefault, "1") == 0) {
            chosen = path;
            continue;
        }
        const char* product = entry->getAttribute_unsafe("producttype");
        if (product != nullptr && AgentTray::appName == product) {
            chosen = path;
            break;
        }
    }
    return directory + chosen;
}

uint32_t CTrayConfigLoader::_strToTrayMenuItemType(const char* text) {
    static const std::pair<const char*, uint32_t> kTable[] = {
        {"open", 1}, {"exit", 2}, {"separator", 3}, {"text", 4}};
    for (const auto& [word, type] : kTable) {
        if (text != nullptr && ::strcasecmp(text, word) == 0) {
            return type;
        }
    }
    return 0;
}

uint32_t CTrayConfigLoader::_strToTrayMouseActionItemType(const char* text) {
    static const std::pair<const char*, uint32_t> kTable[] = {
        {"open", 1}, {"exit", 2}, {"menu", 3}};
    for (const auto& [word, type] : kTable) {
        if (text != nullptr && ::strcasecmp(text, word) == 0) {
            return type;
        }
    }
    return 0;
}

uint32_t CTrayConfigLoader::_strToTrayHotKeyActionItemType(const char* text) {
    static const std::pair<const char*, uint32_t> kTable[] = {
        {"open", 1}, {"exit", 2}, {"menu", 3}, {"showSwitch", 4}, {"show", 5}, {"hide", 6}};
    for (const auto& [word, type] : kTable) {
        if (text != nullptr && ::strcasecmp(text, word) == 0) {
            return type;
        }
    }
    return 0;
}

ErrorCode CTrayConfigLoader::loadTrayConfig(Aldrix::IAldrixUser* user,
                                            Aldrix::encoding::IConverter* converter,
                                            const char* configPath, const char* resourcePath,
                                            std::vector<SAgentTrayMouseActions>& mouseActions,
                                            std::vector<SAgentTrayHotKeyActions>& hotKeys,
                                            std::vector<SAgentTrayMenuItem>& menuItems) {
    mouseActions.clear();
    hotKeys.clear();
    menuItems.clear();
    if (user == nullptr || converter == nullptr || configPath == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    return Aldrix::guarded([&]() -> ErrorCode {
        if (!isRegularFile(configPath)) {
            PS_LOG_ERROR << "托盘配置文件[" << configPath << "]不存在!";
            return kMissingFile;
        }
        SafeXmlDocumentPtr document = loadEncrypted(user, configPath);
        if (!document) {
            PS_LOG_ERROR << "读取托盘配置文件[" << configPath << "]失败!";
            return kUnloadable;
        }
        SafeXmlNodePtr root = getRootNode(document.get(), "TrayConfig");
        if (!root) {
            parseFailure(142);
            return kUnloadable;
        }
        const std::string resources = resourcePath != nullptr ? resourcePath : "";
        ErrorCode status = kNothingRead;

        SafeXmlNodeListPtr actions =
            sectionList(root.get(), "MouseAction", "Actions", "Action", 146);
        if (!actions) {
            return status;
        }
        unsigned long count = lengthOf(actions.get());
        PS_LOG_DEBUG << "获取到" << count << "个鼠标事件项";
        for (unsigned long i = 0; i < count; ++i) {
            const unsigned long n = i + 1;
            SafeXmlElementPtr entry = itemAt(actions.get(), i, &status);
            if (!entry) {
                PS_LOG_ERROR << "获取Action [#" << n << "]失败! EC=" << std::hex << status;
                continue;
            }
            const char* type = entry->getAttribute_unsafe("Type");
            if (entry->getAttribute_unsafe("MouseType") == nullptr || type == nullptr) {
                PS_LOG_ERROR << "第[" << n << "]个MouseAction没有MouseType或Type属性!跳过.";
                status = Aldrix::ERR_INVALID_ARG;
                continue;
            }
            if (!_isMatchMods(entry->getAttribute_unsafe("OwingMod"))) {
                PS_LOG_DEBUG << "第[" << n << "]个MouseAction OwingMod属性没有匹配正确的模块!跳过.";
                status = kNothingRead;
                continue;
            }
            SAgentTrayMouseActions record{};
            record.type = _strToTrayMouseActionItemType(type);
            record.mouseType = _strToTrayMouseActionType(entry->getAttribute_unsafe("MouseType"));
            record.agentProcess = agentProcessOf(entry->getAttribute_unsafe("AgentProcess"));
            status = wideField(converter, entry->getAttribute_unsafe("Action"), record.action);
            if (status != 0) {
                PS_LOG_ERROR << "第[" << n << "]个MouseAction的Action属性解析失败! code["
                             << std::hex << status << "]跳过.";
                continue;
            }
            status = wideField(converter, entry->getAttribute_unsafe("Param"), record.param);
            if (status != 0) {
                PS_LOG_ERROR << "第[" << n << "]个MouseAction的Param属性解析失败! code[" << std::hex
                             << status << "]跳过.";
                continue;
            }
            mouseActions.push_back(record);
        }

        SafeXmlNodeListPtr keys = sectionList(root.get(), "HotKey", "Keys", "Key", 224);
        if (!keys) {
            return status;
        }
        count = lengthOf(keys.get());
        PS_LOG_DEBUG << "获取到" << count << "个热键项";
        for (unsigned long i = 0; i < count; ++i) {
            const unsigned long n = i + 1;
            SafeXmlElementPtr entry = itemAt(keys.get(), i, &status);
            if (!entry) {
                PS_LOG_ERROR << "获取Hotkey [#" << n << "]失败! EC=" << std::hex << status;
                continue;
            }
            const char* type = entry->getAttribute_unsafe("Type");
            const char* modifiers = entry->getAttribute_unsafe("Modifiers");
            const char* vk = entry->getAttribute_unsafe("Vk");
            if (type == nullptr || modifiers == nullptr || vk == nullptr) {
                PS_LOG_ERROR << "第[" << n << "]个HotKey属性不全!跳过.";
                status = Aldrix::ERR_INVALID_ARG;
                continue;
            }
            if (!_isMatchMods(entry->getAttribute_unsafe("OwingMod"))) {
                PS_LOG_DEBUG << "第[" << n
                             << "]个HotKeyAction OwingMod属性没有匹配正确的模块!跳过.";
                status = kNothingRead;
                continue;
            }
            SAgentTrayHotKeyActions record{};
            record.type = _strToTrayHotKeyActionItemType(type);
            record.modifiers = _strToTrayHotKeyModifiers(modifiers);
            record.vk = static_cast<uint32_t>(std::strtoul(vk, nullptr, 10));
            record.agentProcess = agentProcessOf(entry->getAttribute_unsafe("AgentProcess"));
            status = wideField(converter, entry->getAttribute_unsafe("Action"), record.action);
            if (status != 0) {
                PS_LOG_ERROR << "第[" << n << "]个HotKeyAction的Action属性解析失败! code["
                             << std::hex << status << "]跳过.";
                continue;
            }
            status = wideField(converter, entry->getAttribute_unsafe("Param"), record.param);
            if (status != 0) {
                PS_LOG_ERROR << "第[" << n << "]个HotKeyAction的Param属性解析失败! code["
                             << std::hex << status << "]跳过.";
                continue;
            }
            hotKeys.push_back(record);
        }

        SafeXmlNodeListPtr items = sectionList(root.get(), "Menu", "Items", "Item", 304);
        if (!items) {
            return status;
        }
        count = lengthOf(items.get());
        PS_LOG_DEBUG << "获取到" << count << "个菜单项";
        for (unsigned long i = 0; i < count; ++i) {
            const unsigned long n = i + 1;
            SafeXmlElementPtr entry = itemAt(items.get(), i, &status);
            if (!entry) {
                PS_LOG_ERROR << "获取Item [#" << n << "]失败! EC=" << std::hex << status;
                continue;
            }
            const char* type = entry->getAttribute_unsafe("Type");
            if (type == nullptr) {
                PS_LOG_ERROR << "第[" << n << "]个Item没有Type属性!跳过.";
                status = Aldrix::ERR_INVALID_ARG;
                continue;
            }
            if (!_isMatchMods(entry->getAttribute_unsafe("OwingMod"))) {
                PS_LOG_DEBUG << "第[" << n << "]个Item OwingMod属性没有匹配正确的模块!跳过.";
                status = kNothingRead;
                continue;
            }
            SAgentTrayMenuItem record{};
            record.type = _strToTrayMenuItemType(type);
            record.agentProcess = agentProcessOf(entry->getAttribute_unsafe("AgentProcess"));
            copyBytes(record.text, sizeof(record.text), entry->getAttribute_unsafe("Text"));
            copyBytes(record.action, sizeof(record.action), entry->getAttribute_unsafe("Action"));
            copyBytes(record.param, sizeof(record.param), entry->getAttribute_unsafe("Param"));
            const char* icon = entry->getAttribute_unsafe("Icon");
            if (icon != nullptr) {
                // A path cut short would name another file: one that does not fit is left out.
                const std::string full = resources + icon;
                if (full.size() < sizeof(record.icon) && isRegularFile(full)) {
                    copyBytes(record.icon, sizeof(record.icon), full.c_str());
                }
            }
            menuItems.push_back(record);
            status = 0;
        }
        return status;
    });
}

bool CTrayConfigLoader::isModInstalled(const char* name) {
    if (name == nullptr || name[0] == '\0') {
        return true;
    }
    Quorvex::module::IModule* module = g_module.load();
    Quorvex::module::IModuleDataArray* list = nullptr;
    const ErrorCode rc =
        module != nullptr ? module->getModulesInfo(&list) : Aldrix::ERR_INVALID_ARG;
    if (rc != 0 || list == nullptr) {
        PS_LOG_ERROR << "模块信息获取失败，错误码: " << std::hex << (rc != 0 ? rc : 0xE0010000);
        return false;
    }
    const bool negate = name[0] == '~';
    const char* wanted = negate ? name + 1 : name;
    bool found = false;
    const unsigned long size = list->size();
    for (unsigned long i = 0; i < size && !found; ++i) {
        Quorvex::module::IModuleData* record = nullptr;
        if (list->get(i, &record) != 0 || record == nullptr) {
            continue;
        }
        const std::string moduleName =
            record->getBundleValueTemplate<std::string, Aldrix::VT_UTF8>("name", std::string());
        if (moduleName != wanted) {
            continue;
        }
        const int32_t state =
            record->getBundleValueTemplate<int32_t, Aldrix::VT_INT32>("state", -10);
        found = state == 1;
    }
    return negate ? !found : found;
}

bool CTrayConfigLoader::_isMatchMods(const char* expr) {
    if (expr == nullptr || expr[0] == '\0') {
        return true;
    }
    const std::string text(expr);
    bool result = true;
    char op = '&';
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '&' && text[i] != '|') {
            continue;
        }
        const bool installed = isModInstalled(text.substr(start, i - start).c_str());
        result = op == '&' ? (result && installed) : (result || installed);
        if (i < text.size()) {
            op = text[i];
            start = i + 1;
        }
    }
    return result;
}

}  // namespace PlugShow
