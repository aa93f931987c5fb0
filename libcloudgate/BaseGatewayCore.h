// The gateway's engine: server addresses, registration and heartbeat timing, the client's
// identity, the broadcast receiver and the start of the worker threads. One per process.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>

#include "AldrixDefs.h"
#include "IAldrix.h"
#include "IGateway.h"
#include "ISafeJson.h"
#include "NetData.h"
#include "packages/rpc/IBroadcast.h"
#include "packages/rpc/ISafeRpc.h"

namespace gateway {

class BaseGatewayImpl;
class GatewayClock;
class GatewayEnvironment;
struct tagbaseInfo;

// Everything that names the client, read by several threads and written by init and by the
// registration: handed out as copies under the core's identity lock.
struct GatewayIdentity {
    std::string uuid;
    std::string umid;
    std::string clientName;
    std::string productName;
};

class BaseGatewayCore {
public:
    // Broadcasts 4 (heartbeat now) and 5 (agent status changed) of the product's hub.
    // Lives inside the core: its count reaching zero frees nothing.
    class BroadCastResponce : public Aldrix::rpc::IBroadcastReceiver {
    public:
        uint32_t addRef() override { return ++m_refs; }
        uint32_t release() override { return --m_refs; }
        Aldrix::ErrorCode queryInterface(const char* name, void** out) override;
        Aldrix::ErrorCode onMessage(Aldrix::rpc::BroadcastType type, const char* text) override;

    private:
        std::atomic<uint32_t> m_refs{0};
    };

    // The process's core, made over the process's environment (its clock, install directory,
    // status poster and pull observer come from there).
    static BaseGatewayCore* instance();

    // A process-wide singleton: counting changes nothing. queryInterface answers "IAccess",
    // "\"gateway\".IAccess", "IAldrixUnknown" and "aldrix.IAldrixUnknown" with the core.
    uint32_t addRef() { return 20000; }
    uint32_t release() { return 20000; }
    Aldrix::ErrorCode queryInterface(const char* name, void** out);
    Aldrix::rpc::IBroadcastReceiver* broadcastReceiver() { return &m_broadcastReceiver; }

    // Broadcast 5: queues a copy of the status text behind the ones not yet posted; past 64
    // statuses or 4 MiB the oldest are dropped, each with a log line that counts them.
    void _handleBroadCastAgentStatusChange(const char* text);
    // One look of the status thread: posts the first queued text (outside the queue lock)
    // and drops it when posted, or when it can never be posted (0xE0010004); the pause
    // before the next look in milliseconds (3000 after a post, else 20000).
    unsigned long _agentStatusPostOnce();
    std::list<std::string> agentStatusQueue() const;
    // The status thread's body, which start runs on a thread of its own; never returns.
    void agentStatusPostThread();

    void setFacade(BaseGatewayImpl* facade) { m_facade = facade; }

    // Reads the identity, gateway.xml, the API table and the machine identifier and registers
    // the broadcast receiver; once. The argument is not used. Always 0.
    Aldrix::ErrorCode init(const char* unused);
    Aldrix::ErrorCode uninit() { return Aldrix::ALDRIX_OK; }
    // Starts the worker threads once, in their order.
    void start();

    Aldrix::ErrorCode _loadConfig();
    Aldrix::ErrorCode _loadDynamicConfigAndInitAttr();
    Aldrix::ErrorCode _loadUrlConfig();
    // Writes the identity fields back into the existing entries of gateway.xml.
    Aldrix::ErrorCode _saveAttrToGateway();

    // Asks the register thread for a registration; the flag's previous value.
    bool notifyRegister() { return m_registerNow.exchange(true); }
    // Asks the heartbeat thread for a heartbeat, waking it from its pause; the flag's
    // previous value.
    bool notifyHeartBeat();
    // With `clear`, forgets the last strategy information so the next pull asks for the
    // whole strategy; then pulls on the caller's thread.
    Aldrix::ErrorCode notifyGetstategy(bool clear);

    // The strategy and task pulls, run on the caller's thread (heartbeat, periodic thread,
    // facade); whether the pull dispatched something. Pulls of one kind are serialised and
    // reach the sinks in the order they were pulled. The strategy pull makes one whole
    // retry 10 s after a failed pull; the task pull none.
    bool _getAndDispatchStrategy();
    bool _getAndDispatchTask();

