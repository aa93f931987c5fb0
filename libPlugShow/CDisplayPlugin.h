// The display plug-in object: the process-wide plug-in that the host drives through
// Quorvex::IPlugin in the worker that runs the desktop user interface's event loop. It holds
// the interfaces of the plug-in base (every one but "strconv.IStrConv"), its own services
// (module, broadcast, settings, dialogs, the permission-prompt server, a one-thread pool),
// settles the product settings at init and starts the tray at start.
#pragma once

#include <mutex>
#include <string>

#include "CPluginImplBase.h"
#include "ILumraUI.h"
#include "IMisc.h"
#include "IModule.h"
#include "ISysGrant.h"
#include "packages/net/download/INetDownloader.h"
#include "packages/rpc/IBroadcast.h"
#include "packages/workpool/IThreadPool.h"

namespace PlugShow {

class CDisplayPlugin : public Quorvex::CPluginImplBase {
public:
    static CDisplayPlugin* instance();

    // What createPlugin does: 0xE0010004 for a null argument; else the users, the base's
    // interfaces, and the instance in *out.
    Aldrix::ErrorCode create(Aldrix::IAldrixUser* user, Quorvex::IPlugin** out);

    Aldrix::ErrorCode onInstructionArrived(Quorvex::instruction::IInstructionData* data) override;
    Aldrix::ErrorCode init() override;
    Aldrix::ErrorCode start() override;
    Aldrix::ErrorCode stop() override;

    // Only what the uninstall password check needs, for a process where createPlugin and init
    // never ran: the users, the settings store, the digest and the base's framework interfaces.
    Aldrix::ErrorCode limitInit(Aldrix::IAldrixUser* user);

    // Server instructions: notice tasks (10270) and the "global" strategy's silent mode;
    // anything else is declined with 0xE0010000.
    Aldrix::ErrorCode _onTasksRespond(Quorvex::instruction::IInstructionData* data);
    Aldrix::ErrorCode _onStrategiesRespond(Quorvex::instruction::IInstructionData* data);
    Aldrix::ErrorCode _onGlobalStrategyRespond(Quorvex::instruction::IInstructionData* data);

    // The product settings: silent mode, product name (and its bundle's name), versions.
    void loadConfig();
    std::string _getAgentVersion();

    // What the tray and the other parts of the plug-in use.
    Aldrix::IAldrixUser* frameworkUser() const { return m_pAldrixUser.get(); }
    Aldrix::encoding::IConverter* converter() const { return m_pConverter.get(); }
    Aldrix::os::IOS* os() const { return m_pOS.get(); }
    Aldrix::ISignVerify* signVerify() const { return m_pSignVerify.get(); }
    Aldrix::os::IProcessThreadUtils* processUtils() const { return m_pProcessUtils.get(); }
    lumra::ILumraUIExcutor* uiExecutor() const { return m_pUIExcutor.get(); }
    Quorvex::module::IModule* moduleService() const { return m_pModule.get(); }
    Aldrix::workpool::IThreadPool* threadPool() const { return m_pThreadPool.get(); }

private:
    CDisplayPlugin();
    Aldrix::ErrorCode _init();
    void _renameBundle(const std::string& oldName, const std::string& newName);
    // Hands the notice manager its services and queues the saved notices.
    void _initNotices();
    std::string _applicationsRoot();

    QUORVEX_PLUGIN_PTR(Quorvex::module, IModule) m_pModule;
    QUORVEX_PLUGIN_PTR(Aldrix::rpc, IBroadcastManager) m_pBroadcast;
    QUORVEX_PLUGIN_PTR(Aldrix, ISettingStrorage) m_pProductSettings;
    QUORVEX_PLUGIN_PTR(Aldrix::os, IProcessThreadUtils) m_pProcessUtils;
    QUORVEX_PLUGIN_PTR(lumra, ILumraWarnDialog) m_pWarnDialog;
    QUORVEX_PLUGIN_PTR(Aldrix::rpc, ISafeRpcManager) m_pRpcManager;
    QUORVEX_PLUGIN_PTR(Aldrix::net::download, INetDownloader) m_pDownloader;
    QUORVEX_PLUGIN_PTR(Aldrix::workpool, IThreadPool) m_pThreadPool;
    QUORVEX_PLUGIN_PTR(lumra, ILumraUIExcutor) m_pUIExcutor;
    QUORVEX_PLUGIN_PTR(SysGrant, ISysGrantUIServer) m_pSysGrantServer;
    QUORVEX_PLUGIN_PTR(Quorvex::misc, IQuorvexMisc) m_pQuorvexMisc;
    QUORVEX_PLUGIN_PTR(Aldrix::crypto, IDigest) m_pDigestOwn;
    QUORVEX_PLUGIN_PTR(Aldrix, ISettingStrorage) m_pExitSettings;

    bool m_poolStarted = false;
    // The host calls createPlugin, init, start and stop on one thread; a second host (a test,
    // the uninstaller) may not interleave with it.
    std::mutex m_lifeLock;
};

}  // namespace PlugShow
