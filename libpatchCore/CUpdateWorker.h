// One update run: a channel update when its channel is named, a module install when it is
// empty. The service makes a new worker for every init and keeps it (shared) until the next
// init replaces it; a run's thread holds its own share, so the worker outlives the thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "CLocalUpdateConfig.h"
#include "CRemoteUpdateConfig.h"
#include "IPatchCoreService.h"

namespace update {

class CPatchCoreServiceImpl;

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
    // Starts the run. 0xE0011301 while one is in progress.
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

private:
    // Tests put a worker into the phases its run passes through.
    friend struct CUpdateWorkerTestAccess;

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
};

}  // namespace update
