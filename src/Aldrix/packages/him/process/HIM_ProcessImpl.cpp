#include "packages/him/process/HIM_ProcessImpl.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "packages/him/process/HimProcessProps.h"
#include "system/procutil.h"
#include "system/userinfo_internal.h"

namespace Aldrix::him {

namespace {

using sysview::SysInsightPropData;

// The process pair, then the two derived pairs.
struct ProcessMaps {
    HIMBidirectionalMap process;
    HIMBidirectionalMap file;
    HIMBidirectionalMap user;
};

const ProcessMaps& processMaps() {
    static const ProcessMaps maps = [] {
        ProcessMaps m;
        m.process = mapFromRows(kProcessProps);
        m.file = mapFromRows(kProcessFileProps);
        m.user = mapFromRows(kProcessUserProps);
        return m;
    }();
    return maps;
}

// Built when the library is loaded.
const ProcessMaps& s_loadedMaps = processMaps();

// Own facts in the order they are taken: pid, path, name, command line, working directory,
// then the record's uid, group, parent and start time.
constexpr uint16_t kProcessOrder[] = {0, 4, 3, 5, 7, 1, 2, 6, 10};
constexpr uint16_t kUidBit = 1;
constexpr uint16_t kPathBit = 4;
// The executable's facts in the order they are taken.
constexpr uint16_t kDerivedFileOrder[] = {16, 15, 20, 21, 22, 23};

uint64_t insightBitsFor(int64 wanted, bool withPath) {
    const ProcessMaps& maps = processMaps();
    uint64_t bits = maps.process.getAllInsightProp(wanted);
    if (withPath || maps.file.getAllInsightProp(wanted) != 0) {
        bits |= sysview::ProcInsight_Path;
    }
    if (maps.user.getAllInsightProp(wanted) != 0) {
        bits |= sysview::ProcInsight_Uid;
    }
    return bits;
}

// The executable and owner of one process, remembered for its derived values.
struct ProcessDepend {
    bool pathKnown = false;
    std::string path;
    bool uidKnown = false;
    int64_t uid = -1;
};

// What the name-or-path walk compares with the executable path; null members are not compared.
struct NameOrPath {
    const char* name;
    const char* path;
};

bool nameOrPathMatches(const NameOrPath& wanted, const char* path) {
    if (wanted.path != nullptr && std::strcmp(path, wanted.path) != 0) {
        return false;
    }
    if (wanted.name != nullptr) {
        const char* slash = std::strrchr(path, '/');
        const char* base = slash != nullptr ? slash + 1 : path;
        if (std::strcmp(base, wanted.name) != 0) {
            return false;
        }
    }
    return true;
}

// Gathers the process's own facts into fill.element. False when it was rejected.
bool gatherProcess(int64 pid, const sys::mac::kinfo_proc& record, const HimFill& fill, int64 wanted,
                   const NameOrPath* filter, generic::ScharBuffer& scratch, ProcessDepend& depend) {
    scratch.used = 0;
    sysview::SysInsightCallback callback;
    if (sysview::SysInsight<sysview::SysInsightClass_Process>::genObjectInfo(
            callback, scratch, insightBitsFor(wanted, filter != nullptr),
            sysview::SysInsightGenFlag_None, pid, &record) != ALDRIX_OK) {
        return false;
    }
    for (uint16_t index : kProcessOrder) {
        const SysInsightPropData& entry = callback.m_record.props[index];
        if (entry.error == 0 && index == kUidBit) {
            depend.uidKnown = true;
            depend.uid = entry.number();
        } else if (entry.error == 0 && index == kPathBit) {
            depend.pathKnown = true;
            depend.path = entry.text();
        }
        if (filter != nullptr && index == kPathBit &&
            (entry.error != 0 || !nameOrPathMatches(*filter, entry.text()))) {
            return false;
        }
        if (!matchPropFromInsight(entry, processMaps().process, &_getProcPropType, fill)) {
            return false;
        }
    }
    return true;
}

// The executable's and the owner's facts, as a disk-file and a user element gather them. They
// never reject the process: a value that fails is left out, and a failed executable value ends
// the executable's values.
void gatherDerived(const ProcessDepend& depend, int64 wanted, const HimFill& fill) {
    const ProcessMaps& maps = processMaps();
    const uint64_t fileBits = maps.file.getAllInsightProp(wanted);
    if (fileBits != 0 && depend.pathKnown) {
        std::unique_ptr<generic::ScharBuffer> scratch(new generic::ScharBuffer);
        scratch->used = 0;
        sysview::SysInsightCallback callback;
        if (sysview::SysInsight<sysview::SysInsightClass_File>::genObjectInfo(
                callback, *scratch, fileBits, sysview::SysInsightGenFlag_None, depend.path.c_str(),
                sysview::FileInsightGenFlag_None) == ALDRIX_OK) {
            for (uint16_t index : kDerivedFileOrder) {
                if (!matchPropFromInsight(callback.m_record.props[index], maps.file,
                                          &_getProcPropType, fill)) {
                    break;
                }
            }
        }
    }
    const uint64_t userBits = maps.user.getAllInsightProp(wanted);
    if (userBits != 0 && depend.uidKnown && depend.uid >= 0 &&
        depend.uid <= static_cast<int64_t>(UINT32_MAX)) {
        sys::detail::PasswdRecord record;
        if (!record.lookupByUid(static_cast<uid_t>(depend.uid))) {
            return;
        }
        std::unique_ptr<generic::ScharBuffer> scratch(new generic::ScharBuffer);
        scratch->used = 0;
        sysview::SysInsightCallback callback;
        if (sysview::SysInsight<sysview::SysInsightClass_User>::genObjectInfo(
                callback, *scratch, userBits, sysview::SysInsightGenFlag_None, record.get(),
                nullptr) == ALDRIX_OK) {
            matchPropFromInsight(callback.m_record.props[0], maps.user, &_getProcPropType, fill);
        }
    }
}

// The walk over every running process shared by the name-or-path walk and the enumeration.
// `handOn(element)` takes each accepted element; the walk keeps no reference to it after.
template <class HandOn>
void walkProcesses(int64 flags, HIM_AnonyQueryContext* context,
                   IAldrixEnumControllerEx<HIM_SystemElement>* controller, const NameOrPath* filter,
                   unsigned maxCount, HandOn&& handOn) {
    const int64 wanted = flags | filterFlagsOf(context);
    const bool askFirst = controller != nullptr && !hasAnyConstraint(context);
    std::unique_ptr<generic::ScharBuffer> scratch(new generic::ScharBuffer);
    HIM_Process* element = nullptr;  // kept for the next pid when not handed on
    unsigned delivered = 0;
    for (const int64_t pid : sys::mac::getProcPidList()) {
        const sys::mac::kinfo_proc record = sys::mac::getProcessInfoData(pid);
        if (!sys::mac::isProcessRuning(&record)) {
            continue;
        }
        if (element == nullptr && makeObject<HIM_ProcessImpl>(&element) != ALDRIX_OK) {
            element = nullptr;
            continue;
        }
        HIM_SystemElement* asElement = static_cast<HIM_SystemElement*>(element);
        if (askFirst) {
            const int64 key = pid;
            const EnumControl answer = controller->onPreEnumElement(asElement, &key, nullptr);
            if (isSkip(answer)) {
                element->clearBundle();
                continue;
            }
            if (isStop(answer)) {
                break;
            }
        }
        HimFill fill;
        fill.element = asElement;
        fill.context = context;
        fill.resultFlags = flags;
        ProcessDepend depend;
        if (!gatherProcess(pid, record, fill, wanted, filter, *scratch, depend)) {
            element->clearBundle();
            continue;
        }
        gatherDerived(depend, wanted, fill);
        if (controller != nullptr) {
            const EnumControl answer = controller->onEnumElement(asElement, nullptr, nullptr);
            if (isStop(answer)) {
                break;
            }
            if (isSkip(answer)) {
                element->clearBundle();
                continue;
            }
        }
        handOn(element);
        element->release();
        element = nullptr;
        if (maxCount != 0 && ++delivered >= maxCount) {
            break;
        }
    }
    if (element != nullptr) {
        element->release();
    }
}

}  // namespace

VALUETYPE _getProcPropType(int64 flag) {
    const VALUETYPE own = propTypeIn(kProcessProps, flag);
    if (own != static_cast<VALUETYPE>(-1)) {
        return own;
    }
    const VALUETYPE file = propTypeIn(kProcessFileProps, flag);
    return file != static_cast<VALUETYPE>(-1) ? file : propTypeIn(kProcessUserProps, flag);
}

ErrorCode HIM_ProcessImpl::genProcessById(int64 pid, int64 flags, HIM_Process** out) {
    HIM_Process* element = nullptr;
    const ErrorCode made = makeObject<HIM_ProcessImpl>(&element);
    if (made != ALDRIX_OK) {
        return made;
    }
    const sys::mac::kinfo_proc record = sys::mac::getProcessInfoData(pid);
    if (!sys::mac::isProcessRuning(&record)) {
        element->release();
        return ERR_GONE;
    }
    HimFill fill;
    fill.element = element;
    fill.resultFlags = flags;
    std::unique_ptr<generic::ScharBuffer> scratch(new generic::ScharBuffer);
    ProcessDepend depend;
    gatherProcess(pid, record, fill, flags, nullptr, *scratch, depend);
    gatherDerived(depend, flags, fill);
    *out = element;
    return ALDRIX_OK;
}

ErrorCode HIM_ProcessImpl::genProcessByNameOrPath(
    const char* name, const char* path, int64 flags, HIM_ProcessList** out,
    IAldrixEnumControllerEx<HIM_SystemElement>* controller) {
    HIM_ProcessList* list = nullptr;
    if (out != nullptr) {
        const ErrorCode made = makeObject<HIM_ProcessListImpl>(&list);
        if (made != ALDRIX_OK) {
            return made;
        }
    }
    const NameOrPath filter{name, path};
    walkProcesses(flags, nullptr, controller, &filter, 0, [&](HIM_Process* element) {
        if (list != nullptr) {
            list->addInstance(element);
        }
    });
    if (out != nullptr) {
        *out = list;
    }
    return ALDRIX_OK;
}

ErrorCode HIM_ProcessImpl::genProcesses(int64 flags, HIM_SystemElementList** out,
                                        HIM_AnonyQueryContext* context,
                                        IAldrixEnumControllerEx<HIM_SystemElement>* controller,
                                        unsigned maxCount) {
    HIM_SystemElementList* list = nullptr;
    if (out != nullptr) {
        const ErrorCode made = makeObject<HIM_SystemElementListImpl>(&list);
        if (made != ALDRIX_OK) {
            return ERR_NO_INTERFACE;
        }
    }
    walkProcesses(flags, context, controller, nullptr, maxCount, [&](HIM_Process* element) {
        if (list != nullptr) {
            list->addInstance(static_cast<HIM_SystemElement*>(element));
        }
    });
    if (out != nullptr) {
        *out = list;
    }
    return ALDRIX_OK;
}

// ---- generator ----

ErrorCode HIM_ProcessGenImpl::getProcessById(IAldrixUser* user, int64 pid, HIM_Process** out,
                                             int64 flags, int64 flags2) {
    if (pid == -1 || user == nullptr || out == nullptr || !flagWordsValid(flags, flags2)) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode { return HIM_ProcessImpl::genProcessById(pid, flags, out); });
}

