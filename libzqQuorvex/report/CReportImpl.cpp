#include "report/CReportImpl.h"

#include <cstring>
#include <vector>

#include "AldrixClientLog.h"
#include "CQuorvexImpl.h"
#include "plugin/CPluginMgr.h"
#include "report/CReportMgr.h"

namespace Quorvex {

using Aldrix::ErrorCode;

namespace {

constexpr unsigned kReportImplOrdinary = 1;
constexpr unsigned kFileTimeOut = 600;

bool agentDisabled() {
    return CPluginMgr::instance()->getAgentEnabledFlag() != 1;
}

ErrorCode refuseDisabled() {
    ZQ_LOG_ERROR << "当前Agent的状态是禁用，不允许上报数据";
    return CReportImpl::kAgentDisabled;
}

// The value's compact text: first into 64 KiB, then once more into what it said it needs;
// empty when it cannot be written.
std::string jsonText(Aldrix::encoding::json::ISafeJsonValue* value) {
    std::vector<char> buffer(64 * 1024);
    size_t length = buffer.size();
    ErrorCode rc = value->toString(buffer.data(), &length);
    if (rc == Aldrix::ERR_BUFFER_TOO_SMALL && length > 0) {
        buffer.assign(length, '\0');
        rc = value->toString(buffer.data(), &length);
    }
    if (rc != 0 || length == 0) {
        return std::string();
    }
    return std::string(buffer.data(), std::strlen(buffer.data()));
}

}  // namespace

CReportImpl* CReportImpl::instance() {
    return Aldrix::static_single_instance<CReportImpl>::get();
}

ErrorCode CReportImpl::InternalCreateInstance(const char* requested, void** out) {
    if (out == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    return instance()->queryInterface(requested, out);
}

ErrorCode CReportImpl::queryInterface(const char* name, void** out) {
    if (name == nullptr || out == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    for (const char* id :
         {"IReport", "report.IReport", "quorvex.report.IReport", "IReportEx", "report.IReportEx",
          "quorvex.report.IReportEx", "IAldrixUnknown", "aldrix.IAldrixUnknown"}) {
        if (std::strcmp(name, id) == 0) {
            *out = static_cast<report::IReportEx*>(this);
            return 0;
        }
    }
    return Aldrix::ERR_NO_INTERFACE;
}

ErrorCode CReportImpl::send(Aldrix::IAldrixUser* /*user*/, report::IReportData* data,
                            unsigned int id) {
    if (id == kReportImplOrdinary && agentDisabled()) {
        return refuseDisabled();
    }
    return Aldrix::guarded([&] { return CReportMgr::instance()->sendData(data, id, nullptr); });
}

ErrorCode CReportImpl::sendRawData(Aldrix::IAldrixUser* /*user*/, const char* text,
                                   unsigned int id) {
    if (id == kReportImplOrdinary && agentDisabled()) {
        return refuseDisabled();
    }
    return Aldrix::guarded([&] { return CReportMgr::instance()->sendRawData(text, id, nullptr); });
}

ErrorCode CReportImpl::sendJsonData(Aldrix::IAldrixUser* /*user*/,
                                    Aldrix::encoding::json::ISafeJsonValue* value,
                                    unsigned int id) {
    if (value == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    if (id == kReportImplOrdinary && agentDisabled()) {
        return refuseDisabled();
    }
    return Aldrix::guarded([&] {
        const std::string text = jsonText(value);
        return CReportMgr::instance()->sendRawData(text.c_str(), id, nullptr);
    });
}

ErrorCode CReportImpl::interfaceVersion(Aldrix::IAldrixUser* /*user*/) {
    return 4;
}

ErrorCode CReportImpl::sendFileData(Aldrix::IAldrixUser* /*user*/, const char* path,
                                    Aldrix::IDataBundle* params, unsigned int id) {
    if (agentDisabled()) {
        return refuseDisabled();
    }
    return Aldrix::guarded(
        [&] { return CReportMgr::instance()->sendFileData(path, params, kFileTimeOut, id); });
}

ErrorCode CReportImpl::sendEx(Aldrix::IAldrixUser* user, report::IReportData* attributes,
                              report::IReportData* data, unsigned int id) {
    if (user == nullptr || data == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    if (id == kReportImplOrdinary && agentDisabled()) {
        return refuseDisabled();
    }
    return Aldrix::guarded([&] { return CReportMgr::instance()->sendData(data, id, attributes); });
}

ErrorCode CReportImpl::sendRawDataEx(Aldrix::IAldrixUser* user, report::IReportData* attributes,
                                     const char* text, unsigned int id) {
    if (user == nullptr || text == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    if (id == kReportImplOrdinary && agentDisabled()) {
        return refuseDisabled();
    }
    return Aldrix::guarded(
        [&] { return CReportMgr::instance()->sendRawData(text, id, attributes); });
}

ErrorCode CReportImpl::sendJsonDataEx(Aldrix::IAldrixUser* user, report::IReportData* attributes,
                                      Aldrix::encoding::json::ISafeJsonValue* value,
                                      unsigned int id) {
    if (user == nullptr || value == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    if (id == kReportImplOrdinary && agentDisabled()) {
        return refuseDisabled();
    }
    return Aldrix::guarded([&] {
        const std::string text = jsonText(value);
        return CReportMgr::instance()->sendRawData(text.c_str(), id, attributes);
    });
}

ErrorCode CReportImpl::sendFileDataEx(Aldrix::IAldrixUser* /*user*/, const char* path,
                                      Aldrix::IDataBundle* params, unsigned int timeoutSeconds,
                                      unsigned int id) {
    if (agentDisabled()) {
        return refuseDisabled();
    }
    return Aldrix::guarded(
        [&] { return CReportMgr::instance()->sendFileData(path, params, timeoutSeconds, id); });
}

// ---- CReportDataImpl

CReportDataImpl::CReportDataImpl() {
    Aldrix::IAldrixUser* user = CQuorvexImpl::instance()->getAldrixUser();
    void* p = nullptr;
    if (user != nullptr && user->createAldrixInterface("aldrix.IDataBundle", &p) == 0) {
        m_inner = static_cast<Aldrix::IDataBundle*>(p);
    }
}

CReportDataImpl::~CReportDataImpl() {
    if (m_inner != nullptr) {
        m_inner->release();
    }
}

report::IReportData* CReportDataImpl::create(ErrorCode* error) {
    Aldrix::IAldrixUnknown* unknown = nullptr;
    ErrorCode rc = InternalCreateInstance(&unknown);
    void* p = nullptr;
    if (rc == 0 && unknown != nullptr) {
        rc = unknown->queryInterface(report::ALDRIXInterface_IReportData, &p);
        unknown->release();
    }
    if (error != nullptr) {
        *error = rc;
    }
    return rc == 0 ? static_cast<report::IReportData*>(p) : nullptr;
}

ErrorCode CReportDataImpl::clearBundle() {
    return m_inner != nullptr ? m_inner->clearBundle() : Aldrix::ERR_GENERAL;
}
ErrorCode CReportDataImpl::cloneBundle(Aldrix::IDataBundleBase* target, bool overwrite) {
    return m_inner != nullptr ? m_inner->cloneBundle(target, overwrite) : Aldrix::ERR_GENERAL;
}
ErrorCode CReportDataImpl::hasBundleValue(const char* key, bool& present) {
    return m_inner != nullptr ? m_inner->hasBundleValue(key, present) : Aldrix::ERR_GENERAL;
}
ErrorCode CReportDataImpl::eraseBundleValue(const char* key) {
    return m_inner != nullptr ? m_inner->eraseBundleValue(key) : Aldrix::ERR_GENERAL;
}
ErrorCode CReportDataImpl::getBundleValueType(const char* key, Aldrix::VALUETYPE& type) {
    return m_inner != nullptr ? m_inner->getBundleValueType(key, type) : Aldrix::ERR_GENERAL;
}
ErrorCode CReportDataImpl::putBundleValue(const char* key, Aldrix::VALUETYPE type, const void* data,
                                          size_t length, bool overwrite) {
    return m_inner != nullptr ? m_inner->putBundleValue(key, type, data, length, overwrite)
                              : Aldrix::ERR_GENERAL;
}
ErrorCode CReportDataImpl::getBundleValue(const char* key, Aldrix::VALUETYPE type,
                                          unsigned char* buffer, size_t* length) {
    return m_inner != nullptr ? m_inner->getBundleValue(key, type, buffer, length)
                              : Aldrix::ERR_GENERAL;
}
ErrorCode CReportDataImpl::getBundleValueCount(size_t& count) {
    return m_inner != nullptr ? m_inner->getBundleValueCount(count) : Aldrix::ERR_GENERAL;
}
ErrorCode CReportDataImpl::getBundleKeyList(Aldrix::IBundleKeyList** list) {
    return m_inner != nullptr ? m_inner->getBundleKeyList(list) : Aldrix::ERR_GENERAL;
}

ErrorCode CReportDataImpl::setReportMethod(report::ReportMethod method) {
    m_method.store(method);
    return 0;
}

report::ReportMethod CReportDataImpl::getReportMethod() {
    return m_method.load();
}

}  // namespace Quorvex
