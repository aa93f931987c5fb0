// The report service of the package "quorvex" ("quorvex.report.IReport",
// "quorvex.report.IReportEx") and its report bundle ("quorvex.report.IReportData"). Reports
// reach the management server from the master; other processes hand them over the report
// channel. Report ids are the caller's: 1 an ordinary data report, 0x10000001 a task result,
// 0x10000002 the registration report, 0x20000001 a file upload.
#pragma once

#include <cstdint>

#include "IAldrix.h"
#include "IDataBundle.h"
#include "ISafeJson.h"

namespace Quorvex {
namespace report {

// 0 sends at once (the default); 2 puts the report on a queue; any other value sends at once.
using ReportMethod = int32_t;

// A report, or a report's attributes ("reportChannel", "reportType"), as a string-keyed
// bundle. A new object per request; released by its last owner.
class IReportData : public Aldrix::IDataBundleBase, public Aldrix::IAldrixUnknown {
public:
    virtual Aldrix::ErrorCode setReportMethod(ReportMethod method) = 0;
    virtual ReportMethod getReportMethod() = 0;

protected:
    ~IReportData() = default;
};
ALDRIX_INTERFACE_IDS(IReportData, "IReportData", "report.IReportData", "quorvex.report.IReportData")

// One object per process, never freed; addRef and release count nothing. While the agent is
// disabled, id 1 (and every file) is refused with 0xE0011312.
class IReport : public Aldrix::IAldrixUnknown {
public:
    virtual Aldrix::ErrorCode send(Aldrix::IAldrixUser* user, IReportData* data,
                                   unsigned int id) = 0;
    virtual Aldrix::ErrorCode sendRawData(Aldrix::IAldrixUser* user, const char* text,
                                          unsigned int id) = 0;
    virtual Aldrix::ErrorCode sendJsonData(Aldrix::IAldrixUser* user,
                                           Aldrix::encoding::json::ISafeJsonValue* value,
                                           unsigned int id) = 0;
    // Always 4.
    virtual Aldrix::ErrorCode interfaceVersion(Aldrix::IAldrixUser* user) = 0;
    // Uploads the file at `path` with `params` (time-out 600 s).
    virtual Aldrix::ErrorCode sendFileData(Aldrix::IAldrixUser* user, const char* path,
                                           Aldrix::IDataBundle* params, unsigned int id) = 0;

protected:
    ~IReport() = default;
};
ALDRIX_INTERFACE_IDS(IReport, "IReport", "report.IReport", "quorvex.report.IReport")

class IReportEx : public IReport {
public:
    // `attributes` may be null in each of these.
    virtual Aldrix::ErrorCode sendEx(Aldrix::IAldrixUser* user, IReportData* attributes,
                                     IReportData* data, unsigned int id) = 0;
    virtual Aldrix::ErrorCode sendRawDataEx(Aldrix::IAldrixUser* user, IReportData* attributes,
                                            const char* text, unsigned int id) = 0;
    virtual Aldrix::ErrorCode sendJsonDataEx(Aldrix::IAldrixUser* user, IReportData* attributes,
                                             Aldrix::encoding::json::ISafeJsonValue* value,
                                             unsigned int id) = 0;
    virtual Aldrix::ErrorCode sendFileDataEx(Aldrix::IAldrixUser* user, const char* path,
                                             Aldrix::IDataBundle* params,
                                             unsigned int timeoutSeconds, unsigned int id) = 0;

protected:
    ~IReportEx() = default;
};
ALDRIX_INTERFACE_IDS(IReportEx, "IReportEx", "report.IReportEx", "quorvex.report.IReportEx")

}  // namespace report
}  // namespace Quorvex
