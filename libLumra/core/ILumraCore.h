// The user interface's in-process core: the framework interfaces every window, dialog and
// service object of the package uses, the product facts they show, and the dialog request
// of any thread. Never handed to another deliverable (no counting, no identifier).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "AldrixDefs.h"
#include "IAldrix.h"
#include "ILumraUI.h"

class QLabel;

namespace Aldrix {
class ISignVerify;
class ISettingStrorage;
namespace encoding {
class IConverter;
namespace json {
class ISafeJsonFastWriter;
class ISafeJsonReader;
class ISafeJsonValueFactory;
}  // namespace json
}  // namespace encoding
namespace os {
class IOS;
class IProcessThreadUtils;
}  // namespace os
namespace rpc {
class ISafeRpcManager;
class IBroadcastManager;
}  // namespace rpc
namespace strings {
class IStrings;
}
namespace time {
class ITime;
}
}  // namespace Aldrix

namespace scanauxiliary {
class IAuxThreatLog;
class ITrustedZone;
}  // namespace scanauxiliary

namespace lumra {

// The run mode the package gives the core: the only one in which dialogs are shown.
inline constexpr uint32_t kRunModeUI = 2;

// Switch identifiers of getSwitchState.
inline constexpr int32_t kSwitchVirusScan = 1;
inline constexpr int32_t kSwitchRealTimeProtection = 2;

// Operations marked "deferred" first run the deferred local initialisation (the settings
// section "lumra", the JSON objects, threat log and trusted zone) while it has not completed.
class ILumraCore {
public:
    // Deferred; 2.
    virtual int32_t ensureLocalInit() = 0;
    // Keeps `user` (a reference of its own), stores `mode` and creates the base interfaces and
    // the product name, enterprise name and logo. 0xE0010004 null user; the first failing
    // creation's code; otherwise the result of opening "agent.common.attr".
    virtual Aldrix::ErrorCode init(Aldrix::IAldrixUser* user, int32_t mode) = 0;
    // Refreshes versions, addresses and the virus-database version; `modules` gets the module
    // display lines. 0xE0010004 without a user.
    virtual Aldrix::ErrorCode loadProductInfo(std::vector<std::string>& modules) = 0;
    virtual Aldrix::IAldrixUser* getUser() = 0;
    // With one new reference for the caller; null when there is none.
    virtual Aldrix::ISignVerify* getSignVerify() = 0;
    virtual Aldrix::encoding::IConverter* getConverter() = 0;
    virtual Aldrix::strings::IStrings* getStrings() = 0;
    virtual Aldrix::ISettingStrorage* getSettingStorage() = 0;
    virtual Aldrix::encoding::json::ISafeJsonFastWriter* getJsonFastWriter() = 0;      // deferred
    virtual Aldrix::encoding::json::ISafeJsonReader* getJsonReader() = 0;              // deferred
    virtual Aldrix::encoding::json::ISafeJsonValueFactory* getJsonValueFactory() = 0;  // deferred
    virtual scanauxiliary::IAuxThreatLog* getThreatLog() = 0;                          // deferred
    virtual scanauxiliary::ITrustedZone* getTrustedZone() = 0;                         // deferred
    virtual Aldrix::time::ITime* getTime() = 0;
    virtual Aldrix::rpc::ISafeRpcManager* getRpcManager() = 0;          // deferred
    virtual Aldrix::rpc::IBroadcastManager* getBroadcastManager() = 0;  // deferred
    virtual const char* getProductName() = 0;
    // The custom logo's path, or ":/mainWindow/agentLogo.png" without one.
    virtual const char* getLogoPath() = 0;
    virtual const char* getProgramVersion() = 0;
    // Deferred: 1 on, 2 off; an unknown id is recorded with 0 and answers 0.
    virtual int32_t getSwitchState(int32_t id) = 0;
    virtual const char* getEngineOrder() = 0;                   // deferred
    virtual bool getEngineList(std::vector<int32_t>& out) = 0;  // deferred
    virtual uint32_t getThreatActionPolicy() = 0;               // deferred
    virtual const char* getFileExtensionList() = 0;             // deferred
    virtual uint64_t getReservedValue() = 0;                    // deferred; 0
    virtual const char* getEnterpriseName() = 0;
    // Empty while unknown.
    virtual const char* getVirusDbVersion() = 0;
    virtual const char* getComputerName() = 0;
    virtual const char* getPublicIp() = 0;
    // The installed modules' names (`namesOnly`) or display lines; "无" when none.
    virtual Aldrix::ErrorCode getModuleList(std::vector<std::string>& out, bool namesOnly) = 0;
    virtual uint32_t getRunMode() = 0;
    // Makes the hidden host window of dialog requests, on the user-interface thread once an
    // application exists; 0.
    virtual Aldrix::ErrorCode createHostWindow() = 0;
    virtual Aldrix::ErrorCode reserved1() = 0;  // 0xE0010001
    virtual Aldrix::ErrorCode reserved2() = 0;  // 0xE0010001
    virtual Aldrix::ErrorCode reserved3() = 0;  // 0xE0010001
    virtual Aldrix::ErrorCode reserved4() = 0;  // 0xE0010001
    // The dialog request of any thread; see ILumraWarnDialog::showWarnDialog.
    virtual Aldrix::ErrorCode showWarnDialog(SWarnDialogParam* param, int32_t* answer) = 0;
    // Loads the current logo into `label` at its current size; nothing without a custom logo.
    virtual void setLogoPixmap(QLabel* label) = 0;
    // Reads the logo's name from "agent.common.attr" again.
    virtual void reloadLogo() = 0;
    virtual Aldrix::os::IProcessThreadUtils* getProcessThreadUtils() = 0;

protected:
    ~ILumraCore() = default;
};

}  // namespace lumra
