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

}  // namespace gateway
