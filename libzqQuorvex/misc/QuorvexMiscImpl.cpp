#include "misc/QuorvexMiscImpl.h"

#include "AldrixClientLog.h"
#include "report/CReportDataMgr.h"

namespace Quorvex {
namespace misc {

using Aldrix::ErrorCode;

namespace {
constexpr int kSavedTasks = 1;
constexpr ErrorCode kUnknownKind = 0xE0010014;
}  // namespace

QuorvexMiscImpl::QuorvexMiscImpl() {
    if (CReportDataMgr::instance()->init() != 0) {
        ZQ_LOG_ERROR << "初始化本地数据库失败，不能获取本地的任务信息，可能会遗漏任务的执行";
    }
}

ErrorCode QuorvexMiscImpl::create(const char* id, void** out) {
    return Aldrix::guarded([&]() -> ErrorCode {
        QuorvexMiscImpl* self = instance();
        if (self == nullptr) {
            return Aldrix::ERR_NO_INTERFACE;
        }
        return self->queryInterface(id, out);
    });
}

ErrorCode QuorvexMiscImpl::clearBundle() {
    return Aldrix::ERR_GENERAL;
}
ErrorCode QuorvexMiscImpl::cloneBundle(Aldrix::IDataBundleBase*, bool) {
    return Aldrix::ERR_GENERAL;
}
ErrorCode QuorvexMiscImpl::hasBundleValue(const char*, bool&) {
    return Aldrix::ERR_GENERAL;
}
ErrorCode QuorvexMiscImpl::eraseBundleValue(const char*) {
    return Aldrix::ERR_GENERAL;
}
ErrorCode QuorvexMiscImpl::getBundleValueType(const char*, Aldrix::VALUETYPE&) {
    return Aldrix::ERR_GENERAL;
}
ErrorCode QuorvexMiscImpl::putBundleValue(const char*, Aldrix::VALUETYPE, const void*, size_t,
                                          bool) {
    return Aldrix::ERR_GENERAL;
}
ErrorCode QuorvexMiscImpl::getBundleValue(const char*, Aldrix::VALUETYPE, unsigned char*, size_t*) {
    return Aldrix::ERR_GENERAL;
}
ErrorCode QuorvexMiscImpl::getBundleValueCount(size_t&) {
    return Aldrix::ERR_GENERAL;
}
ErrorCode QuorvexMiscImpl::getBundleKeyList(Aldrix::IBundleKeyList**) {
    return Aldrix::ERR_GENERAL;
}

uint32_t QuorvexMiscImpl::interfaceVersion(Aldrix::IAldrixUser*) {
    return 1;
}

ErrorCode QuorvexMiscImpl::getQuorvexMiscInfos(Aldrix::IAldrixUser* user, int kind,
                                               Aldrix::IDataBundleList** out) {
    if (user == nullptr || out == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    if (kind != kSavedTasks) {
        return kUnknownKind;
    }
    return Aldrix::guarded([&] { return CReportDataMgr::instance()->genTaskContent(user, out); });
}

ErrorCode QuorvexMiscImpl::removeQuorvexMiscInfos(Aldrix::IAldrixUser* user, int kind,
                                                  Aldrix::IDataBundle* item) {
    if (user == nullptr || item == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    if (kind != kSavedTasks) {
        return kUnknownKind;
    }
    return Aldrix::guarded(
        [&] { return CReportDataMgr::instance()->removeTaskContent(user, item); });
}

}  // namespace misc
}  // namespace Quorvex