    // Reports, task feedback and uploads to the management server.
    Aldrix::ErrorCode reportData(int type, const char* text);
    Aldrix::ErrorCode reportDataV2(Aldrix::IAldrixUser* user, const char* url, int type,
                                   const char* text, Aldrix::encoding::json::ISafeJsonValue** reply,
                                   unsigned int flags);
    Aldrix::ErrorCode finishTask(long long taskId, long long status, const char* detail);
    Aldrix::ErrorCode uploadFile(const char* filePath, unsigned int reportId,
                                 const Aldrix::IDataBundle* fields, unsigned int timeoutSeconds);
    Aldrix::ErrorCode uploadFile(const char* filePath, const char* url, const char* extraHeaders,
                                 Aldrix::IDataBundle* fields,
                                 Aldrix::encoding::json::ISafeJsonValue** reply,
                                 unsigned int timeoutSeconds);

    // One round of the periodic strategy thread: waits out the period, then pulls; nothing
    // when the clock stopped running meanwhile (tests).
    void _timingGetStrategyRound();

    GatewayIdentity identity() const;
    void setIdentity(const GatewayIdentity& identity);

    // Read-only views for the other parts of the gateway and for tests.
    uint64_t registerInterval() const { return m_registerInterval; }
    uint64_t registerIntervalOnFail() const { return m_registerIntervalOnFail; }
    uint64_t registerRetryTimesOnFail() const { return m_registerRetryTimesOnFail; }
    uint64_t registerRandIntervalOnFail() const { return m_registerRandIntervalOnFail; }
    uint64_t heartInterval() const { return m_heartInterval; }
    uint64_t maxHeartInterval() const { return m_maxHeartInterval; }
    uint64_t heartIntervalIncreaseOnFail() const { return m_heartIntervalIncreaseOnFail; }
    int32_t initialGroupId() const { return m_initialGroupId; }
    int32_t initialWorkspaceId() const { return m_initialWorkspaceId; }
    bool isInitialised() const { return m_initialised; }
    bool isStarted() const { return m_started; }
    bool isFirstInstall() const { return m_firstInstallRegister; }
    bool registerNowFlag() const { return m_registerNow; }
    bool heartbeatNowFlag() const { return m_heartbeatNow; }
    int64_t lastTaskInfo() const { return m_lastTaskInfo; }
    std::string lastStrategyInfo() const;
    std::string caBundleFullPath() const;
    std::string enrolmentKey() const;
    // The server address for a gateway.xml URL key ("heartUrl", ...) or an API name of the
    // table ("logfileUpload", ...); empty for an unknown name.
    std::string url(const std::string& name) const;
    // The register thread sets this after its first successful registration; start waits for
    // it through the environment's clock (ten one-second looks at most).
    void setRegistered();
    bool isRegistered() const { return m_registered; }
    // Names of the threads in the order start made them (tests).
    std::list<std::string> startedThreads() const;

    // Registration and enrolment. The thread body never returns while its clock runs.
    void _registerThreadFunc();
    bool _register();
    std::string _getRegisterParam();
    void _writeUrgentHotfixParam(const tagbaseInfo& info);
    bool _getSetupInfo();

    // Heartbeat. The thread body never returns while its clock runs.
    void _heartBeatThreadFunc();
    bool _heartBeat();
    std::string _getHeartbeatParam();
    bool _checkCanGetInstruction(const std::string& reply);
    void _putContentHeartbeatStatus(int status);
    int32_t firstStrategyPullMark() const { return m_firstStrategyPull; }

private:
    explicit BaseGatewayCore(GatewayEnvironment& env);
    // Back to the state at construction (the threads already started stay); the
    // environment's reset runs it.
    void _backToConstruction();

    // Each dispatches while still holding its pull lock's successor (see the .cpp).
    bool _getStrategy(std::string& content, std::unique_lock<std::mutex>& dispatchLock);
    bool _getTask(std::string& content, std::unique_lock<std::mutex>& dispatchLock);
    std::string _getStategyParam();
    std::string _getTaskParam();
    bool _dispatchStrategy(std::string& content);
    bool _dispatchTask(std::string& content);
    bool _createInstruction(const char* type, const char* content, IInstruction** out);
    // Sends a pull request built from `body` to `url`; whether a reply came.
    bool _sendPull(const std::string& url, const std::string& body, const char* kind,
                   std::string& reply);
    std::string _currentUmid();

    std::string _getReportLogBody(int type, const char* text);
    std::string _getReportDataBody(int type, const char* text);
    std::string _getReportDataBodyV2(int type, const char* text);
    std::string _getFinishTaskBody(long long taskId, long long status, const char* detail);
    Aldrix::ErrorCode _handleReportResponseResult(const char* apiName, const std::string& reply);