ErrorCode HIM_ProcessGenImpl::getProcessByNameOrPath(IAldrixUser* user, const char* name,
                                                     const char* path, HIM_ProcessList** out,
                                                     int64 flags, int64 flags2) {
    if (user == nullptr || out == nullptr || (name == nullptr && path == nullptr) ||
        !flagWordsValid(flags, flags2)) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        return HIM_ProcessImpl::genProcessByNameOrPath(name, path, flags, out, nullptr);
    });
}

// ---- operations ----

ErrorCode HIM_ProcessOperImpl::terminateProcessByPID(IAldrixUser* user, int64 pid, int) {
    // A pid of 0 or below would signal a process group or every process.
    if (user == nullptr || pid <= 0 || pid > INT32_MAX) {
        return ERR_INVALID_ARG;
    }
    sys::killProcess(pid, 0, true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    for (;;) {
        const sys::mac::kinfo_proc record = sys::mac::getProcessInfoData(pid);
        if (!sys::mac::isProcessRuning(&record)) {
            return ALDRIX_OK;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (std::chrono::steady_clock::now() >= deadline) {
            return ERR_GENERAL;
        }
    }
}

ErrorCode HIM_ProcessOperImpl::impersonateActiveUserToken(IAldrixUser* user) {
    (void)user;
    return ERR_NOT_IMPL;
}

ErrorCode HIM_ProcessOperImpl::impersonateSystemToken(IAldrixUser* user) {
    (void)user;
    return ERR_NOT_IMPL;
}

ErrorCode HIM_ProcessOperImpl::revertImpersonatedToken(IAldrixUser* user) {
    (void)user;
    return ERR_NOT_IMPL;
}

}  // namespace Aldrix::him
