/*
 * Turns a command line into one window per window id and hidden mode, or passes the request to the
 * process that already has that window. start() loads the window list, filtered by the installed
 * modules, and picks the entry named by the first word. It then goes straight to startWindow(), or
 * through startPage(), which loads a plug-in first. startWindow() decides under a lock whether
 * this process is first, then builds the window and publishes its pid, or calls handOver().
 * loadConfig() has to come first, because the later steps read the install directory, module list
 * and entries it fills.
 */
#include "manager/CLumraUIManager.h"

#include <unistd.h>

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QResource>
#include <QWidget>
#include <algorithm>
#include <cctype>
#include <cstring>

#include "AldrixClientLog.h"
#include "ILumraUIPlugin.h"
#include "ISettingStrorage.h"
#include "NamedMutex.h"
#include "core/CLumraCore.h"
#include "manager/UIManagerEntry.h"
#include "manager/WindowInstance.h"
#include "packages/encoding/xml/ISafeRapidXmlDOM.h"
#include "packages/os/IEnvVariable.h"
#include "packages/os/ILoader.h"
#include "packages/time/ITime.h"
#include "widgets/WindowNative.h"
#include "windows/CAgentAboutDialog.h"
#include "windows/CAgentMainWindow.h"

// The package's own pictures and style sheets, compiled in; a custom resource file takes
// their place.
static void unregisterBuiltInResources() {
    // Qt's resource macros declare a function and cannot be used inside a namespace, which is why
    // this wrapper stands at global scope.
    Q_CLEANUP_RESOURCE(lumra);
}

namespace lumra {

using Aldrix::ErrorCode;
namespace xml = Aldrix::encoding::xml;

namespace {

// How long a second process waits for the first to finish its window and publish its pid.
constexpr std::chrono::seconds kInstanceWait{60};

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 127 would be where char is signed.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Compares through QString, so letters outside ASCII are matched without regard to case as well,
// which lower() does not promise.
bool equalsCaseFree(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// Empty pieces are dropped: "a||b|" split at '|' gives "a" and "b". The loop also runs with start
// equal to the size, after a trailing separator; find() then returns npos and the loop ends.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = text.find(separator, start);
        const std::string piece =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!piece.empty()) {
            pieces.push_back(piece);
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return pieces;
}

// Gives an empty pointer for a null node, and for a node that does not hand out the element
// interface, so callers test the result and need no error code.
xml::SafeXmlElementPtr asElement(xml::ISafeRapidXmlDOMNode* node) {
    xml::SafeXmlElementPtr element;
    if (node != nullptr) {
        node->queryInterface(xml::ALDRIXInterface_ISafeRapidXmlDOMElement, element.receiveVoid());
    }
    return element;
}

// A missing attribute, an empty one and a node that is no element all come back as an empty
// string; callers that need a value test for empty.
std::string attribute(xml::ISafeRapidXmlDOMNode* node, const char* name) {
    xml::SafeXmlElementPtr element = asElement(node);
    const char* value = element ? element->getAttribute_unsafe(name) : nullptr;
    return value != nullptr ? std::string(value) : std::string();
}

// The child elements of `node` named `name`, in document order.
std::vector<xml::SafeXmlNodePtr> children(xml::ISafeRapidXmlDOMNode* node, const char* name) {
    std::vector<xml::SafeXmlNodePtr> found;
    if (node == nullptr) {
        return found;
    }
    xml::SafeXmlNodeListPtr list = node->selectNodes_inl(name);
    xml::SafeXmlNodePtr item;
    // Stops at the first result other than ALDRIX_OK or at a null item. Each item is moved into
    // the vector, so the references live as long as the returned list.
    while (list && list->nextNode(item.receive()) == Aldrix::ALDRIX_OK && item) {
        found.push_back(std::move(item));
    }
    return found;
}

// Returns a non-null pointer only together with ALDRIX_OK: success with a null pointer is turned
// into ERR_NO_INTERFACE. The caller owns the reference and has to call release(). `code` may be
// null.
void* createThroughCore(const char* id, ErrorCode* code) {
    void* p = nullptr;
    Aldrix::IAldrixUser* user = CLumraCore::instance()->getUser();
    ErrorCode rc = user != nullptr ? user->createAldrixInterface(id, &p) : Aldrix::ERR_GENERAL;
    if (rc == Aldrix::ALDRIX_OK && p == nullptr) {
        rc = Aldrix::ERR_NO_INTERFACE;
    }
    if (code != nullptr) {
        *code = rc;
    }
    return rc == Aldrix::ALDRIX_OK ? p : nullptr;
}

}  // namespace

CLumraUIManager::CLumraUIManager() = default;

CLumraUIManager::~CLumraUIManager() {
    uimanager::releaseInstanceLocks();
}

CLumraUIManager* CLumraUIManager::instance() {
    // The manager is allocated once and not deleted here, so it stays usable while other static
    // objects are destroyed at exit. The static local makes the first call thread-safe.
    static CLumraUIManager* s_manager = new CLumraUIManager();
    return s_manager;
}

// Drops the reference taken in OnConnect(). References handed out by session() are separate and
// belong to their callers.
CLumraUIManager::CRpcClient::~CRpcClient() {
    if (m_session != nullptr) {
        m_session->release();
    }
}

// The new session gets its reference before the old one is released, so being told of the same
// session twice cannot drop its last reference in between. A null session simply clears the stored
// one.
void CLumraUIManager::CRpcClient::OnConnect(Aldrix::rpc::ISafeRpcSessionHandler* session) {
    if (session != nullptr) {
        session->addRef();
    }
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_session != nullptr) {
        m_session->release();
    }
    m_session = session;
}

