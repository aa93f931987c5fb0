// The cloud gateway's interfaces, as its library hands them out through its export
// `createGateway`. The plug-in host loads that library at run time and keeps one object for the
// life of the process; the slot order below is the contract between the two deliverables.
#pragma once

#include <cstddef>

#include "AldrixUnknown.h"
#include "IAldrix.h"
#include "IDataBundle.h"
#include "ISafeJson.h"

namespace gateway {

using Aldrix::ErrorCode;

// One instruction pulled from the management server: its type ("agent_strategy",
// "agent_task") and its content (JSON text). Both getters follow the buffer protocol: with a
// buffer of at least the text length + 1 the text and its NUL are copied and 0 is returned;
// otherwise *length becomes the length + 1 and the answer is 0xE0010005.
class IInstruction : public Aldrix::IAldrixUnknown {
public:
    virtual ErrorCode getType(char* buffer, size_t* length) = 0;
    virtual ErrorCode getContent(char* buffer, size_t* length) = 0;

protected:
    ~IInstruction() = default;
};
ALDRIX_INTERFACE_IDS(IInstruction, "IInstruction", "", "gateway.IInstruction")

// Implemented by subscribers: told of every instruction list the gateway pulls. The
// instructions are lent for the call only.
class IInstructionCallbackSink : public Aldrix::IAldrixUnknown {
public:
    virtual ErrorCode indicate(size_t count, IInstruction** list) = 0;

protected:
    ~IInstructionCallbackSink() = default;
};

// The subscription half of the gateway: one reference is held per subscribed sink.
class IInstructionSubscribtion : public Aldrix::IAldrixUnknown {
public:
    virtual ErrorCode subscribeInstructCallback(IInstructionCallbackSink* sink) = 0;
    virtual ErrorCode removeInstructCallback(IInstructionCallbackSink* sink) = 0;

protected:
    ~IInstructionSubscribtion() = default;
};

// What `indicate` is told.
enum IndicateKind : int {
    INDICATE_CONSOLE_USER_CHANGED = 1,  // data: the console user's 32-bit id
    INDICATE_PULL_STRATEGY = 2,         // data: null
};

class IGateway : public IInstructionSubscribtion {
public:
    // Sets the gateway up once after creation; 0 when it can be started.
    virtual ErrorCode init() = 0;
    virtual ErrorCode uninit() = 0;
    // Starts and stops talking to the management server.
    virtual ErrorCode start() = 0;
    virtual ErrorCode stop() = 0;
    // Sends one report of `type` whose body is the JSON text `json`.
    virtual ErrorCode reportData(int type, const char* json) = 0;
    virtual ErrorCode simpleDownloadToFileA(const char* url, const char* path) = 0;
    virtual ErrorCode simpleUploadFileA(const char* url, const char* path) = 0;
    // An event of the host (IndicateKind); `data` as the kind says.
    virtual ErrorCode indicate(int kind, void* data) = 0;
    // Tells the server how task `taskId` ended.
    virtual ErrorCode finishTask(long long taskId, long long status, const char* detail) = 0;
    virtual ErrorCode uploadFile(const char* path, unsigned int uploadType,
                                 const Aldrix::IDataBundle* fields, unsigned int flags) = 0;

protected:
    ~IGateway() = default;
};
ALDRIX_INTERFACE_IDS(IGateway, "IGateway", "", "gateway.IGateway")

class IGatewayV2 : public IGateway {
public:
    virtual ErrorCode simpleDownloadToFileV2(const char* url, const char* path) = 0;
    virtual ErrorCode uploadFileV2(Aldrix::IAldrixUser* user, const char* path,
                                   const char* uploadUrl, const char* extraHeaders,
                                   Aldrix::IDataBundle* fields,
                                   Aldrix::encoding::json::ISafeJsonValue** reply,
                                   unsigned int flags) = 0;
    virtual ErrorCode reportDataV2(Aldrix::IAldrixUser* user, const char* url, int type,
                                   const char* json, Aldrix::encoding::json::ISafeJsonValue** reply,
                                   unsigned int flags) = 0;

protected:
    ~IGatewayV2() = default;
};
ALDRIX_INTERFACE_IDS(IGatewayV2, "IGatewayV2", "", "gateway.IGatewayV2")

class IGatewayV3 : public IGatewayV2 {
public:
    // Values of the server address table, one per bit set in `flags`, under the bit as key.
    virtual ErrorCode getNetworkConfigInfos(Aldrix::IAldrixUser* user, long long flags,
                                            Aldrix::IIntDataBundle** out) = 0;

protected:
    ~IGatewayV3() = default;
};
ALDRIX_INTERFACE_IDS(IGatewayV3, "IGatewayV3", "", "gateway.IGatewayV3")

// The export of the gateway library: the process-wide gateway with one reference for the
// caller.
using PFN_createGateway = ErrorCode (*)(Aldrix::IAldrixUser* user, IGatewayV3** out);
inline constexpr char kCreateGatewayExport[] = "createGateway";

// Bits of getNetworkConfigInfos: each asks for one value, returned under the key equal to the
// bit. Texts as VALUETYPE 12 with their NUL counted (an empty text is left out), the deploy
// mode as VALUETYPE 5 (always present when asked for). Other bits are ignored.
enum NetworkConfigInfoType : unsigned long long {
    NETCFG_DEPLOY_MODE = 0x40ULL,
    NETCFG_EDR_EVENT_COLLECT = 0x400ULL,
    NETCFG_SCAN_LOG = 0x800ULL,
    NETCFG_CLOUD_SCAN = 0x1000ULL,
    NETCFG_BATCH_CLOUD_SCAN = 0x2000ULL,
    NETCFG_UNKNOWN_FILE = 0x4000ULL,
    NETCFG_BD_SERVER = 0x8000ULL,
    NETCFG_LOGO_DOWNLOAD = 0x10000ULL,
    NETCFG_HOTFIX = 0x100000ULL,
    NETCFG_PROTOCOL = 0x200000ULL,
    NETCFG_NEW_MOD_INSTALL = 0x400000ULL,
    NETCFG_DATA_REPORT = 0x800000ULL,
    NETCFG_UPDATE_CHECK = 0x1000000ULL,
    NETCFG_UPDATE_INDEX = 0x2000000ULL,
    NETCFG_UPDATE_REPORT = 0x4000000ULL,
    NETCFG_MOD_INSTALL = 0x8000000ULL,
    NETCFG_LE_REPORT = 0x10000000ULL,
    NETCFG_TSSTOOR = 0x20000000ULL,
    NETCFG_SL_UPLOAD = 0x40000000ULL,
    NETCFG_BD_SERVER_AV64BIT = 0x80000000ULL,
    NETCFG_BD_SERVER_AV64BIT_ARM = 0x100000000ULL,
    NETCFG_BD_SERVER_AV64BIT_CAT = 0x200000000ULL,
    NETCFG_MAIN_HOST = 0x80000000000000ULL,  // the first host of the address table
};

// Kinds of data the security gateway posts.
enum SecurityDataType : int32_t {
    SECURITY_DATA_EDR_EVENT = 0,
    SECURITY_DATA_SCAN_LOG = 1,
};

// The security gateway, handed out by the export `createSGateway`.
class ISecurityGateway : public Aldrix::IAldrixUnknown {
public:
    virtual ErrorCode init(Aldrix::IAldrixUser* user) = 0;
    // Not implemented: 0xE0010001.
    virtual ErrorCode uninit(Aldrix::IAldrixUser* user) = 0;
    virtual ErrorCode start(Aldrix::IAldrixUser* user) = 0;
    virtual ErrorCode stop(Aldrix::IAldrixUser* user) = 0;
    // Posts `data` (a JSON object) as `type`; the server's JSON reply in *reply.
    virtual ErrorCode postJsonData(Aldrix::IAldrixUser* user, SecurityDataType type,
                                   Aldrix::encoding::json::ISafeJsonValue* data,
                                   Aldrix::encoding::json::ISafeJsonValue** reply) = 0;

protected:
    ~ISecurityGateway() = default;
};
// The package part of the full identifier is the word gateway inside double quotes.
ALDRIX_INTERFACE_IDS(ISecurityGateway, "ISecurityGateway", "", "\"gateway\".ISecurityGateway")

// The second export: the process-wide security gateway (never freed, not to be released).
using PFN_createSGateway = ErrorCode (*)(Aldrix::IAldrixUser* user, ISecurityGateway** out);
inline constexpr char kCreateSGatewayExport[] = "createSGateway";

}  // namespace gateway
