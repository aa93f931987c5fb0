// The about window of the desktop user interface: agent and virus-database versions, the
// enterprise, terminal name, address and enabled modules, refreshed every 3 seconds; an
// immediate heartbeat asked of the gateway 3 seconds after it opens; and the product agreement
// and data-protection links of the management console, opened as the console user.
#pragma once

#include <QPointer>
#include <string>
#include <vector>

#include "packages/rpc/ISafeRpc.h"
#include "widgets/LumraWidgets.h"

class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace lumra {

class CWarnDialogTitleBar;
class MyLabelWithPixmap;

class CAgentAboutDialog : public CLumraQDialogBase,
                          public CSynkWindowBase,
                          public Aldrix::rpc::ISafeRpcClientCallback {
    Q_OBJECT

public:
    // `installDirectory` (with its trailing "/") is where the gateway library is looked for;
    // empty: the directory of the running executable.
    explicit CAgentAboutDialog(QWidget* parent = nullptr,
                               const std::string& installDirectory = std::string());
    ~CAgentAboutDialog() override;

    // The console's address from the gateway; empty while unknown.
    const std::string& consoleAddress() const { return m_consoleHost; }
    // The module texts last shown.
    const std::vector<std::string>& moduleNames() const { return m_moduleNames; }
    QTimer* reloadTimer() const { return m_reloadTimer; }

    // Sets a value label to `utf8Text` elided at the right to 300 pixels, the whole text as
    // its tool tip.
    static void setElidedLabelText(QLabel* label, const char* utf8Text);

    // ISafeRpcClientCallback: the session is kept; nothing connects the dialog to a server.
    void OnConnect(Aldrix::rpc::ISafeRpcSessionHandler* session) override;
    void OnReceiveData(unsigned, const void*, unsigned long) override {}
    void OnClose(Aldrix::ErrorCode) override {}

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private slots:
    void _init();
    void _reloadInfo();
    void _initConsoleHost();
    void _notifyGatewayHeartBeat();

private:
    void setupUi();
    void _showModules(const std::vector<std::string>& modules);
    // Opens the console's address followed by `suffix`; nothing while it is unknown.
    void _openConsoleLink(const char* suffix);
    std::string _processDirectory() const;

    Aldrix::rpc::ISafeRpcSessionHandler* m_session = nullptr;
    std::vector<std::string> m_moduleNames;
    bool m_virusDbRowShown = true;
    std::string m_consoleHost;
    std::string m_installDirectory;
    QTimer* m_reloadTimer = nullptr;

    QVBoxLayout* m_outer = nullptr;
    QWidget* m_content = nullptr;
    CWarnDialogTitleBar* m_titleBar = nullptr;
    QLabel* m_logo = nullptr;
    QLabel* m_appName = nullptr;
    QLabel* m_valVersion = nullptr;
    QLabel* m_keyAVVersion = nullptr;
    QLabel* m_valAVVersion = nullptr;
    QScrollArea* m_scrollArea = nullptr;
    QWidget* m_scrollContents = nullptr;
    QWidget* m_widget4 = nullptr;
    QLabel* m_label14 = nullptr;
    MyLabelWithPixmap* m_valAuthObj = nullptr;
    QLabel* m_valTerminalName = nullptr;
    QLabel* m_valPubIP = nullptr;
    QWidget* m_activeModules = nullptr;
    QVBoxLayout* m_modulesLayout = nullptr;
    QPushButton* m_protocolBtn = nullptr;
    QPushButton* m_dataProtectBtn = nullptr;
};

}  // namespace lumra
