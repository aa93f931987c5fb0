// One channel update run inside zqHelper: the update check, each channel's index, the update
// core's run followed through its progress callbacks, the channel's result reported to the
// server (and to the manual-update listener), the agent's restart, and the hand-over to a
// second helper process when the update core has replaced itself.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "AldrixObject.h"
#include "CCurlEngine.h"
#include "CRequestParamMaker.h"
#include "IPatchCoreService.h"
#include "NetData.h"
#include "UpdateTypes.h"

namespace zqhelper {

class CUpdateImpl : public Aldrix::CObjectBaseImpl<CUpdateImpl, ::update::IUpdateControl> {
public:
    // Hands one manual-update event (its type and JSON text) to the listener's session.
    using EventSender =
        std::function<Aldrix::ErrorCode(update::UpdateEventType type, const std::string& text)>;

    // What the job (or a test) puts in place of the defaults.
    struct Seams {
        // Empty: no session, every event answers 0xE0011021.
        EventSender sendEvent;
        // The program a second stage starts; empty: this process's own executable.
        std::string secondStageProgram;
        // The user the update core and its bundle are made through; null: the helper's.
        Aldrix::IAldrixUser* coreUser = nullptr;
    };

    CUpdateImpl();
    ~CUpdateImpl() override;
    CUpdateImpl(const CUpdateImpl&) = delete;
    CUpdateImpl& operator=(const CUpdateImpl&) = delete;

    void setSeams(Seams seams);

    // Prepares a run of `type` for `channel`: 0, 0xE0010000 when the HTTP engine cannot be
    // initialised, or the module list's error.
    Aldrix::ErrorCode init(update::UpdateType type, const std::string& channel);
    // Performs the run (only after init returned 0).
    update::UpdateError startUpdate();

    // ---- progress callbacks of the update core (its worker thread)
    Aldrix::ErrorCode OnBeginUpdate(const char* channel) override;
    Aldrix::ErrorCode OnBeginCheckChannelIndex(const char* channel) override;
    Aldrix::ErrorCode OnEndCheckChannelIndex(const char* channel, unsigned long moduleCount,
                                             bool ok) override;
    Aldrix::ErrorCode OnBeginGetRemoteFileConfigs(const char* channel) override;
    Aldrix::ErrorCode OnEndGetRemoteFileConfigs(const char* channel, bool ok) override;
    Aldrix::ErrorCode OnBeginCheckUpdateFiles(const char* channel) override;
    Aldrix::ErrorCode OnEndCheckUpdateFiles(const char* channel, unsigned long fileCount) override;
    Aldrix::ErrorCode OnBeginDownloadUpdateFiles(const char* channel) override;
    Aldrix::ErrorCode OnEndDownloadUpdateFiles(const char* channel, bool ok) override;
    Aldrix::ErrorCode OnBeginReplaceUpdateFiles(const char* channel) override;
    Aldrix::ErrorCode OnEndReplaceUpdateFiles(const char* channel, bool ok) override;
    Aldrix::ErrorCode OnBeginUpdateModVersion(const char* channel) override;
    Aldrix::ErrorCode OnEndUpdateModVersion(const char* channel,
                                            Quorvex::module::IModuleDataArray* modules,
                                            bool ok) override;
    Aldrix::ErrorCode OnEndUpdate(const char* channel, bool ok) override;

    // ---- results, reports and events
    // The job result of a raw result of the update core.
    static update::UpdateError getUpdateErrorFromRawUpdErr(int raw);
    // Reports one channel's outcome: true only when the server answered "code" 0.
    bool reportUpdateState(std::string& channelName, std::string& batchVersion,
                           SUpdateResult& result);
    // Manual-update events: 0xE0010004 for an empty channel (nothing sent or logged), else
    // the sender's answer.
    Aldrix::ErrorCode _sendManualCheckUpdEvent(const std::string& channel,
                                               update::UpdateEventResult result);
    Aldrix::ErrorCode _sendManualCheckVersionEvent(const std::string& channel,
                                                   update::UpdateEventResult result);
    Aldrix::ErrorCode _sendManualUpdateFinishedEvent(const std::string& channel,
                                                     const std::string& version,
                                                     update::UpdateEventResult result);
    // The channels of an update-check reply (the first of each name): 0, 0xE0010009 for text
    // that is not JSON, 0xE0010000 for a "code" other than 0, no "data" array or an element
    // that cannot be read (`channels` left empty).
    static Aldrix::ErrorCode _splitCheckReply(const std::string& body,
                                              std::map<std::string, std::string>& channels);
    // The channel configuration of an index reply for `channelName`: 0, or 6 for a reply
    // that is not usable.
    static update::UpdateError _readIndexReply(const std::string& body,
                                               const std::string& channelName,
                                               std::string& configuration);
    // Starts the second stage with `commandLine`: 0 once started (after the wait), else the
    // failure, with the job lock taken back; 0xE0010020 when it could not be taken back.
    Aldrix::ErrorCode _updateNoPchcoreModule(const std::string& commandLine);

private:
    Aldrix::ErrorCode _checkUpdate(bool& need);
    update::UpdateError _doUpdate();
    // One channel of _doUpdate: its result, `first` how a second stage went, and `coreRan`
    // whether the update core ran for it.
    update::UpdateError _updateChannel(::update::IPatchCoreServiceEx* serviceEx,
                                       ::update::IPatchCoreService* service,
                                       Aldrix::IDataBundle* bundle, const std::string& name,
                                       const std::string& version, update::FirstUpdateResult& first,
                                       bool& coreRan);
    Aldrix::ErrorCode _getBusinessMod();
    Aldrix::ErrorCode _sendDataWrapper(const NetDataItem& request, NetDataOut& reply);
    // A POST of `body` to `url` as every update request is sent.
    Aldrix::ErrorCode _post(const std::string& url, const std::string& body, NetDataOut& reply);

    void _makeUpdateResult(::update::IPatchCoreService* service, bool& restartAgent,
                           update::FirstUpdateResult first, std::string& channel,
                           std::string& version);
    void _makeUpdateResultCommon(::update::IPatchCoreService* service, bool& restartAgent,
                                 std::string& channel, std::string& version);
    // The failure of a channel that ended before the update core ran for it.
    void _makeUpdateResultWithoutCore(std::string& channel, std::string& version);
    void _makeContinueUpdateResult(::update::IPatchCoreService* service, bool succeeded,
                                   std::string& channel, std::string& version);
    // Fills the record's texts from getUpdateError (left empty when it fails).
    void _readUpdateError(::update::IPatchCoreService* service, SUpdateResult& record);
    void _waitContinueUpdateProcessRunning();
    Aldrix::ErrorCode _sendEvent(update::UpdateEventType type, const std::string& channel,
                                 const std::string* version, update::UpdateEventResult result,
                                 const char* failure);

    Seams m_seams;
    update::UpdateType m_type = update::UpdateType_Auto;
    std::mutex m_channelLock;
    std::map<std::string, std::string> m_channels;
    std::set<std::string> m_businessModules;
    std::unique_ptr<CRequestParamMaker> m_maker;
    std::unique_ptr<CCurlEngine> m_curl;
    std::string m_checkUrl;
    std::string m_indexUrl;
    std::string m_reportUrl;
    std::string m_channel;
};

}  // namespace zqhelper
