// The process class of the insight gatherer.
#include <cstring>

#include "sysinsight.h"
#include "sysinsight_group.h"
#include "system/procutil.h"

namespace sysview {

namespace {

// Rooms of the process texts, their NULs included.
constexpr uint16_t kPathRoom = 1024;
constexpr uint16_t kCwdRoom = 1024;
constexpr uint16_t kCmdlineRoom = 4096;

// A bit's place is its position, so one conversion serves each class's bit type. It is constexpr
// because the member tables below are built at compile time.
constexpr uint16_t processPlace(ProcPropInsight bit) {
    return static_cast<uint16_t>(fileInsightPlace(bit));
}

}  // namespace

ErrorCode SysInsightTrait<SysInsightClass_Process>::genObjectInfo(
    SysInsightCallback& callback, generic::ScharBuffer& scratch, ProcPropInsight bits,
    SysInsightGenFlag flag, int64_t pid, const sys::mac::kinfo_proc* record) {
    (void)flag;
    sys::mac::kinfo_proc fresh{};
    // A caller that already holds the process record saves this read. The fresh copy lives to the
    // end of the method, because the last group still reads through the pointer.
    if (record == nullptr) {
        fresh = sys::mac::getProcessInfoData(pid);
        record = &fresh;
    }
    // A process that is not running ends the call here, before the callback's record is touched
    // and before any text is placed in the scratch buffer.
    if (!sys::mac::isProcessRuning(record)) {
        return Aldrix::ERR_GONE;
    }
    SysInsightPropRecord out;
    initInsightRecord(out, SysInsightClass_Process, kProcInsightTextProps);

    if ((bits & ProcInsight_Pid) != 0) {
        SysInsightPropData& e = out.props[processPlace(ProcInsight_Pid)];
        e.value = static_cast<uint64_t>(pid);
        e.error = 0;
    }

    // The name comes from the path, so asking for the name reads the path too.
    const ProcPropInsight pathBits =
        (bits & ProcInsight_Name) != 0 ? (bits | ProcInsight_Path) : bits;
    static constexpr PropGroupMember kPath[] = {{processPlace(ProcInsight_Path), kPathRoom}};
    genPropGroup(out, scratch, pathBits, kPath,
                 [&](PropGroupHolders& h) { sys::getProcPath(pid, h.str(0), nullptr); });
    SysInsightPropData& path = out.props[processPlace(ProcInsight_Path)];
    if ((bits & ProcInsight_Name) != 0) {
        SysInsightPropData& name = out.props[processPlace(ProcInsight_Name)];
        // Without a path there is no name, so the name takes over the path's error.
        if (path.error != 0) {
            name.error = path.error;
        } else {
            const char* text = path.text();
            const char* slash = std::strrchr(text, '/');
            // The name is what follows the last slash: "/usr/bin/login" gives "login", and a path
            // without a slash is taken whole.
            const char* base = slash != nullptr ? slash + 1 : text;
            placeInsightText(name, scratch, base, std::strlen(base));
        }
    }
    // This must come after the name is derived, since a path read only for the name is marked as
    // not gathered here. Its bytes still take up room in the scratch buffer.
    if ((bits & ProcInsight_Path) == 0) {
        path.error = kInsightNotGathered;
    }

    static constexpr PropGroupMember kCmdline[] = {
        {processPlace(ProcInsight_Cmdline), kCmdlineRoom}};
    genPropGroup(out, scratch, bits, kCmdline,
                 [&](PropGroupHolders& h) { sys::getCmdline(pid, h.str(0)); });

    static constexpr PropGroupMember kCwd[] = {{processPlace(ProcInsight_Cwd), kCwdRoom}};
    genPropGroup(out, scratch, bits, kCwd,
                 [&](PropGroupHolders& h) { sys::getProcWorkingDir(pid, h.str(0)); });

    static constexpr PropGroupMember kRecord[] = {{processPlace(ProcInsight_Uid), 0},
                                                  {processPlace(ProcInsight_Gid), 0},
                                                  {processPlace(ProcInsight_Ppid), 0},
                                                  {processPlace(ProcInsight_StartTime), 0}};
    // The holder numbers follow the order of the table above, so a new or moved row must be
    // matched here. A fact that was not asked passes null.
    genPropGroup(out, scratch, bits, kRecord, [&](PropGroupHolders& h) {
        sys::mac::getProcessInfo(pid, h.num(0), h.num(1), h.num(2), h.num(3), record);
    });

    // The copied entries still point to texts in the scratch buffer, so the record's texts are
    // good only while that buffer is kept unchanged.
    callback.m_record = out;
    callback.onObjectInfo(callback.m_record);
    return Aldrix::ALDRIX_OK;
}

}  // namespace sysview
