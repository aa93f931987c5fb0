// The main window: title bar with product and enterprise names and a menu button, a left
// panel with one button per module page (pages come from outside page libraries), the module
// area, a bottom panel whose buttons open further interface processes, and the local RPC
// server "lumra", through which a second interface process hands over a scan path.
#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <map>
#include <string>

#include "AldrixObject.h"
#include "ILumraUIPlugin.h"
#include "packages/rpc/ISafeRpc.h"
#include "widgets/LumraWidgets.h"

class QFrame;
class QLabel;
class QPushButton;
class QSignalMapper;

namespace lumra {

class CAgentMainUIMenu;
class QPushButtonPanel;

// The window's event sink for its pages.
class EventListener : public Aldrix::CObjectBaseImpl<EventListener, LumraUI::IEventListener> {
public:
    explicit EventListener(QWidget* window) : m_window(window) {}

    Aldrix::ErrorCode clearBundle() override { return Aldrix::ERR_NOT_IMPL; }
    Aldrix::ErrorCode cloneBundle(Aldrix::IDataBundleBase*, bool) override {
        return Aldrix::ERR_NOT_IMPL;
    }
    Aldrix::ErrorCode hasBundleValue(const char*, bool&) override { return Aldrix::ERR_NOT_IMPL; }
    Aldrix::ErrorCode eraseBundleValue(const char*) override { return Aldrix::ERR_NOT_IMPL; }
    Aldrix::ErrorCode getBundleValueType(const char*, Aldrix::VALUETYPE&) override {
        return Aldrix::ERR_NOT_IMPL;
    }
    Aldrix::ErrorCode putBundleValue(const char* key, Aldrix::VALUETYPE type, const void* data,
                                     size_t length, bool overwrite) override;
    Aldrix::ErrorCode getBundleValue(const char*, Aldrix::VALUETYPE, unsigned char*,
                                     size_t*) override {
        return Aldrix::ERR_NOT_IMPL;
    }
    Aldrix::ErrorCode getBundleValueCount(size_t&) override { return Aldrix::ERR_NOT_IMPL; }
    Aldrix::ErrorCode getBundleKeyList(Aldrix::IBundleKeyList**) override {
        return Aldrix::ERR_NOT_IMPL;
    }
    Aldrix::ErrorCode queryInterface(const char* name, void** out) override;

private:
    QPointer<QWidget> m_window;
};

class CAgentMainWindow : public CLumraQDialogBase,
                         public CSynkWindowBase,
                         public Aldrix::rpc::ISafeRpcServerCallback {
    Q_OBJECT
public:
    explicit CAgentMainWindow(const std::string& windowKey, QWidget* parent = nullptr);
    ~CAgentMainWindow() override;

    // The page table: page buttons of the left panel and their pages, by button address.
    const std::map<QPushButtonPanel*, LumraUI::ILumraUIPlugin*>& pageTable() const {
        return m_pages;
    }
    LumraUI::ILumraUIPlugin* initialPage() const { return m_initialPage; }
    LumraUI::IEventListener* eventListener() const { return m_listener; }
    CAgentMainUIMenu* mainMenu() const { return m_menu; }
    // Whether this window opened the server "lumra".
    bool servesLumra() const { return m_serving; }

    // ISafeRpcServerCallback (messaging threads: log only, no widget).
    void OnAccept(Aldrix::rpc::ISafeRpcSessionHandler* session) override;
    void OnReceiveData(Aldrix::rpc::ISafeRpcSessionHandler* session, unsigned messageType,
                       const void* data, unsigned long length) override;
    void OnCloseSession(Aldrix::rpc::ISafeRpcSessionHandler* session,
                        Aldrix::ErrorCode error) override;

signals:
    void signalLeftBtnClicked(QObject* widgetPluginUI);
    void signalMessageBox(QString mainTip, QString implTip);

public slots:
    void slotShowVirusScanPanel() {}
    void slotHideVirusScanPanel() {}
    void slotOnCloseClicked();
    void slotOnMinimizeClicked();
    void slotOnMainMenuClicked();
    void leftBtnClicked(QObject* widgetPluginUI);
    void BottomBtnClicked(const QString& paramKey);
    void slotMessageBox(QString mainTip, QString implTip);

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildForm();
    void buildLeftPanel();
    void buildBottomPanel();
    static void handleScanPath(const std::string& path);

    bool m_dragging = false;
    QPoint m_pressPosition;
    QPoint m_windowPosition;
    std::map<QPushButtonPanel*, LumraUI::ILumraUIPlugin*> m_pages;
    LumraUI::ILumraUIPlugin* m_initialPage = nullptr;
    QSignalMapper* m_pageMapper = nullptr;
    QSignalMapper* m_commandMapper = nullptr;
    CAgentMainUIMenu* m_menu = nullptr;
    QPushButton* m_menuButton = nullptr;
    std::string m_windowKey;
    LumraUI::IEventListener* m_listener = nullptr;
    bool m_messageBoxOpen = false;
    bool m_serving = false;

    QWidget* m_mainWnd = nullptr;
    QFrame* m_mainFrame = nullptr;
    QWidget* m_topTitleBar = nullptr;
    QLabel* m_topLogo = nullptr;
    QLabel* m_topDesc = nullptr;
    QWidget* m_leftPanel = nullptr;
    QWidget* m_moduleUIWidget = nullptr;
    QWidget* m_bottomPanel = nullptr;
};

}  // namespace lumra
