// The user-interface manager: reads the interface configuration "lumra/libLumra.xml" and the
// resource list "resource\Resource.xml", picks the window entry a command line names, keeps
// one process per window across processes, and builds the window or hands over to the process
// that already shows it. It also keeps what the windows read: the command line, the resource
// directory, the window entries, the current entry's items and the menu list.
// User-interface thread only, but for the locks the executor gives back.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IAldrix.h"
#include "packages/rpc/ISafeRpc.h"

class QWidget;

namespace Aldrix {
namespace time {
class ITime;
}
namespace encoding::xml {
class ISafeRapidXmlDOMNode;
}
}  // namespace Aldrix

namespace LumraUI {
class ILumraUIPlugin;
}

namespace lumra {

class WindowInstance;

using UIAttributes = std::map<std::string, std::string>;

// An item of a window entry, or a menu entry (no child entries).
struct UIItem {
    UIAttributes attributes;
    std::vector<UIAttributes> children;
};

struct UIWindowEntry {
    UIAttributes attributes;
    std::vector<UIItem> items;
};

// The window identifiers the manager builds itself.
inline constexpr char kMainWindowId[] = "{BD4595D5-8C6F-4950-8850-1495101B67F6}";
inline constexpr char kAboutDialogId[] = "{C1BFEC6E-D5BB-4B4D-93ED-62DB022CE044}";
// The answer of start for everything that keeps the interface from showing.
inline constexpr Aldrix::ErrorCode kErrNoUI = 0xE001001D;
// The pause of a handing-over process before it ends, so its message leaves first.
inline constexpr uint32_t kHandOverPauseMs = 3000;

class CLumraUIManager {
public:
    static CLumraUIManager* instance();

    // Opens what `line` asks for; 0xE001001D when configuration, install directory or module
    // section are missing, the option is unknown, or the window's single-instance block is
    // another user's (or cannot be had).
    Aldrix::ErrorCode start(const std::string& line);
    // Reads "agent.module.attr": the channel program version and, with `collect`, the keys of
    // installed modules into the installed list.
    bool loadModuleStates(bool collect);
    std::string getChannelProgramVersion();

    // "%basedir%" expanded: the install directory with its trailing "/". False, with `code`,
    // when it cannot be expanded.
    bool expandInstallDirectory(std::string* out, Aldrix::ErrorCode* code);

    const std::string& commandLine() const { return m_commandLine; }
    const std::string& installDirectory() const { return m_installDir; }
    const QString& resourceDirectory() const { return m_resourceDir; }
    const std::map<std::string, UIWindowEntry>& windowEntries() const { return m_entries; }
    const std::vector<UIItem>& currentItems() const { return m_currentItems; }
    const UIAttributes& currentAttributes() const { return m_currentAttributes; }
    const std::vector<UIAttributes>& menuList() const { return m_menuList; }
    const std::vector<std::string>& installedList() const { return m_installed; }
    // The window this process built, null when none.
    QWidget* builtWindow() const { return m_window; }

    // Seams: the install directory used in place of "%basedir%" (empty: the variable), and
    // the clock of the hand-over pause (null: the core's).
    void setInstallDirectoryOverride(const std::string& dir) { m_installOverride = dir; }
    void setTime(Aldrix::time::ITime* time) { m_timeOverride = time; }

    // The hidden-mode suffix of a "SubKey" list for `line`.
    static std::string hiddenModeSuffix(const std::string& subKeys, const std::string& line);

    // Reads the configuration and the installed modules; 0 or the failure's code.
    Aldrix::ErrorCode loadConfig();
    // Parses the window entries below the "Plugin" element.
    void parseWindowEntries(Aldrix::encoding::xml::ISafeRapidXmlDOMNode* plugin);
    void loadResourceConfig();
    // Whether "DependModule" `depends` lets an element through.
    bool dependsMet(const std::string& depends) const;

    // Only the process's instance is used by the package; tests make their own.
    CLumraUIManager();
    ~CLumraUIManager();
    CLumraUIManager(const CLumraUIManager&) = delete;
    CLumraUIManager& operator=(const CLumraUIManager&) = delete;

    class CRpcClient final : public Aldrix::rpc::ISafeRpcClientCallback {
    public:
        ~CRpcClient();
        void OnConnect(Aldrix::rpc::ISafeRpcSessionHandler* session) override;
        void OnReceiveData(unsigned, const void*, unsigned long) override {}
        void OnClose(Aldrix::ErrorCode) override {}
        // The session OnConnect kept, with a reference for the caller; null when none.
        Aldrix::rpc::ISafeRpcSessionHandler* session();

    private:
        std::mutex m_lock;
        Aldrix::rpc::ISafeRpcSessionHandler* m_session = nullptr;
    };

private:
    // 0, or kErrNoUI when the window's single-instance block cannot be had.
    Aldrix::ErrorCode startWindow(LumraUI::ILumraUIPlugin* page, const std::string& mainWnd,
                                  const std::string& subKeys);
    Aldrix::ErrorCode startPage(const std::string& option);
    void handOver();
    std::vector<UIAttributes> childEntries(Aldrix::encoding::xml::ISafeRapidXmlDOMNode* element,
                                           bool logMissing);
    std::vector<UIAttributes> menuEntries(Aldrix::encoding::xml::ISafeRapidXmlDOMNode* entry);

    std::string m_commandLine;
    std::string m_installDir;
    QString m_resourceDir;
    std::map<std::string, UIWindowEntry> m_entries;
    std::vector<UIAttributes> m_menuList;
    UIAttributes m_currentAttributes;
    std::vector<UIItem> m_currentItems;
    std::vector<std::string> m_installed;
    std::string m_channelProgramVersion;
    // The window's pid block, kept for the process's life by the process that shows it.
    std::unique_ptr<WindowInstance> m_instance;
    QPointer<QWidget> m_window;
    std::string m_installOverride;
    Aldrix::time::ITime* m_timeOverride = nullptr;
    // Hand-over clients live until the process ends: a session may still call them back.
    std::vector<std::unique_ptr<CRpcClient>> m_clients;
};

}  // namespace lumra
