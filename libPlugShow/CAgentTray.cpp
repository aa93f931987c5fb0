#include "CAgentTray.h"

#include <cstring>
#include "AgentTray.h"
#include "CAgentTray_mac.h"
#include "CDisplayPlugin.h"
#include "CTrayConfigLoader.h"
#include "PlugShowLog.h"

namespace PlugShow {

using Aldrix::ErrorCode;

namespace {

constexpr char kGuardSection[] = "PlugShow";
constexpr char kGuardKey[] = "guard.mode";

}  // namespace

CAgentTray* CAgentTray::instance() {
    static CAgentTray* s_instance = new CAgentTray();
    return s_instance;
}

std::string trayTip() {
    std::string tip = AgentTray::productName;
    if (!AgentTray::productVersion.empty()) {
        tip += "\r\n版本号：" + AgentTray::productVersion;
    }
    if (AgentTray::isHipsInstalled && !AgentTray::avVersion.empty()) {
        tip += "\r\n病毒库：" + AgentTray::avVersion;
    }
    return tip;
}

bool CAgentTray::Start() {
    CDisplayPlugin* plugin = CDisplayPlugin::instance();
    Aldrix::IAldrixUser* user = plugin->frameworkUser();
    QUORVEX_PLUGIN_PTR(Aldrix, ISettingStrorage) settings;
    ErrorCode rc = Quorvex::createInto(user, "aldrix.ISettingStrorage", settings);
    if (rc != 0) {
        PS_LOG_ERROR << "未获取到接口[aldrix.ISettingStrorage]托盘无法启动!错误码[0x" << std::hex
                     << Aldrix::ERR_NO_INTERFACE << "]";
        return false;
    }
    rc = settings->openStrorage(kGuardSection);
    if (rc != 0) {
        PS_LOG_ERROR << "初始化ISettingStrorage openStrorage PlugShow失败！错误码[0x" << std::hex
                     << rc << "]";
        return false;
    }
    m_settings = std::move(settings);
    if (!_notifyGuard(1)) {
        PS_LOG_ERROR << "写display的setting storage失败";
    }
    m_resourcePath = CTrayConfigLoader::getResourcePath(user, plugin->converter(), plugin->os());
    m_configPath = CTrayConfigLoader::getConfigPath(plugin->os());
    std::vector<SAgentTrayMouseActions> mouseActions;
    std::vector<SAgentTrayHotKeyActions> hotKeys;
    CTrayConfigLoader::loadTrayConfig(user, plugin->converter(), m_configPath.c_str(),
                                      m_resourcePath.c_str(), mouseActions, hotKeys, m_menuItems);
    if (!AgentTray::silentStatus.load()) {
        AddNotificationIcon();
    }
    _startCheckUninstallThread();
    return true;
}

bool CAgentTray::_notifyGuard(int mode) {
    const int32_t value = mode;
    const ErrorCode rc = m_settings ? m_settings->putBundleValue(kGuardKey, Aldrix::VT_INT32,
                                                                 &value, sizeof(value), true)
                                    : Aldrix::ERR_NO_INTERFACE;
    if (rc != 0) {
        PS_LOG_ERROR << "通知Guad进程[" << std::dec << mode << "]失败，错误码：0x" << std::hex
                     << rc;
        return false;
    }
    return true;
}

bool CAgentTray::AddNotificationIcon() {
    PS_LOG_TRACE << "创建托盘图标";
    CAgentTray_mac* tray = CAgentTray_mac::instance();
    tray->init(&CAgentTray::TrayWinProc);
    tray->createTray(m_menuItems.data(), m_menuItems.size());
    tray->setTrayIcon((m_resourcePath + AgentTray::agentIconFileName).c_str());
    tray->setTrayTips(trayTip().c_str());
    m_iconShown.store(true);
    return true;
}

bool CAgentTray::DeleteNotificationIcon() {
    PS_LOG_TRACE << "删除托盘图标";
    CAgentTray_mac::instance()->deleteTray();
    m_iconShown.store(false);
    return true;
}

bool CAgentTray::OnSilentModeChange() {
    const bool silent = AgentTray::silentStatus.load();
    if (silent && m_iconShown.load()) {
        return DeleteNotificationIcon();
    }
    if (!silent && !m_iconShown.load()) {
        return AddNotificationIcon();
    }
    return true;
}

void CAgentTray::TrayWinProc(unsigned long id) {
    PS_LOG_DEBUG << "触发了ID为[" << id << "]托盘菜单!";
    CAgentTray* self = instance();
    if (id >= self->m_menuItems.size()) {
        PS_LOG_ERROR << "托盘菜单ID[" << id << "]不在菜单项范围内，忽略";
        return;
    }
    const SAgentTrayMenuItem& item = self->m_menuItems[id];
    if (item.type == TrayMenuExit) {
        if (!self->_checkExit()) {
            return;
        }
        self->BroadQuitRpcMessage();
        CDisplayPlugin* plugin = CDisplayPlugin::instance();
        if (plugin->uiExecutor() != nullptr) {
            plugin->uiExecutor()->quitUI(plugin->frameworkUser(), true);
        }
        return;
    }
    if (item.type == TrayMenuOpen) {
        self->_openEntry(item);
    }
}

void CAgentTray::_openEntry(const SAgentTrayMenuItem& item) {
    CDisplayPlugin* plugin = CDisplayPlugin::instance();
    char directory[1024] = {};
    size_t size = sizeof(directory) - 1;
    if (plugin->os() == nullptr || plugin->os()->getCurProcessDirectoryA(directory, &size) != 0) {
        directory[0] = '\0';
    }
    const std::string action(item.action, strnlen(item.action, sizeof(item.action)));
    const std::string param(item.param, strnlen(item.param, sizeof(item.param)));
    const std::string path = std::string(directory) + action;
    if (item.agentProcess != 1) {
        PS_LOG_ERROR << "未知的托盘菜单执行项签名验证类型，无法启动:[" << path << " " << param
                     << "]";
        return;
    }
    bool mine = false;
    if (plugin->signVerify() == nullptr ||
        plugin->signVerify()->smartIsMyCompanyFileA(path.c_str(), mine) != 0 || !mine) {
        PS_LOG_ERROR << "校验托盘菜单执行项的Agent签名失败，无法启动:[" << path << " " << param
                     << "]";
        return;
    }
    const ErrorCode rc = plugin->processUtils() != nullptr
                             ? plugin->processUtils()->launchProcess(path.c_str(), param.c_str(),
                                                                     nullptr, nullptr, false, 0)
                             : Aldrix::ERR_NO_INTERFACE;
    PS_LOG_TRACE << "托盘菜单执行:[" << path << " " << param << "]ret=" << std::hex << rc;
}

}  // namespace PlugShow
