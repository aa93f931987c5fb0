// The report data cache, the report manager and their objects. Their work comes with the
// instruction and report services; until then every operation answers "not ready".
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "IAldrix.h"
#include "IDataBundle.h"

namespace Quorvex {

class CReportDataMgr {
public:
    static CReportDataMgr* instance();
    // Opens the local report database; 0 when ready. Not ready yet: 0.
    Aldrix::ErrorCode init() { return 0; }
    // 0xE0010017 while the database is not open.
    Aldrix::ErrorCode makeupTaskInfoInDB() { return kNotReady; }
    void saveTaskContent(const long long& taskId, const long long& taskType, const char* content) {
        tell("saveTaskContent " + std::to_string(taskId) + " " + std::to_string(taskType) + " " +
             (content != nullptr ? content : ""));
    }
    Aldrix::ErrorCode refreshTaskInfo() {
        tell("refreshTaskInfo");
        return kNotReady;
    }
    // 0x80000000 while the report data manager is not ready.
    Aldrix::ErrorCode saveReportTaskData(long long taskId, long long status, const char* detail) {
        tell("saveReportTaskData " + std::to_string(taskId) + " " + std::to_string(status) + " " +
             (detail != nullptr ? detail : ""));
        return 0x80000000;
    }
    // Tests watch the task calls made while the manager is not ready: each is told as one line
    // ("<operation> <arguments>"). An empty function stops the telling.
    void setCallRecorder(std::function<void(const std::string&)> recorder) {
        std::lock_guard<std::mutex> hold(m_recorderLock);
        m_recorder = std::move(recorder);
    }
    Aldrix::ErrorCode genTaskContent(Aldrix::IAldrixUser* /*user*/,
                                     Aldrix::IDataBundleList** /*out*/) {
        return kNotReady;
    }
    Aldrix::ErrorCode removeTaskContent(Aldrix::IAldrixUser* /*user*/,
                                        Aldrix::IDataBundle* /*item*/) {
        return kNotReady;
    }

    static constexpr Aldrix::ErrorCode kNotReady = 0xE0010017;

private:
    void tell(const std::string& call) {
        std::lock_guard<std::mutex> hold(m_recorderLock);
        if (m_recorder) {
            m_recorder(call);
        }
    }
    std::mutex m_recorderLock;
    std::function<void(const std::string&)> m_recorder;
};

class CReportMgr {
public:
    static CReportMgr* instance();
    Aldrix::ErrorCode init() { return 0; }
    Aldrix::ErrorCode start() { return 0; }
    // Reports are not served yet.
    Aldrix::ErrorCode sendFileData(const char* /*path*/, void* /*params*/, unsigned /*timeout*/,
                                   unsigned /*id*/) {
        return Aldrix::ERR_NOT_IMPL;
    }
};

// The report object of "report.IReport" / "report.IReportEx".
class CReportImpl {
public:
    Aldrix::ErrorCode sendRawData(Aldrix::IAldrixUser* /*user*/, const char* /*text*/,
                                  unsigned int /*id*/) {
        return Aldrix::ERR_NOT_IMPL;
    }
    Aldrix::ErrorCode sendRawDataEx(Aldrix::IAldrixUser* /*user*/, void* /*attributes*/,
                                    const char* /*text*/, unsigned int /*id*/) {
        return Aldrix::ERR_NOT_IMPL;
    }
};

}  // namespace Quorvex
