// One update run: a channel update when its channel is named, a module install when it is
// empty. The service makes a new worker for every init and keeps it (shared) until the next
// init replaces it; a run's thread holds its own share, so the worker outlives the thread.
//
// A run picks the modules that need work, brings the update module "pchcore" up to date
// first (a channel update then ends and asks its caller to start again), fetches the module
// indexes, selects, downloads and verifies the files that changed, puts them in place
// (undoing all of them when one cannot be placed), records module and channel versions and
// tells the caller's sink each phase. Its outcome is one RawUpdErr.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CLocalUpdateConfig.h"
#include "CRemoteUpdateConfig.h"
#include "IPatchCoreService.h"

namespace update {

class CPatchCoreServiceImpl;
class CReplaceJournal;

// Phases of a run.
enum UpdatePhase : uint32_t {
    UpdatePhase_Idle = 0,
    UpdatePhase_Started = 1,
    UpdatePhase_Files = 2,
    UpdatePhase_Replacing = 3,
    UpdatePhase_Versions = 4,
};

class CUpdateWorker : public std::enable_shared_from_this<CUpdateWorker> {
public:
    explicit CUpdateWorker(CPatchCoreServiceImpl& service);
    ~CUpdateWorker();
    CUpdateWorker(const CUpdateWorker&) = delete;
    CUpdateWorker& operator=(const CUpdateWorker&) = delete;

    // Keeps the channel and the sink (one reference), makes the temporary directory and
    // reads the channel configuration and the local state. 0xE0010004 for a null channel or
    // a null or empty text; 0xE0010000 without a temporary directory; the configurations'
    // codes.
    ErrorCode init(const char* channel, const char* json, IUpdateControl* control);
    // Starts the run on a thread of its own. 0xE0011301 while one is in progress; init's code
    // when init failed; the system error number when no thread can be started (the phase is
    // then back at 0).
    ErrorCode startUpdate();
    bool isInUpdate() const { return m_phase.load() != UpdatePhase_Idle; }
    RawUpdErr result() const { return static_cast<RawUpdErr>(m_result.load()); }
    // Always empty: a run records no error text.
    const std::string& errorText() const { return m_errorText; }
    static bool isPchcoreModule(const std::string& name) { return name == "pchcore"; }

    bool moduleInstall() const { return m_moduleInstall.load(); }
    const std::string& channel() const { return m_channel; }
    CLocalUpdateConfig& local() { return m_local; }
    CRemoteUpdateConfig& remote() { return m_remote; }

    // The steps of the run, on the run's thread.
    void _updateWorkerThread();
    // Brings "pchcore" up to date before anything else; 0, or the failing step's code with the
    // result set.
    ErrorCode _firstUpdLogic();
    // The modules of the configuration that need work, in the configuration's order.
    void _doChannelIndexCheck(std::vector<std::string>& modules);
    void _makeUpdateModInfos(const std::vector<std::string>& modules,
                             Quorvex::module::IModuleDataArray* array);
    // Selects the files of the remote file list that need work; always 0.
    ErrorCode _checkUpdateFiles(std::vector<_FILE_UPDATE_INFO>& selected);
    // Downloads and verifies every file, each tried once more after one second.
    ErrorCode _downloadUpdateFiles(std::vector<_FILE_UPDATE_INFO>& files);
    // Downloads the file's cabinet into a directory of its own below the temporary
    // directory, unpacks it, makes it executable and checks its MD5 and SHA-1.
    ErrorCode _downAndVerifyUpdateFile(_FILE_UPDATE_INFO& file);
    // Puts one file at its target, trying twice; 0 or the system error number.
    int _replaceUpdateFile(_FILE_UPDATE_INFO& file, CReplaceJournal& journal, size_t index);
    // Puts every file at its target (a second pass for those that failed) and records them;
    // when one cannot be placed, every file placed by this call is put back and nothing is
    // recorded. 0 or the system error number of the last failure.
    int _replaceUpdateFiles(std::vector<_FILE_UPDATE_INFO>& files);

private:
    // Tests put a worker into the phases its run passes through.
    friend struct CUpdateWorkerTestAccess;

    // The sink, when there is one.
    template <class Call>
    void tell(Call call);
    // Ends a version step: 1 for 0, else 15, 16 or 5.
    void versionResult(ErrorCode rc);

    CPatchCoreServiceImpl& m_service;
    std::atomic<bool> m_moduleInstall{false};
    std::string m_channel;
    std::string m_tempDir;
    CLocalUpdateConfig m_local;
    CRemoteUpdateConfig m_remote;
    std::atomic<uint32_t> m_phase{UpdatePhase_Idle};
    std::atomic<int32_t> m_result{RawUpdErr_None};
    std::string m_errorText;
    IUpdateControl* m_control = nullptr;
    ErrorCode m_initResult = Aldrix::ERR_GENERAL;
    // Each file of a run gets a directory of its own below the temporary directory.
    uint32_t m_nextFileSlot = 0;
};

}  // namespace update