// The reference is added under the lock; otherwise OnConnect() could release the session between
// reading the pointer and addRef(). The caller must release a non-null result.
Aldrix::rpc::ISafeRpcSessionHandler* CLumraUIManager::CRpcClient::session() {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_session != nullptr) {
        m_session->addRef();
    }
    return m_session;
}

// Fills `out` only on success. The other methods append relative paths to this value without
// adding a separator, so it has to end with one: "/opt/x/" gives "/opt/x/lumra/libLumra.xml".
bool CLumraUIManager::expandInstallDirectory(std::string* out, ErrorCode* code) {
    if (!m_installOverride.empty()) {
        *out = m_installOverride;
        *code = Aldrix::ALDRIX_OK;
        return true;
    }
    auto* env = static_cast<Aldrix::os::IEnvVariable*>(createThroughCore("os.IEnvVariable", code));
    if (env == nullptr) {
        return false;
    }
    std::vector<char> buffer(4095, '\0');
    size_t size = buffer.size();
    bool expanded = false;
    ErrorCode rc = env->parseVariableStringA("%basedir%", buffer.data(), &size, expanded);
    // One retry with a larger buffer. size is set again because the call receives it by pointer
    // and may have changed it.
    if (rc == Aldrix::ERR_BUFFER_TOO_SMALL) {
        buffer.assign(8191, '\0');
        size = buffer.size();
        rc = env->parseVariableStringA("%basedir%", buffer.data(), &size, expanded);
    }
    env->release();
    // strnlen bounds the read by the buffer, so a result without a terminator does not run past
    // its end.
    const std::string text(buffer.data(), strnlen(buffer.data(), buffer.size()));
    // A call can return ALDRIX_OK and still leave nothing usable: not expanded, empty, or the
    // variable's name unchanged. ERR_GENERAL is reported then, so a false return never carries a
    // success code.
    if (rc != Aldrix::ALDRIX_OK || !expanded || text.empty() || text == "%basedir%") {
        *code = rc != Aldrix::ALDRIX_OK ? rc : Aldrix::ERR_GENERAL;
        return false;
    }
    *out = text;
    *code = Aldrix::ALDRIX_OK;
    return true;
}

