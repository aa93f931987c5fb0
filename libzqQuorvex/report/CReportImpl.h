// The report service objects of the package: the one report service of the process
// ("report.IReport", "report.IReportEx") and the report bundle ("report.IReportData"). They
// check their arguments and the agent's enabled state and hand reports to the report manager.
#pragma once

#include <atomic>

#include "AldrixObject.h"
#include "public/IReport.h"

namespace Quorvex {

class CReportImpl : public report::IReportEx {
public:
    static constexpr Aldrix::ErrorCode kAgentDisabled = 0xE0011312;

    static CReportImpl* instance();
    // The single instance, queried for `requested` (the package's factory row).
    static Aldrix::ErrorCode InternalCreateInstance(const char* requested, void** out);

    uint32_t addRef() override { return Aldrix::kSingletonRefCount; }
    uint32_t release() override { return Aldrix::kSingletonRefCount; }
    Aldrix::ErrorCode queryInterface(const char* name, void** out) override;

    Aldrix::ErrorCode send(Aldrix::IAldrixUser* user, report::IReportData* data,
                           unsigned int id) override;
    Aldrix::ErrorCode sendRawData(Aldrix::IAldrixUser* user, const char* text,
                                  unsigned int id) override;
    Aldrix::ErrorCode sendJsonData(Aldrix::IAldrixUser* user,
                                   Aldrix::encoding::json::ISafeJsonValue* value,
                                   unsigned int id) override;
    Aldrix::ErrorCode interfaceVersion(Aldrix::IAldrixUser* user) override;
    Aldrix::ErrorCode sendFileData(Aldrix::IAldrixUser* user, const char* path,
                                   Aldrix::IDataBundle* params, unsigned int id) override;
    Aldrix::ErrorCode sendEx(Aldrix::IAldrixUser* user, report::IReportData* attributes,
                             report::IReportData* data, unsigned int id) override;
    Aldrix::ErrorCode sendRawDataEx(Aldrix::IAldrixUser* user, report::IReportData* attributes,
                                    const char* text, unsigned int id) override;
    Aldrix::ErrorCode sendJsonDataEx(Aldrix::IAldrixUser* user, report::IReportData* attributes,
                                     Aldrix::encoding::json::ISafeJsonValue* value,
                                     unsigned int id) override;
    Aldrix::ErrorCode sendFileDataEx(Aldrix::IAldrixUser* user, const char* path,
                                     Aldrix::IDataBundle* params, unsigned int timeoutSeconds,
                                     unsigned int id) override;
};

// A report bundle: the bundle operations go to an inner "aldrix.IDataBundle" (0xE0010000 for
// every one of them when it could not be made), plus the report method.
class CReportDataImpl : public Aldrix::CObjectBaseImpl<CReportDataImpl, report::IReportData> {
public:
    CReportDataImpl();
    ~CReportDataImpl() override;

    Aldrix::ErrorCode clearBundle() override;
    Aldrix::ErrorCode cloneBundle(Aldrix::IDataBundleBase* target, bool overwrite) override;
    Aldrix::ErrorCode hasBundleValue(const char* key, bool& present) override;
    Aldrix::ErrorCode eraseBundleValue(const char* key) override;
    Aldrix::ErrorCode getBundleValueType(const char* key, Aldrix::VALUETYPE& type) override;
    Aldrix::ErrorCode putBundleValue(const char* key, Aldrix::VALUETYPE type, const void* data,
                                     size_t length, bool overwrite) override;
    Aldrix::ErrorCode getBundleValue(const char* key, Aldrix::VALUETYPE type, unsigned char* buffer,
                                     size_t* length) override;
    Aldrix::ErrorCode getBundleValueCount(size_t& count) override;
    Aldrix::ErrorCode getBundleKeyList(Aldrix::IBundleKeyList** list) override;

    Aldrix::ErrorCode setReportMethod(report::ReportMethod method) override;
    report::ReportMethod getReportMethod() override;

    // A new bundle with one reference in *out, or null and the error.
    static report::IReportData* create(Aldrix::ErrorCode* error = nullptr);

private:
    Aldrix::IDataBundle* m_inner = nullptr;
    std::atomic<report::ReportMethod> m_method{0};
};

}  // namespace Quorvex
