// The user interface's core (ILumraCore): one per process, built on first use, never freed.
#pragma once

#include <QPointer>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/ILumraCore.h"

namespace Quorvex {
namespace module {
class IModuleDataArray;
}
}  // namespace Quorvex

namespace scanauxiliary {
class IAuxThreatLog;
class ITrustedZone;
}  // namespace scanauxiliary

namespace lumra {

struct CActionTrigger;
class CLumraHostWindow;

// The error a dialog request gets when no user interface runs in the process.
inline constexpr Aldrix::ErrorCode kErrNotInitialised = 0xE0010017;

class CLumraCore final : public ILumraCore {
public:
    static CLumraCore* instance();

    // Hands a request to the user-interface thread: (record, trigger or null).
    using Emitter = std::function<void(SWarnDialogParam*, CActionTrigger*)>;

    int32_t ensureLocalInit() override;
    Aldrix::ErrorCode init(Aldrix::IAldrixUser* user, int32_t mode) override;
    Aldrix::ErrorCode loadProductInfo(std::vector<std::string>& modules) override;
    Aldrix::IAldrixUser* getUser() override { return m_user; }
    Aldrix::ISignVerify* getSignVerify() override;
    Aldrix::encoding::IConverter* getConverter() override { return m_converter; }
    Aldrix::strings::IStrings* getStrings() override { return m_strings; }
    Aldrix::ISettingStrorage* getSettingStorage() override { return m_settings; }
    Aldrix::encoding::json::ISafeJsonFastWriter* getJsonFastWriter() override;
    Aldrix::encoding::json::ISafeJsonReader* getJsonReader() override;
    Aldrix::encoding::json::ISafeJsonValueFactory* getJsonValueFactory() override;
    scanauxiliary::IAuxThreatLog* getThreatLog() override;
    scanauxiliary::ITrustedZone* getTrustedZone() override;
    Aldrix::time::ITime* getTime() override { return m_time; }
    Aldrix::rpc::ISafeRpcManager* getRpcManager() override;
    Aldrix::rpc::IBroadcastManager* getBroadcastManager() override;
    const char* getProductName() override { return m_productName.c_str(); }
    const char* getLogoPath() override;
    const char* getProgramVersion() override { return m_programVersion.c_str(); }
    int32_t getSwitchState(int32_t id) override;
    const char* getEngineOrder() override;
    bool getEngineList(std::vector<int32_t>& out) override;
    uint32_t getThreatActionPolicy() override;
    const char* getFileExtensionList() override;
    uint64_t getReservedValue() override;
    const char* getEnterpriseName() override { return m_enterpriseName.c_str(); }
    const char* getVirusDbVersion() override { return m_virusDbVersion.c_str(); }
    const char* getComputerName() override { return m_computerName.c_str(); }
    const char* getPublicIp() override { return m_publicIp.c_str(); }
    Aldrix::ErrorCode getModuleList(std::vector<std::string>& out, bool namesOnly) override;
    uint32_t getRunMode() override { return m_runMode.load(); }
    Aldrix::ErrorCode createHostWindow() override;
    Aldrix::ErrorCode reserved1() override { return Aldrix::ERR_NOT_IMPL; }
    Aldrix::ErrorCode reserved2() override { return Aldrix::ERR_NOT_IMPL; }
    Aldrix::ErrorCode reserved3() override { return Aldrix::ERR_NOT_IMPL; }
    Aldrix::ErrorCode reserved4() override { return Aldrix::ERR_NOT_IMPL; }
    Aldrix::ErrorCode showWarnDialog(SWarnDialogParam* param, int32_t* answer) override;
    void setLogoPixmap(QLabel* label) override;
    void reloadLogo() override;
    Aldrix::os::IProcessThreadUtils* getProcessThreadUtils() override { return m_processUtils; }

    // The request of any thread: `emitter` carries a copy of `param` (and, for a request that
    // waits, its trigger) to the user-interface thread. 0xE0010004 null param or emitter;
    // 0xE0010017 no host window or another run mode; 0xE0010000 the loop ended first.
    Aldrix::ErrorCode _showDialog(SWarnDialogParam* param, const Emitter& emitter, int32_t* answer,
                                  const char* caller);
    // The program that opens links: the settings' choice, else the system's link opener.
    std::string getLinkOpener();
    // The directory the product's applications are installed in, ending with "/": the
    // settings' choice (section "lumra", key "ui.applications.root"), else "/Applications/".
    std::string getApplicationsRoot();
    // The host window, null until createHostWindow made it.
    CLumraHostWindow* hostWindow() const { return m_hostWindow.load(); }
    // One run of the deferred local initialisation; 0 once it completed.
    Aldrix::ErrorCode _localInit();
    // Fills `out` from `table`: the installed modules' names, or the display lines; "无" when
    // nothing qualifies.
    void _listModules(Quorvex::module::IModuleDataArray* table, bool namesOnly,
                      std::vector<std::string>& out);

private:
    CLumraCore() = default;

    Aldrix::ErrorCode _createBaseInterfaces();
    void _makeHostWindowHere();
    void _readVirusDbVersion();
    // Creates `id` through the kept user; null and `*code` set when it cannot.
    void* _create(const char* id, Aldrix::ErrorCode* code);

    // Guards the settings object and the facts read through it: the package may initialise
    // the core on one thread while the user-interface thread reloads the logo.
    std::recursive_mutex m_lock;

    bool m_initialised = false;
    bool m_localLoaded = false;
    Aldrix::IAldrixUser* m_user = nullptr;
    Aldrix::ISignVerify* m_signVerify = nullptr;
    Aldrix::encoding::IConverter* m_converter = nullptr;
    Aldrix::ISettingStrorage* m_settings = nullptr;
    Aldrix::os::IOS* m_os = nullptr;
    Aldrix::encoding::json::ISafeJsonValueFactory* m_jsonFactory = nullptr;
    Aldrix::encoding::json::ISafeJsonFastWriter* m_jsonWriter = nullptr;
    Aldrix::encoding::json::ISafeJsonReader* m_jsonReader = nullptr;
    scanauxiliary::IAuxThreatLog* m_threatLog = nullptr;
    scanauxiliary::ITrustedZone* m_trustedZone = nullptr;
    Aldrix::time::ITime* m_time = nullptr;
    Aldrix::strings::IStrings* m_strings = nullptr;
    Aldrix::rpc::ISafeRpcManager* m_rpc = nullptr;
    Aldrix::rpc::IBroadcastManager* m_broadcast = nullptr;
    std::string m_engineOrder;
    std::vector<int32_t> m_engineList;
    uint32_t m_threatActionPolicy = 3;
    std::map<int32_t, int32_t> m_switchStates;
    std::string m_fileExtensions;
    std::string m_productName = "-";
    std::string m_logoPath;
    std::string m_programVersion = "-";
    std::string m_enterpriseName = "-";
    std::string m_publicIp = "-";
    std::string m_virusDbVersion = "-";
    std::string m_computerName = "-";
    Aldrix::os::IProcessThreadUtils* m_processUtils = nullptr;
    std::atomic<uint32_t> m_runMode{kRunModeUI};
    std::atomic<CLumraHostWindow*> m_hostWindow{nullptr};
};

}  // namespace lumra
