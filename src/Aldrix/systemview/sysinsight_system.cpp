// The system class of the insight gatherer: facts the system layer reads once per process.
#include "sysinsight.h"
#include "sysinsight_group.h"
#include "system/osinfo.h"

namespace sysview {

namespace {

constexpr uint16_t kHostNameRoom = 256;

constexpr uint16_t systemPlace(SystemPropInsight bit) {
    return static_cast<uint16_t>(fileInsightPlace(bit));
}

}  // namespace

ErrorCode SysInsightTrait<SysInsightClass_System>::genObjectInfo(SysInsightCallback& callback,
                                                                 generic::ScharBuffer& scratch,
                                                                 SystemPropInsight bits,
                                                                 SysInsightGenFlag flag) {
    (void)flag;
    SysInsightPropRecord out;
    initInsightRecord(out, SysInsightClass_System, kSystemInsightTextProps);

    // Each group makes its own system call, so asking for the processor count alone reads neither
    // the host name nor the times.
    static constexpr PropGroupMember kName[] = {
        {systemPlace(SystemInsight_HostName), kHostNameRoom}};
    genPropGroup(out, scratch, bits, kName,
                 [&](PropGroupHolders& h) { sys::getHostName(h.str(0)); });

    static constexpr PropGroupMember kTimes[] = {{systemPlace(SystemInsight_BootTime), 0},
                                                 {systemPlace(SystemInsight_ShutdownTime), 0}};
    genPropGroup(out, scratch, bits, kTimes, [&](PropGroupHolders& h) {
        // Both are read when either is asked.
        LowNumOutput boot;
        // The results go to local holders first, because the group's holder for a time that was
        // not asked is null.
        LowNumOutput shutdown;
        sys::getSystemLastBootTime(&boot);
        sys::getSystemLastShutdownTime(&shutdown);
        // The whole holder is copied, error included, so a failed read of one time reaches its own
        // entry and leaves the other time alone.
        if (LowNumOutput* b = h.num(0)) {
            *b = boot;
        }
        if (LowNumOutput* s = h.num(1)) {
            *s = shutdown;
        }
    });

    static constexpr PropGroupMember kCpu[] = {{systemPlace(SystemInsight_CpuCount), 0}};
    genPropGroup(out, scratch, bits, kCpu,
                 [&](PropGroupHolders& h) { sys::getCpuCoreCount(h.num(0)); });

    // The record is delivered even when single facts failed. The return value speaks for the call
    // as a whole, and each entry carries its own error.
    callback.m_record = out;
    callback.onObjectInfo(callback.m_record);
    return Aldrix::ALDRIX_OK;
}

}  // namespace sysview
