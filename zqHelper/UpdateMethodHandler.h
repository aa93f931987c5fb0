// The update jobs of zqHelper, one process-wide handler: the automatic, task and manual
// channel updates ("-update", "-taskUpdate", "-manualUpdate") and the scan engine's
// signature-database update ("-bdSpecialUpgrade", and the tail of the task and manual updates).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "CUpdateImpl.h"
#include "UpdateTypes.h"
#include "packages/rpc/ISafeRpc.h"

namespace zqhelper {

namespace update {
// Results of the signature-database update besides 0 (the update ran to its end).
inline constexpr int32_t UpdateError_BDFailed = 12;  // five attempts failed
inline constexpr int32_t UpdateError_BDLocked = 13;  // another signature update holds the lock
}  // namespace update

// The server the manual-update events go to (served outside this system).
inline constexpr char kManualUpdateServer[] = "pipe.process.helper.manualUpd";
// The task job's exit code when its result could not be stored for the agent to send.
inline constexpr int kTaskResultNotStored = -6;

class UpdateMethodHandler {
public:
    // The manual-update listener's connection. The session is kept with a reference of its
    // own and dropped under the lock when the listener closes, so that a send racing the
    // reader thread's close never writes to a freed session.
    class ManualUpdateRpcClient final : public Aldrix::rpc::ISafeRpcClientCallback {
    public:
        ManualUpdateRpcClient() = default;
        ~ManualUpdateRpcClient();
        ManualUpdateRpcClient(const ManualUpdateRpcClient&) = delete;
        ManualUpdateRpcClient& operator=(const ManualUpdateRpcClient&) = delete;

        void OnConnect(Aldrix::rpc::ISafeRpcSessionHandler* session) override;
        void OnReceiveData(unsigned type, const void* data, unsigned long length) override;
        void OnClose(Aldrix::ErrorCode error) override;

        bool connected() const { return m_connected.load(); }
        // The session with one reference for the caller; null when not connected.
        Aldrix::rpc::ISafeRpcSessionHandler* session();

    private:
        std::mutex m_lock;
        Aldrix::rpc::ISafeRpcSessionHandler* m_session = nullptr;
        std::atomic<bool> m_connected{false};
    };

    UpdateMethodHandler();
    UpdateMethodHandler(const UpdateMethodHandler&) = delete;
    UpdateMethodHandler& operator=(const UpdateMethodHandler&) = delete;

    // The process's single handler (made on first use, never freed).
    static UpdateMethodHandler* instance();

    // What every channel run the jobs make starts from (a test's update core or second-stage
    // program); the event sender is always the handler's own.
    void setRunSeams(CUpdateImpl::Seams seams);

    // ---- channel updates
    // "-update": the channel run's result, with a busy job lock turned into -2.
    int AutoChannelUpgrade(const std::string& channel);
    // One channel run of `type` under the update family's job lock: 0, 4 (lock busy), 5,
    // 6 to 11, 14 (the lock went to another process during the run), or 100 when a second
    // stage took over.
    update::UpdateError _channelUpgradeCore(update::UpdateType type, const std::string& channel);
    // "-taskUpdate": runs the task, stores its result for the agent to send; 0, or
    // kTaskResultNotStored when the result could not be stored.
    int TaskUpgrade(long long taskId, const std::string& channel);
    // Stores the task's result in the report cache (not for 100: 0xE0010016), trying again a
    // few times while the store fails; 0 once stored, else the last store's code.
    Aldrix::ErrorCode _sendTaskUpgradeResult(long long taskId, update::UpdateError channelResult,
                                             int32_t scanResult);
    // The task's status and text from the channel's and the signature update's results.
    void _getFinalUpgradeErr(update::UpdateError channelResult, int32_t scanResult,
                             std::string& text, int32_t& finalResult);
    // "-manualUpdate": 0, -4 (no listener, busy or failed channel run), -8 or -10 (signature
    // update failed or busy).
    int ManualUpgrade(const std::string& channel);
    // Queues one event for the listener: 0, 0xE0010004 for an empty text, 0xE0011021 without
    // a session.
    Aldrix::ErrorCode sendManualUpdateMsgToTriger(update::UpdateEventType type,
                                                  const std::string& text);
    // The text of a result code; an unknown code gets (and keeps) an empty text.
    const std::string& resultText(int32_t code);

    // ---- the signature-database update
    // An update on demand: 0, 12 or 13.
    int32_t BDUpgrade();
    // A timer update (only while the module "bitdefender" is installed): 0, 12 or 13.
    int32_t AutoBDUpgrade();
    // One signature update under the job lock of its family, in up to five attempts two
    // seconds apart: 0 when one ran to its end, 12 when all five failed, 13 at once when
    // another process runs one. Uses nothing of the handler's state.
    int32_t _bdUpgradeCore(bool isTimerUpd);

private:
    void _sendManualFailureEvent(const std::string& channel);

    ManualUpdateRpcClient m_manualClient;
    std::map<int32_t, std::string> m_resultTexts;
    CUpdateImpl::Seams m_runSeams;
};

}  // namespace zqhelper
