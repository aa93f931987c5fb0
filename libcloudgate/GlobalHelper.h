// The gateway's shared helper: the gateway's user and the framework services every gateway
// class uses, the gateway's values in the settings section "agent.common.attr", sending with
// retries, gzip of request bodies, the common request headers, and GUID texts.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "IAldrix.h"
#include "ISafeJson.h"
#include "ISettingStrorage.h"
#include "NetData.h"
#include "packages/compress/IZlibCompress.h"
#include "packages/encoding/IConverter.h"
#include "packages/him/system/IHimSystem.h"
#include "packages/him/user/IHimUser.h"
#include "packages/net/INetAdapter.h"
#include "packages/net/http/INetUploader.h"
#include "packages/os/IComputerSystem.h"
#include "packages/os/IOS.h"
#include "packages/rpc/ISafeRpc.h"
#include "packages/strings/IStrings.h"

namespace gateway {

class CCurlEngine;

// The settings section the gateway keeps its values in, and its keys.
inline constexpr char kGatewaySettingsSection[] = "agent.common.attr";
inline constexpr char kKeyClientUuid[] = "agent.client.uuid";
inline constexpr char kKeyClientName[] = "agent.client.name";
inline constexpr char kKeyClientUmid[] = "agent.client.umid";
inline constexpr char kKeyProductName[] = "agent.product.name";
inline constexpr char kKeyPublicIp[] = "agent.public.ip";
inline constexpr char kKeyComputerName[] = "agent.computer.name";
inline constexpr char kKeyProgramVersion[] = "agent.program.version";
inline constexpr char kKeyReportGidOnInstallDone[] = "report_gid_on_install_done";
inline constexpr char kKeyLastTaskInfo[] = "last_task_info";
inline constexpr char kKeyLastStrategyInfo[] = "last_strategy_info";

class GlobalHelper : public Aldrix::IAldrixUnknown {
public:
    // The one object, made on first use, never destroyed.
    static GlobalHelper* instance();

    // IAldrixUnknown: a singleton (20000), answering only "IAldrixUnknown" and
    // "aldrix.IAldrixUnknown".
    uint32_t addRef() override { return 20000; }
    uint32_t release() override { return 20000; }
    Aldrix::ErrorCode queryInterface(const char* name, void** out) override;

    // Runs once (concurrent first calls wait for the one that runs): keeps the user, makes
    // the framework services, the server API table and the shared direct engine, and reads
    // the client uuid and umid. 0xE0010004 null user; 0xE0010002 a required service missing;
    // the API table's code.
    Aldrix::ErrorCode init(Aldrix::IAldrixUser* user);
    bool initialised() const { return m_initialised.load(); }

    // Values of "agent.common.attr": text (VALUETYPE 12) and signed 64-bit (7). Reads give
    // the default for a missing key, another type or any failure.
    std::string getAttrToLocalConf(const char* key, const char* defaultValue);
    long long getAttrToLocalConf(const char* key, long long defaultValue);
    // Writes replace the value in one put (a failed put keeps the old value).
    bool putAttrToLocalConf(const char* key, const std::string& value);
    bool putAttrToLocalConf(const char* key, long long value);

    // Sends through the shared direct engine up to `tries` times, sleeping n x 500 ms after
    // failed attempt n; 0 with 0 tries (nothing sent), else the last attempt's code.
    Aldrix::ErrorCode sendDataWrapper(NetDataItem& request, NetDataOut& result,
                                      unsigned long tries);
    // One send through the connection pool, no retry.
    Aldrix::ErrorCode sendDataWithPoolWrapper(NetDataItem& request, NetDataOut& result);
    // One gzip stream of `in` at the default level; `out` changes only on success.
    Aldrix::ErrorCode compressData(const std::string& in, std::string& out);
    // The common request header lines (CR LF after each): Content-Encoding (gzip), Date,
    // Accept, Content-Type, then uuid and umid (identity). At most 1023 bytes.
    std::string getNetRequestHeader(bool gzip, bool identity);
    // A new random UUID in its 36-character text form.
    std::string getGUID();

    // The install directory (the running executable's, with its trailing "/"), "" unknown.
    std::string installDir() const;

    // Where init reads the machine identifier from (a reader that never makes a new one;
    // the machine identifier's SimpleGetUMid). Unset, the umid stays empty.
    using UmidReader = std::string (*)();
    static void setUmidReader(UmidReader reader);

    // Test seam: the pause between send attempts (default a real sleep).
    using Sleeper = void (*)(unsigned long milliseconds);
    static void setSleeper(Sleeper sleeper);

    // Seam of the harnesses that feed the gateway crafted server replies: every request of
    // sendDataWrapper and sendDataWithPoolWrapper goes to `transport` instead of the network
    // (null: the network again).
    using Transport = Aldrix::ErrorCode (*)(NetDataItem& request, NetDataOut& result);
    static void setTransport(Transport transport);

    // The kept services (one reference each; null when not made).
    Aldrix::IAldrixUser* user() const { return m_user; }
    Aldrix::os::IOS* os = nullptr;
    Aldrix::encoding::IConverter* converter = nullptr;
    Aldrix::os::IComputerSystem* computer = nullptr;
    Aldrix::net::INetAdapterEnum* adapters = nullptr;
    Aldrix::compress::IGzipCompress* gzip = nullptr;
    Aldrix::ISettingStrorage* settings = nullptr;
    Aldrix::strings::IStrings* strings = nullptr;
    Aldrix::net::http::INetUploader* uploader = nullptr;
    Aldrix::net::http::INetUploaderV2* uploaderV2 = nullptr;
    Aldrix::encoding::json::ISafeJsonValueFactory* jsonFactory = nullptr;
    Aldrix::encoding::json::ISafeJsonReader* jsonReader = nullptr;
    Aldrix::rpc::ISafeRpcManager* rpcManager = nullptr;
    std::shared_ptr<CCurlEngine> engine;
    Aldrix::him::HIM_UserGenEx* userGen = nullptr;
    Aldrix::him::HIM_SystemGen* systemGen = nullptr;
    std::string clientUuid;
    std::string umid;

    GlobalHelper(const GlobalHelper&) = delete;
    GlobalHelper& operator=(const GlobalHelper&) = delete;

private:
    GlobalHelper();
    ~GlobalHelper() = default;
    // Opens the settings store on the gateway's section; the code of the open.
    Aldrix::ErrorCode _openSettings();
    Aldrix::ErrorCode _init(Aldrix::IAldrixUser* user);

    Aldrix::IAldrixUser* m_user = nullptr;
    std::atomic<bool> m_initialised{false};
    std::mutex m_initLock;
    // One settings operation at a time on the shared store.
    std::mutex m_settingsLock;
};

}  // namespace gateway