    // The session to the desktop's notice server: kept, and everything it says ignored.
    class NoticeClient : public Aldrix::rpc::ISafeRpcClientCallback {
    public:
        void OnConnect(Aldrix::rpc::ISafeRpcSessionHandler* session) override;
        void OnReceiveData(unsigned, const void*, unsigned long) override {}
        void OnClose(Aldrix::ErrorCode) override;
        std::mutex lock;
        Aldrix::rpc::ISafeRpcSessionHandler* session = nullptr;
    };
    void _sendEnrolmentNotice();
    void _prepareRegisterRequest();
    // A copy of the registration's request, prepared first when it was not yet.
    NetDataItem _registerRequest();
    GatewayClock* _clock() const;
    void _timingGetStrategyThreadFunc();
    void _noteThread(const char* name);

    std::string _path(const std::string& relative) const;
    void _setDefaults();

    GatewayEnvironment& m_env;
    BroadCastResponce m_broadcastReceiver;
    const std::string m_templatePath = "framework/gatewaytem.xml";
    const std::string m_configPath = "framework/gateway.xml";
    const std::string m_apiTablePath = "framework/NetConfig.xml";
    const std::string m_caBundlePath = "framework/cacert.pem";

    BaseGatewayImpl* m_facade = nullptr;
    std::mutex m_initLock;
    std::atomic<bool> m_initialised{false};
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_firstInstallRegister{false};
    std::atomic<bool> m_firstInstallStatus{false};
    std::atomic<int32_t> m_initialGroupId{-1};
    std::atomic<int32_t> m_initialWorkspaceId{-10000};

    // Identity texts and URLs: written by init and the registration, read by every thread.
    mutable std::mutex m_identityLock;
    GatewayIdentity m_identity;
    std::string m_caBundleFullPath;
    std::string m_enrolmentKey;
    std::string m_registerUrl, m_heartUrl, m_reportUrl, m_strategyUrl, m_taskUrl;
    std::string m_strategyFeedbackUrl, m_taskFeedbackUrl, m_logUploadUrl, m_dataReportUrl;
    std::string m_statusReportUrl, m_keyMappedUrl;
    std::string m_publicIpCheckInterval;

    std::atomic<bool> m_registered{false};
    std::atomic<bool> m_registerNow{true};
    std::mutex m_registerLock;
    std::condition_variable m_registerWait;
    std::atomic<uint64_t> m_registerInterval{10800};
    std::atomic<uint64_t> m_registerIntervalOnFail{600};
    std::atomic<uint64_t> m_registerRetryTimesOnFail{6};
    std::atomic<uint64_t> m_registerRandIntervalOnFail{3000};

    std::atomic<bool> m_heartbeatNow{false};
    std::atomic<uint64_t> m_heartInterval{60};
    std::atomic<uint64_t> m_maxHeartInterval{180};
    std::atomic<uint64_t> m_heartIntervalIncreaseOnFail{30};

    mutable std::mutex m_strategyLock;
    std::string m_lastStrategyInfo;
    std::atomic<int64_t> m_lastTaskInfo{-1};
    std::mutex m_strategyPullLock;
    std::mutex m_strategyDispatchLock;
    std::mutex m_taskPullLock;
    std::mutex m_taskDispatchLock;
    std::mutex m_feedbackLock;

    // The requests' templates, set by their threads and copied by each send (tests and the
    // threads of an earlier start may send too).
    std::mutex m_requestLock;
    NetDataItem m_registerRequest;
    NetDataItem m_heartbeatRequest;
    NoticeClient m_noticeClient;
    std::mutex m_heartbeatLock;
    std::condition_variable m_heartbeatWait;
    std::atomic<int32_t> m_firstStrategyPull{0};

    // Status texts of broadcast 5 not yet posted, oldest first, their bytes, and how many
    // the bound dropped.
    mutable std::mutex m_agentStatusLock;
    std::list<std::string> m_agentStatusQueue;
    size_t m_agentStatusBytes = 0;
    uint64_t m_agentStatusDropped = 0;

    mutable std::mutex m_threadsLock;
    std::list<std::string> m_threads;
};

class NetConfigMgr;
// The server API table the gateway reads: the process environment's.
NetConfigMgr* gatewayNetConfig();

// The host and port of a URL: the second of its "/"-separated pieces (empty pieces dropped).
// 0xE0010004 for a null or empty URL or one with fewer than two pieces.
Aldrix::ErrorCode getHostByUrl(const char* url, std::string& host);

}  // namespace gateway
