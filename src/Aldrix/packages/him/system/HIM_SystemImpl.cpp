/*
 * Builds one element that describes the host. The generator's entry point checks its arguments
 * and, inside guarded, hands over to the static genSystemInfo, which makes the element and has
 * _genSystem fill it. The values come from a record that the insight layer leaves in a local
 * callback, and they are copied one property at a time for the requested flags.
 */
#include "packages/him/system/HIM_SystemImpl.h"

#include <memory>

#include "packages/him/system/HimSystemProps.h"

namespace Aldrix::him {

namespace {

// A value the element refused to store.
constexpr ErrorCode kErrStoreFailed = 0xE0010018;

const HIMBidirectionalMap& systemMap() {
    static const HIMBidirectionalMap map = mapFromRows(kSystemProps);
    return map;
}

constexpr uint16_t kSystemOrder[] = {0, 10, 11, 12};

}  // namespace

VALUETYPE _getSystemPropType(int64 flag) {
    return propTypeIn(kSystemProps, flag);
}

ErrorCode HIM_SystemImpl::_genSystem(int64 flags, HIM_System* element) {
    const HIMBidirectionalMap& map = systemMap();
    std::unique_ptr<generic::ScharBuffer> scratch(new generic::ScharBuffer);
    scratch->used = 0;
    sysview::SysInsightCallback callback;
    sysview::SysInsight<sysview::SysInsightClass_System>::genObjectInfo(
        callback, *scratch, map.getAllInsightProp(flags), sysview::SysInsightGenFlag_None);
    for (uint16_t index : kSystemOrder) {
        const sysview::SysInsightPropData& entry = callback.m_record.props[index];
        // Flags 0x200400 ask for boot time and processor count: indexes 10 and 12 are stored,
        // while 0 and 11 fail the mask and are passed over without an error.
        const int64 flag = map.flagOfInsight(index);
        // A computer name too long for its room is not read and stays out.
        if (flag == 0 || entry.error != 0 || (flags & flag) == 0) {
            continue;
        }
        const VALUETYPE type = _getSystemPropType(flag);
        unsigned char number[8];
        const void* bytes = nullptr;
        const size_t length = insightValueBytes(entry, type, number, &bytes);
        if (element->putBundleValue(flag, type, bytes, length, true) != ALDRIX_OK) {
            return kErrStoreFailed;
        }
    }
    return ALDRIX_OK;
}

ErrorCode HIM_SystemImpl::genSystemInfo(int64 flags, HIM_System** out) {
    HIM_System* element = nullptr;
    if (makeObject<HIM_SystemImpl>(&element) != ALDRIX_OK) {
        return ERR_NO_INTERFACE;
    }
    const ErrorCode rc = _genSystem(flags, element);
    if (rc != ALDRIX_OK) {
        // A half-filled element is dropped here and `out` stays unwritten, so a caller has nothing
        // to release after a failure.
        element->release();
        return rc;
    }
    *out = element;
    return ALDRIX_OK;
}

ErrorCode HIM_SystemGenImpl::genSystemInfo(IAldrixUser* user, HIM_System** out, int64 flags,
                                           int64 flags2) {
    if (user == nullptr || out == nullptr || !flagWordsValid(flags, flags2)) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode { return HIM_SystemImpl::genSystemInfo(flags, out); });
}

}  // namespace Aldrix::him
