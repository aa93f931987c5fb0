// The report data cache, the report manager and their objects. Their work comes with the
// instruction and report services; until then every operation answers "not ready".
#pragma once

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
    void saveTaskContent(const long long& /*taskId*/, const long long& /*taskType*/,
                         const char* /*content*/) {}
    Aldrix::ErrorCode refreshTaskInfo() { return kNotReady; }
    // 0x80000000 while the report data manager is not ready.
    Aldrix::ErrorCode saveReportTaskData(long long /*taskId*/, long long /*status*/,
                                         const char* /*detail*/) {
        return 0x80000000;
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