// Reads the channel version in either mode and, with `collect`, appends the state keys to
// m_installed. It does not clear that list; loadConfig() does so beforehand. The store is released
// on every path once it has been created.
bool CLumraUIManager::loadModuleStates(bool collect) {
    ErrorCode rc = Aldrix::ALDRIX_OK;
    auto* store =
        static_cast<Aldrix::ISettingStrorage*>(createThroughCore("aldrix.ISettingStrorage", &rc));
    if (store == nullptr) {
        return false;
    }
    rc = store->openStrorage("agent.module.attr");
    if (rc != Aldrix::ALDRIX_OK) {
        ZQ_LOG_ERROR << "打开模块的本地配置失败，无法完成模块信息的获取，错误码: 0x" << std::hex
                     << rc;
        store->release();
        return false;
    }
    // The plug-in host stores the version as UTF-8 text (type 12); a plain-text value is read
    // as well.
    ErrorCode read = Aldrix::ALDRIX_OK;
    m_channelProgramVersion = store->getBundleValueTemplate<std::string, Aldrix::VT_UTF8>(
        "channel_program_version", std::string(), &read);
    if (read != Aldrix::ALDRIX_OK) {
        m_channelProgramVersion = store->getBundleValueTemplate<std::string, Aldrix::VT_STRING>(
            "channel_program_version", std::string());
    }
    if (collect) {
        Aldrix::IBundleKeyList* keys = nullptr;
        if (store->getBundleKeyList(&keys) == Aldrix::ALDRIX_OK && keys != nullptr) {
            for (size_t i = 0; i < keys->getCount(); ++i) {
                Aldrix::_DATA_BUNDLE_KEY_STRING key{};
                if (keys->getKeyStringByIndex(i, key) != Aldrix::ALDRIX_OK) {
                    continue;
                }
                // The key is a fixed-size array, so its length is limited to the array in case no
                // terminator is found.
                const std::string name(key, strnlen(key, sizeof(key)));
                if (name.find(".state") == std::string::npos) {
                    continue;
                }
                // Only the value 1 counts as installed. The whole key is stored, such as
                // "mod.edr.state", which is the form dependsMet() looks for.
                if (store->getBundleValueTemplate<int32_t, Aldrix::VT_INT32>(name.c_str(), 0) ==
                    1) {
                    m_installed.push_back(name);
                }
            }
            keys->release();
        }
    }
    store->release();
    return true;
}

// An empty version is replaced by "-" in the member itself, so later calls return the same text
// until loadModuleStates() reads the version again.
std::string CLumraUIManager::getChannelProgramVersion() {
    if (m_channelProgramVersion.empty()) {
        m_channelProgramVersion = "-";
    }
    return m_channelProgramVersion;
}

// The names are alternatives, and one match is enough. "edr|hips" looks for "mod.edr.state" and
// then "mod.hips.state" in m_installed, ignoring case. An empty string means no condition, but one
// made only of separators, such as "|", yields no names and is not met.
bool CLumraUIManager::dependsMet(const std::string& depends) const {
    if (depends.empty()) {
        return true;
    }
    for (const std::string& name : split(depends, '|')) {
        const std::string key = "mod." + name + ".state";
        for (const std::string& installed : m_installed) {
            if (equalsCaseFree(key, installed)) {
                return true;
            }
        }
    }
    return false;
}

