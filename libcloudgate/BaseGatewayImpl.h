// The gateway facade handed out by `createGateway`: checks arguments, forwards to the core,
// keeps the instruction sinks and hands every pulled instruction to each of them.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "IAldrix.h"
#include "IGateway.h"
#include "packages/content/IContent.h"
#include "packages/rpc/IBroadcast.h"

namespace gateway {

class BaseGatewayImpl : public IGatewayV3 {
public:
    // The process-wide facade, made on first use and never freed.
    static BaseGatewayImpl* instance();

    // Keeps `user` (one reference) in place of the one held; the same user changes nothing.
    void setUser(Aldrix::IAldrixUser* user);
    // The kept user, no reference added.
    Aldrix::IAldrixUser* user() const;
    Aldrix::rpc::IBroadcastManager* broadcastManager() const;
    Aldrix::content::IBundleContentResolver* contentResolver() const;

    // Called by the pulls: hands the list to every subscribed sink in subscription order.
    // The sinks are copied (each with a reference) under the lock and called without it, so
    // a sink may subscribe or remove sinks from its own call. Always 0.
    ErrorCode onInstructionArrived(size_t count, IInstruction** list);

    uint32_t addRef() override { return 20000; }
    uint32_t release() override { return 20000; }
    ErrorCode queryInterface(const char* name, void** out) override;

    ErrorCode subscribeInstructCallback(IInstructionCallbackSink* sink) override;
    ErrorCode removeInstructCallback(IInstructionCallbackSink* sink) override;

    ErrorCode init() override;
    ErrorCode uninit() override { return Aldrix::ALDRIX_OK; }
    ErrorCode start() override;
    ErrorCode stop() override { return Aldrix::ALDRIX_OK; }
    ErrorCode reportData(int type, const char* json) override;
    ErrorCode simpleDownloadToFileA(const char* url, const char* path) override;
    ErrorCode simpleUploadFileA(const char* url, const char* path) override;
    ErrorCode indicate(int kind, void* data) override;
    ErrorCode finishTask(long long taskId, long long status, const char* detail) override;
    ErrorCode uploadFile(const char* path, unsigned int uploadType,
                         const Aldrix::IDataBundle* fields, unsigned int flags) override;

    ErrorCode simpleDownloadToFileV2(const char* url, const char* path) override;
    ErrorCode uploadFileV2(Aldrix::IAldrixUser* user, const char* path, const char* url,
                           const char* headers, Aldrix::IDataBundle* fields,
                           Aldrix::encoding::json::ISafeJsonValue** reply,
                           unsigned int flags) override;
    ErrorCode reportDataV2(Aldrix::IAldrixUser* user, const char* url, int type, const char* json,
                           Aldrix::encoding::json::ISafeJsonValue** reply,
                           unsigned int flags) override;

    ErrorCode getNetworkConfigInfos(Aldrix::IAldrixUser* user, long long flags,
                                    Aldrix::IIntDataBundle** out) override;

    bool isInitialised() const { return m_initialised; }
    size_t sinkCount() const;

private:
    BaseGatewayImpl() = default;
    ErrorCode _init();

    std::mutex m_initLock;
    mutable std::mutex m_lock;  // user, resolver, broadcast manager
    Aldrix::IAldrixUser* m_user = nullptr;
    Aldrix::content::IBundleContentResolver* m_contentResolver = nullptr;
    Aldrix::rpc::IBroadcastManager* m_broadcast = nullptr;
    std::atomic<bool> m_initialised{false};

    mutable std::mutex m_sinkLock;
    std::vector<IInstructionCallbackSink*> m_sinks;
};

}  // namespace gateway