// Flattens the Items of all Action nodes into one list in document order. An Action without Items
// is skipped and the others still count. `logMissing` governs only the message for an element with
// no Action at all.
std::vector<UIAttributes> CLumraUIManager::childEntries(xml::ISafeRapidXmlDOMNode* element,
                                                        bool logMissing) {
    std::vector<UIAttributes> entries;
    const std::vector<xml::SafeXmlNodePtr> actions = children(element, "Action");
    if (actions.empty()) {
        if (logMissing) {
            ZQ_LOG_TRACE << "获取UI模块的action信息失败,可能会影响页面显示";
        }
        return entries;
    }
    for (const auto& action : actions) {
        const std::vector<xml::SafeXmlNodePtr> items = children(action.get(), "Item");
        if (items.empty()) {
            ZQ_LOG_TRACE << "获取UI模块的action信息失败,不影响页面显示";
            continue;
        }
        for (const auto& item : items) {
            // Relies on m_installed being complete, as an item whose module is not listed is left
            // out for good.
            if (!dependsMet(attribute(item.get(), "DependModule"))) {
                continue;
            }
            UIAttributes entry;
            for (const char* name : {"Param", "Type", "Desc", "Icon", "IconHover"}) {
                // All five keys are set even when the attribute is absent, so a reader finds an
                // empty string, not a missing key.
                entry[name] = attribute(item.get(), name);
            }
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

// Collects the Items of the MenuItem nodes. An item needs Text, Icon and Entry as well as a met
// dependency, or it is passed over without a message; Param may be empty.
std::vector<UIAttributes> CLumraUIManager::menuEntries(xml::ISafeRapidXmlDOMNode* entry) {
    std::vector<UIAttributes> entries;
    const std::vector<xml::SafeXmlNodePtr> menus = children(entry, "MenuItem");
    if (menus.empty()) {
        ZQ_LOG_TRACE << "获取MenuItem失败，不能显示Menu";
        return entries;
    }
    for (const auto& menu : menus) {
        const std::vector<xml::SafeXmlNodePtr> items = children(menu.get(), "Item");
        if (items.empty()) {
            ZQ_LOG_TRACE << "获取Menu信息失败, 不能显示menu";
            continue;
        }
        for (const auto& item : items) {
            const std::string depends = attribute(item.get(), "DependModule");
            const std::string text = attribute(item.get(), "Text");
            const std::string icon = attribute(item.get(), "Icon");
            const std::string program = attribute(item.get(), "Entry");
            // Entry is tested before the install directory is put in front of it, since the joined
            // path would no longer show that the attribute was empty.
            if (!dependsMet(depends) || text.empty() || icon.empty() || program.empty()) {
                continue;
            }
            entries.push_back({{"Text", text},
                               {"DependModule", depends},
                               {"Icon", icon},
                               {"Entry", m_installDir + program},
                               {"Param", attribute(item.get(), "Param")}});
        }
    }
    return entries;
}

// Fills m_entries, keyed by the window's Key, and m_menuList, which is shared by all windows. A
// window needs Key, Desc and at least one child Item; otherwise it is skipped and the rest are
// still read.
void CLumraUIManager::parseWindowEntries(xml::ISafeRapidXmlDOMNode* plugin) {
    const std::vector<xml::SafeXmlNodePtr> windows = children(plugin, "Item");
    if (windows.empty()) {
        ZQ_LOG_ERROR << "获取UI模块的Item信息失败，不能显示UI界面";
        return;
    }
    for (const auto& window : windows) {
        const std::string key = attribute(window.get(), "Key");
        if (key.empty() || attribute(window.get(), "Desc").empty()) {
            continue;
        }
        const std::vector<xml::SafeXmlNodePtr> items = children(window.get(), "Item");
        if (items.empty()) {
            ZQ_LOG_ERROR << "获取UI模块: " << key << " 信息失败，不能显示UI界面";
            continue;
        }
        UIWindowEntry entry;
        for (const char* name : {"Key", "Desc", "Res", "SubKey"}) {
            entry.attributes[name] = attribute(window.get(), name);
        }
        const std::string mainWnd = attribute(window.get(), "MainWnd");
        // MainWnd is stored only when it has a value, because start() chooses between
        // startWindow() and startPage() by whether the key exists at all.
        if (!mainWnd.empty()) {
            entry.attributes["MainWnd"] = mainWnd;
        }
        for (const auto& node : items) {
            const std::string depends = attribute(node.get(), "DependModule");
            if (!dependsMet(depends)) {
                continue;
            }
            UIItem item;
            for (const char* name : {"Key", "Desc", "DependModule", "Icon", "IconClick", "Type",
                                     "Param", "MainWnd", "Res"}) {
                item.attributes[name] = attribute(node.get(), name);
            }
            item.attributes["Path"] = m_installDir + attribute(node.get(), "Path");
            const std::string guid = attribute(node.get(), "Guid");
            // An item without a Guid gets this default, which startPage() passes to the plug-in's
            // create function.
            item.attributes["Guid"] = guid.empty() ? "ILumraUIPlugin" : guid;
            item.children = childEntries(node.get(), true);
            entry.items.push_back(std::move(item));
        }
        // The window itself goes in as the last item, to carry its own actions. It has the
        // window's Key, which startPage() compares with the option to pass over it.
        UIItem own;
        own.attributes = {{"Key", entry.attributes["Key"]},
                          {"Desc", entry.attributes["Desc"]},
                          {"SubKey", entry.attributes["SubKey"]}};
        own.children = childEntries(window.get(), true);
        entry.items.push_back(std::move(own));
        std::vector<UIAttributes> menus = menuEntries(window.get());
        // A repeated Key replaces the earlier window, while the menu items of both stay in
        // m_menuList.
        m_entries[key] = std::move(entry);
        m_menuList.insert(m_menuList.end(), menus.begin(), menus.end());
    }
}

// The order matters: the install directory is needed for the file's path, and m_installed must be
// complete before parsing, because dependsMet() filters the entries while they are read.
ErrorCode CLumraUIManager::loadConfig() {
    ErrorCode rc = Aldrix::ALDRIX_OK;
    if (!expandInstallDirectory(&m_installDir, &rc)) {
        ZQ_LOG_ERROR << "解析环境变量["
                     << "%basedir%"
                     << "]失败，错误码[" << std::hex << rc << "], 无法得到安装路径,不能正常显示UI";
        return Aldrix::ERR_INVALID_ARG;
    }
    // Cleared so that a second load does not add to the first. Both getModuleList() and
    // loadModuleStates() then contribute to m_installed: start() looks there for plain names such
    // as "edr", dependsMet() for keys such as "mod.edr.state".
    m_installed.clear();
    m_entries.clear();
    m_menuList.clear();
    CLumraCore::instance()->getModuleList(m_installed, true);
    if (!loadModuleStates(true)) {
        return Aldrix::ERR_GENERAL;
    }
    const std::string path = m_installDir + "lumra/libLumra.xml";
    xml::SafeXmlDocumentPtr doc = xml::loadSafeXMLFile(CLumraCore::instance()->getUser(),
                                                       path.c_str(), xml::XmlType_Encrypted);
    if (!doc) {
        ZQ_LOG_ERROR << "无法加载Lumra配置文件[" << path << "]，不能正常显示UI";
        return Aldrix::ERR_INVALID_ARG;
    }
    xml::SafeXmlNodePtr plugin = xml::getRootNode(doc.get(), "Plugin");
    if (!plugin) {
        ZQ_LOG_ERROR << "无法获取Lumra配置文件的Plugin节点信息，不能正常显示UI";
        return Aldrix::ERR_INVALID_ARG;
    }
    parseWindowEntries(plugin.get());
    return Aldrix::ALDRIX_OK;
}

// This configuration is optional: each missing piece is logged as a trace and leaves m_resourceDir
// unchanged, so the start goes on.
void CLumraUIManager::loadResourceConfig() {
    // The file's name holds a backslash, as the product ships it.
    const std::string path = m_installDir + "resource\\Resource.xml";
    xml::SafeXmlDocumentPtr doc = xml::loadSafeXMLFile(CLumraCore::instance()->getUser(),
                                                       path.c_str(), xml::XmlType_Encrypted);
    xml::SafeXmlNodePtr root;
    if (doc) {
        root = xml::getRootNode(doc.get(), "Resource");
    }
    if (!root) {
        ZQ_LOG_TRACE << "无法获取Resource.xml配置文件的Resource节点信息，将使用默认的UI资源";
        return;
    }
    const std::vector<xml::SafeXmlNodePtr> lists = children(root.get(), "respaths");
    if (lists.empty()) {
        ZQ_LOG_TRACE << "无法获取Resource.xml配置文件的respaths节点信息，将使用默认的UI资源";
        return;
    }
    const std::vector<xml::SafeXmlNodePtr> paths = children(lists.front().get(), "respath");
    if (paths.empty()) {
        ZQ_LOG_TRACE << "无法获取Resource.xml配置文件的respath节点信息，将使用默认的UI资源";
        return;
    }
    const std::string product = CLumraCore::instance()->getProductName();
    for (const auto& respath : paths) {
        const std::string type = attribute(respath.get(), "producttype");
        // The first entry for this product ends the search, even if its path is empty. Entries for
        // other products, or without a type, are skipped.
        if (type.empty() || !equalsCaseFree(type, product)) {
            continue;
        }
        const std::string dir = attribute(respath.get(), "path");
        if (!dir.empty()) {
            m_resourceDir = QString::fromStdString(m_installDir + dir);
        }
        return;
    }
}

// Names the hidden mode for the instance key, or returns an empty string. With subKeys
// "-scan;-tray" and the line "-mainUI -Tray -hide", the line is lowered, "-scan" is not found,
// "-tray" is, and the result is "-tray-hide". The order in subKeys decides when several names
// match, and a name matches anywhere in the line.
std::string CLumraUIManager::hiddenModeSuffix(const std::string& subKeys, const std::string& line) {
    const std::string lowered = lower(line);
    if (subKeys.empty() || lowered.find("-hide") == std::string::npos) {
        return std::string();
    }
    for (const std::string& name : split(subKeys, ';')) {
        const std::string key = lower(name);
        if (lowered.find(key) != std::string::npos) {
            return key + "-hide";
        }
    }
    return std::string();
}

ErrorCode CLumraUIManager::start(const std::string& line) {
    if (loadConfig() != Aldrix::ALDRIX_OK) {
        return kErrNoUI;
    }
    // The first word selects the window: "-mainUI -hide" gives "-mainUI". Without a space find()
    // returns npos and the whole line is taken. An empty line, or one that begins with a space,
    // gives an empty option and so the default below.
    std::string option = line.substr(0, line.find(' '));
    if (option.empty()) {
        const bool protects =
            std::find(m_installed.begin(), m_installed.end(), "edr") != m_installed.end() ||
            std::find(m_installed.begin(), m_installed.end(), "hips") != m_installed.end();
        option = protects ? "-mainUI" : "-aboutUI";
        ZQ_LOG_TRACE << "命令行参数为空，将修正为[" << option << "]";
    }
    // These only count before the application exists; the executor sets them there.
    if (QCoreApplication::instance() == nullptr) {
        uimanager::applyHighDpiPolicy();
    }
    // The lookup is exact, including case, unlike the comparisons made later with
    // equalsCaseFree().
    auto found = m_entries.find(option);
    if (found == m_entries.end()) {
        ZQ_LOG_ERROR << "不能识别的命令行参数: " << option << ", 不显示UI";
        return kErrNoUI;
    }
    // These members must be set before the calls below, which read the line for its switches and
    // take the items and attributes from here. They are copies, so changes to them leave m_entries
    // alone.
    m_commandLine = line;
    m_currentAttributes = found->second.attributes;
    m_currentItems = found->second.items;
    auto mainWnd = m_currentAttributes.find("MainWnd");
    if (mainWnd == m_currentAttributes.end()) {
        return startPage(option);
    }
    return startWindow(nullptr, mainWnd->second, m_currentAttributes["SubKey"]);
}

// Goes through the current items for the first one that is complete and is not the window's own
// entry, and tries only that one. Trouble with the loader, the module or the page still returns
// ALDRIX_OK; another code can come only from startWindow().
ErrorCode CLumraUIManager::startPage(const std::string& option) {
    ErrorCode rc = Aldrix::ALDRIX_OK;
    auto* loader = static_cast<Aldrix::os::loader::ILoader*>(createThroughCore("os.ILoader", &rc));
    if (loader == nullptr) {
        ZQ_LOG_ERROR << "创建[os.ILoader]失败！错误码[0x" << std::hex << rc
                     << "]，界面初始化异常！";
        return Aldrix::ALDRIX_OK;
    }
    ErrorCode started = Aldrix::ALDRIX_OK;
    for (const UIItem& item : m_currentItems) {
        const UIAttributes& a = item.attributes;
        auto value = [&](const char* key) {
            auto it = a.find(key);
            return it != a.end() ? it->second : std::string();
        };
        if (value("Key").empty() || equalsCaseFree(value("Key"), option) || value("Path").empty() ||
            value("Guid").empty() || value("MainWnd").empty()) {
            continue;
        }
        const std::string path = value("Path");
        ErrorCode loadRc = Aldrix::ALDRIX_OK;
        void* handle =
            loader->loadByPathA(CLumraCore::instance()->getUser(), path.c_str(), true, &loadRc);
        if (handle == nullptr || loadRc != Aldrix::ALDRIX_OK) {
            ZQ_LOG_ERROR << "加载模块: " << path << " 失败,界面初始化异常！错误码[0x" << std::hex
                         << loadRc << "]，对应子模块将无法使用！";
            break;
        }
        ErrorCode symbolRc = Aldrix::ALDRIX_OK;
        auto create = reinterpret_cast<LumraUI::CreatePageObjectFn>(
            loader->getFuncAddress(CLumraCore::instance()->getUser(), handle,
                                   LumraUI::kCreatePageObjectExport, &symbolRc));
        LumraUI::ILumraUIPlugin* page = nullptr;
        if (create != nullptr) {
            const std::string guid = value("Guid");
            // `page` starts as null and is the only sign of success looked at, so a module without
            // the export and a create call that makes nothing both end without a window.
            Aldrix::guarded(
                [&] { return create(CLumraCore::instance()->getUser(), guid.c_str(), &page); });
        }
        if (page != nullptr) {
            // Empty sub-keys mean that hiddenModeSuffix() returns nothing, so a page's instance
            // key is its MainWnd alone.
            started = startWindow(page, value("MainWnd"), std::string());
        }
        break;
    }
    loader->release();
    return started;
}

// Two locks are at work. The one in m_instance is brief and covers the decision and the pid; the
// named mutex is kept by the first process and marks the window as taken. `page` may be null for
// the two windows built here.
ErrorCode CLumraUIManager::startWindow(LumraUI::ILumraUIPlugin* page, const std::string& mainWnd,
                                       const std::string& subKeys) {
    const std::string suffix = hiddenModeSuffix(subKeys, m_commandLine);
    // The suffix gives a hidden mode an instance of its own: "Main" with "-tray-hide" locks
    // "Main-tray-hide_WINDOW_OPEN", while a normal start locks "Main_WINDOW_OPEN", so neither
    // blocks the other.
    const std::string instanceKey = mainWnd + suffix + "_WINDOW";
    const std::string lockName = instanceKey + "_OPEN";
    // The pid block and the lock around it: only this user's processes can have made them.
    // Held before deciding who is first, so that a second process reads the pid only once the
    // first has published its own (the block keeps an earlier run's pid until then).
    m_instance = std::make_unique<WindowInstance>();
    const ErrorCode instanceRc = m_instance->open(m_installDir, mainWnd + suffix);
    // lock() is tried only if open() succeeded. If open() was fine and the lock was not obtained,
    // the message reports ERR_TIMEOUT.
    if (instanceRc != Aldrix::ALDRIX_OK || !m_instance->lock(kInstanceWait)) {
        ZQ_LOG_ERROR << "窗口单实例文件[" << m_instance->path() << "]不可用，错误码[0x" << std::hex
                     << (instanceRc != Aldrix::ALDRIX_OK ? instanceRc : Aldrix::ERR_TIMEOUT)
                     << "]，不显示UI";
        m_instance.reset();
        return kErrNoUI;
    }

    ErrorCode lockRc = Aldrix::ALDRIX_OK;
    auto lock = std::make_unique<Aldrix::NameMutex<1>>(lockName.c_str(), &lockRc);
    const bool first = lock->usable() && lock->try_lock();
    if (first) {
        // Ownership moves out of this function, as the mutex has to stay held after it returns.
        // releaseInstanceLocks() gives it up.
        uimanager::holdInstanceLock(std::move(lock));
    } else {
        ZQ_LOG_TRACE << "检测到窗口key已经存在，将尝试前置窗口，key:" << lockName;
    }

    if (!first) {
        // m_instance is still locked at this point; handOver() unlocks it on each of its paths.
        handOver();
        return Aldrix::ALDRIX_OK;
    }

    qApp->setWindowIcon(QIcon(QString::fromUtf8(CLumraCore::instance()->getLogoPath())));
    loadResourceConfig();
    bool customResource = false;
    auto res = m_currentAttributes.find("Res");
    QString resFile;
    if (res != m_currentAttributes.end() && !res->second.empty()) {
        // The two parts are joined as they are, so the separator must come from one of them. If no
        // such file exists, the built-in resources stay in use.
        resFile = m_resourceDir + QString::fromStdString(res->second);
        customResource = QFileInfo(resFile).isFile();
    }
    // Must run before the window is constructed, so that its pictures and style sheets are looked
    // up in the custom file. The built-in set goes first, leaving only one set registered under
    // the same paths.
    auto replaceResources = [&] {
        if (customResource) {
            unregisterBuiltInResources();
            QResource::registerResource(resFile);
        }
    };

    QWidget* window = nullptr;
    if (equalsCaseFree(mainWnd, kMainWindowId)) {
        replaceResources();
        // The line is lowered first, so "-mode:contextMenu" matches and the window opens on the
        // scan page instead of the overview.
        const std::string initial =
            lower(m_commandLine).find("contextmenu") != std::string::npos ? "病毒查杀" : "概览";
        auto* main = new CAgentMainWindow(initial);
        // A constructor cannot return a failure, so the window reports it through this property.
        // On failure `window` stays null and the branch below ends the process.
        if (main->property("init_success").toBool()) {
            window = main;
        } else {
            main->deleteLater();
        }
    } else if (equalsCaseFree(mainWnd, kAboutDialogId)) {
        replaceResources();
        window = new CAgentAboutDialog(nullptr, m_installOverride);
    } else if (page != nullptr) {
        const unsigned char oem = customResource ? 1 : 0;
        // Both values are put before the widget is requested, so the page can use them while
        // building it. The size of MainWnd includes the terminating zero.
        page->putBundleValue("use_oem_resource", Aldrix::VT_BOOL, &oem, 1, true);
        page->putBundleValue("MainWnd", Aldrix::VT_STRING, mainWnd.c_str(), mainWnd.size() + 1,
                             true);
        window = page->getPageWidget(nullptr, nullptr);
    }

    if (window != nullptr) {
        m_window = window;
        // A hidden window is still built and its pid still published, so a later start finds this
        // process.
        if (m_commandLine.find("-hide") == std::string::npos) {
            window->show();
        }
        if (m_instance->existed() && m_instance->readPid() != 0) {
            ZQ_LOG_TRACE << "保存pid的内存已存在，直接使用，key:" << lockName;
        }
        // Written once the window exists and before unlock(), so a process waiting on the lock
        // reads the pid of one that has a window.
        m_instance->writePid(static_cast<int64_t>(::getpid()));
    } else {
        // Nothing shows: a process that kept the window's lock without a window would turn
        // every later start into a hand-over to nobody; nor may an earlier process's pid stay.
        m_instance->writePid(0);
        uimanager::releaseInstanceLocks();
        // Queued because quit() has no effect before the event loop runs; this way it is carried
        // out once the loop starts.
        QMetaObject::invokeMethod(qApp, "quit", Qt::QueuedConnection);
    }
    m_instance->unlock();
    return Aldrix::ALDRIX_OK;
}

// Called with m_instance locked. Brings the other process to the front and, for a context-menu
// start, sends it the path over RPC. Both paths unlock and queue the quit, and a failed connection
// is only logged.
void CLumraUIManager::handOver() {
    // Nothing published yet (the first process showed nothing): nobody to bring to the front.
    const int64_t pid = m_instance->readPid();
    if (pid == 0) {
        m_instance->unlock();
        QMetaObject::invokeMethod(qApp, "quit", Qt::QueuedConnection);
        return;
    }
    ZQ_LOG_TRACE << "将要前置窗口的进程的pid:" << pid;
    activateApplicationByPid(static_cast<pid_t>(pid));

    const size_t at = m_commandLine.find("-path:");
    if (m_commandLine.find("-mode:contextMenu") != std::string::npos && at != std::string::npos) {
        ZQ_LOG_TRACE << "当前是通过鼠标右键提起进程，且Agent的mainUI进程已经存在";
        CLumraCore* core = CLumraCore::instance();
        // The client is kept in a member, so the pointer given to the RPC manager stays valid
        // after this function returns. Growing the vector moves the unique_ptr, not the client.
        m_clients.push_back(std::make_unique<CRpcClient>());
        CRpcClient* client = m_clients.back().get();
        Aldrix::rpc::ISafeRpcManager* rpc = core->getRpcManager();
        const ErrorCode rc =
            rpc != nullptr ? rpc->ConnectToRpcServer("lumra", client, 3) : Aldrix::ERR_NO_INTERFACE;
        if (rc != Aldrix::ALDRIX_OK) {
            ZQ_LOG_ERROR << "连接rpcServer[lumra]失败，错误码[0x" << std::hex << rc << "]";
        } else {
            // "-path:" has six characters, and everything after it is taken, so spaces survive:
            // "-mode:contextMenu -path:/tmp/a b" sends "/tmp/a b". For the same reason -path: has
            // to be the last option on the line.
            const std::string path = m_commandLine.substr(at + 6);
            // Can be null even after a successful connect if OnConnect() has stored no session;
            // nothing is sent then. Otherwise the reference from session() is released after the
            // write.
            if (Aldrix::rpc::ISafeRpcSessionHandler* session = client->session()) {
                session->AsyncWrite(1, path.c_str(), path.size() + 1);
                session->release();
            }
            // The pause stands between the asynchronous write and the quit queued below, so the
            // process does not end straight after the send. The instance lock stays held
            // meanwhile.
            Aldrix::time::ITime* time =
                m_timeOverride != nullptr ? m_timeOverride : core->getTime();
            if (time != nullptr) {
                time->sleepForMilliseconds(core->getUser(), kHandOverPauseMs);
            }
        }
    }
    m_instance->unlock();
    QMetaObject::invokeMethod(qApp, "quit", Qt::QueuedConnection);
}

}  // namespace lumra
