#include "packages/him/user/HIM_UserImpl.h"

#include <pwd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AldrixPackageImpl.h"
#include "packages/him/user/HimUserProps.h"
#include "system/userinfo_internal.h"

namespace Aldrix::him {

namespace {

using sysview::SysInsightPropData;

const HIMBidirectionalMap& userMap() {
    static const HIMBidirectionalMap map = mapFromRows(kUserProps);
    return map;
}

// Record fields, then logon times.
constexpr uint16_t kUserOrder[] = {1, 0, 2, 3, 10, 4, 5, 20, 21, 22, 23};

constexpr uint64_t kLogonBits = sysview::UserInsight_LastLogon | sysview::UserInsight_LastLogoff |
                                sysview::UserInsight_LastConsoleLogon |
                                sysview::UserInsight_LastConsoleLogoff;

uint64_t insightBitsFor(int64 wanted) {
    uint64_t bits = userMap().getAllInsightProp(wanted);
    if ((wanted & UserProp_ConsoleLoggedOn) != 0) {
        bits |= sysview::UserInsight_LastConsoleLogon | sysview::UserInsight_LastConsoleLogoff;
    }
    if ((bits & kLogonBits) != 0) {
        bits |= sysview::UserInsight_Name;
    }
    return bits;
}

// Gathers one user record into fill.element, then the console-logon marker (whose answer never
// rejects). False when a value rejected the user; the gathering ends there.
bool gatherUser(const passwd* record, const HimFill& fill, generic::ScharBuffer& scratch,
                const sys::mac::LogonInfoTokens* tokens) {
    const int64 wanted = fill.resultFlags | filterFlagsOf(fill.context);
    scratch.used = 0;
    sysview::SysInsightCallback callback;
    if (sysview::SysInsight<sysview::SysInsightClass_User>::genObjectInfo(
            callback, scratch, insightBitsFor(wanted), sysview::SysInsightGenFlag_None, record,
            tokens) != ALDRIX_OK) {
        return false;
    }
    const bool wantsMarker = (wanted & UserProp_ConsoleLoggedOn) != 0;
    int64_t consoleLogon = 0;
    int64_t consoleLogoff = 0;
    const bool accepted =
        fillFromRecord(callback.m_record, kUserOrder, sizeof(kUserOrder) / sizeof(kUserOrder[0]),
                       userMap(), &_getUserPropType, fill, [&](const SysInsightPropData& entry) {
                           if (!wantsMarker || entry.error != 0) {
                               return;
                           }
                           if (entry.index == kUserConsoleLogonInsightBit) {
                               consoleLogon = entry.number();
                           } else if (entry.index == kUserConsoleLogoffInsightBit) {
                               consoleLogoff = entry.number();
                           }
                       });
    if (wantsMarker) {
        const int32_t marker = consoleLogoff < consoleLogon ? 1 : 0;
        matchSysInsightPropFromContext(UserProp_ConsoleLoggedOn, VT_INT32, &marker, sizeof(marker),
                                       fill);
    }
    return accepted;
}

// One account of the user database, with its own copy of the texts.
struct UserRecord {
    std::string name, password, gecos, dir, shell;
    uid_t uid = 0;
    gid_t gid = 0;

    passwd view() {
        passwd pw{};
        pw.pw_name = &name[0];
        pw.pw_passwd = &password[0];
        pw.pw_uid = uid;
        pw.pw_gid = gid;
        pw.pw_gecos = &gecos[0];
        pw.pw_dir = &dir[0];
        pw.pw_shell = &shell[0];
        return pw;
    }
};

std::string textOf(const char* p) {
    return p != nullptr ? std::string(p) : std::string();
}

// The whole user database, read from its start. The cursor is shared by the process, so two
// walks must not interleave; copying the records first keeps it out of controllers' hands.
std::vector<UserRecord> readUserDatabase() {
    static std::mutex cursor;
    std::lock_guard<std::mutex> lock(cursor);
    std::vector<UserRecord> records;
    std::vector<char> buffer(16384);
    setpwent();
    for (;;) {
        passwd pw{};
        passwd* result = nullptr;
        const int rc = getpwent_r(&pw, buffer.data(), buffer.size(), &result);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || result == nullptr) {
            break;
        }
        UserRecord r;
        r.name = textOf(pw.pw_name);
        r.password = textOf(pw.pw_passwd);
        r.gecos = textOf(pw.pw_gecos);
        r.dir = textOf(pw.pw_dir);
        r.shell = textOf(pw.pw_shell);
        r.uid = pw.pw_uid;
        r.gid = pw.pw_gid;
        records.push_back(std::move(r));
    }
    endpwent();
    return records;
}

}  // namespace

VALUETYPE _getUserPropType(int64 flag) {
    return propTypeIn(kUserProps, flag);
}

ErrorCode HIM_UserImpl::genUserBySid(const char* sid, int64 flags, HIM_User** out) {
    (void)sid;
    (void)flags;
    (void)out;
    return ERR_NOT_IMPL;
}

ErrorCode HIM_UserImpl::genUserByUserAccount(const char* account, int64 flags, HIM_User** out) {
    const int64 uid = sysview::getInsightUserIDByName(account);
    return _genUserByInsightUserID(uid, flags, out);
}

ErrorCode HIM_UserImpl::genActiveAccount(int64 flags, HIM_User** out) {
    const int64 uid = sysview::getActiveInsightID();
    return _genUserByInsightUserID(uid, flags, out);
}

ErrorCode HIM_UserImpl::_genUserByInsightUserID(const int64& uid, int64 flags, HIM_User** out) {
    HIM_User* element = nullptr;
    const ErrorCode made = makeObject<HIM_UserImpl>(&element);
    if (made != ALDRIX_OK) {
        return made;
    }
    sys::detail::PasswdRecord record;
    if (uid < 0 || uid > static_cast<int64>(UINT32_MAX) ||
        !record.lookupByUid(static_cast<uid_t>(uid))) {
        element->release();
        return ERR_GONE;
    }
    HimFill fill;
    fill.element = element;
    fill.resultFlags = flags;
    std::unique_ptr<generic::ScharBuffer> scratch(new generic::ScharBuffer);
    gatherUser(record.get(), fill, *scratch, nullptr);
    *out = element;
    return ALDRIX_OK;
}

ErrorCode HIM_UserImpl::genUsers(int64 flags, HIM_SystemElementList** out,
                                 HIM_AnonyQueryContext* context,
                                 IAldrixEnumControllerEx<HIM_SystemElement>* controller) {
    if (flags == 0 || (out == nullptr && controller == nullptr)) {
        return ERR_INVALID_ARG;
    }
    HIM_SystemElementList* list = nullptr;
    if (out != nullptr) {
        const ErrorCode made = makeObject<HIM_SystemElementListImpl>(&list);
        if (made != ALDRIX_OK) {
            return made;
        }
    }
    ALDRIX_PTR(HIM_SystemElementList, HIM_SystemElementList) heldList(list);

    const int64 wanted = flags | filterFlagsOf(context);
    sys::mac::LogonInfoTokens tokens;
    if ((insightBitsFor(wanted) & kLogonBits) != 0) {
        tokens = sys::mac::getUsersLogonInfoToken(0);
    }
    const bool askFirst = controller != nullptr && !hasAnyConstraint(context);
    std::unique_ptr<generic::ScharBuffer> scratch(new generic::ScharBuffer);
    std::vector<UserRecord> records = readUserDatabase();

    for (UserRecord& r : records) {
        HIM_User* made = nullptr;
        if (makeObject<HIM_UserImpl>(&made) != ALDRIX_OK) {
            continue;
        }
        ALDRIX_PTR(HIM_User, HIM_User) element(made);
        HIM_SystemElement* asElement = static_cast<HIM_SystemElement*>(made);
        if (askFirst) {
            const int64 key = static_cast<int64>(r.uid);
            const EnumControl answer = controller->onPreEnumElement(asElement, &key, nullptr);
            if (isSkip(answer)) {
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
        const passwd view = r.view();
        if (!gatherUser(&view, fill, *scratch, &tokens)) {
            continue;
        }
        if (controller != nullptr) {
            const EnumControl answer = controller->onEnumElement(asElement, nullptr, nullptr);
            if (isStop(answer)) {
                break;
            }
            if (isSkip(answer)) {
                continue;
            }
        }
        if (list != nullptr) {
            list->addInstance(asElement);
        }
    }
    if (out != nullptr) {
        *out = heldList.detach();
    }
    return ALDRIX_OK;
}

// ---- generator ----

ErrorCode HIM_UserGenImpl::queryInterface(const char* name, void** out) {
    if (name == nullptr || out == nullptr) {
        return ERR_INVALID_ARG;
    }
    void* found = findInterface(name);
    if (found == nullptr) {
        const InterfaceIdSet v1 = interfaceIds<HIM_UserGen>();
        if (detail::sameId(v1.shortId, name) || detail::sameId(v1.fullId, name)) {
            found = static_cast<HIM_UserGenEx*>(this);
        }
    }
    if (found == nullptr) {
        return ERR_NO_INTERFACE;
    }
    *out = found;
    return ALDRIX_OK;
}

ErrorCode HIM_UserGenImpl::genUserBySid(IAldrixUser* user, const char* sid, HIM_User** out,
                                        int64 flags, int64 flags2) {
    if (user == nullptr || sid == nullptr || out == nullptr || !flagWordsValid(flags, flags2) ||
        sid[0] == '\0') {
        return ERR_INVALID_ARG;
    }
    return HIM_UserImpl::genUserBySid(sid, flags, out);
}

ErrorCode HIM_UserGenImpl::genUserByUserAccount(IAldrixUser* user, const char* account,
                                                HIM_User** out, int64 flags, int64 flags2) {
    if (user == nullptr || account == nullptr || out == nullptr || !flagWordsValid(flags, flags2) ||
        account[0] == '\0') {
        return ERR_INVALID_ARG;
    }
    return guarded(
        [&]() -> ErrorCode { return HIM_UserImpl::genUserByUserAccount(account, flags, out); });
}

ErrorCode HIM_UserGenImpl::genUsers(IAldrixUser* user, HIM_SystemElementList** out, int64 flags,
                                    int64 flags2) {
    if (user == nullptr || out == nullptr || !flagWordsValid(flags, flags2)) {
        return ERR_INVALID_ARG;
    }
    return guarded(
        [&]() -> ErrorCode { return HIM_UserImpl::genUsers(flags, out, nullptr, nullptr); });
}

ErrorCode HIM_UserGenImpl::genUsersEx(IAldrixUser* user,
                                      IAldrixEnumControllerEx<HIM_SystemElement>* controller,
                                      int64 flags, int64 flags2) {
    if (user == nullptr || controller == nullptr || !flagWordsValid(flags, flags2)) {
        return ERR_INVALID_ARG;
    }
    return guarded(
        [&]() -> ErrorCode { return HIM_UserImpl::genUsers(flags, nullptr, nullptr, controller); });
}

int32_t HIM_UserGenImpl::interfaceVersion(IAldrixUser* user) {
    (void)user;
    return 2;
}

ErrorCode HIM_UserGenImpl::genActiveUser(IAldrixUser* user, HIM_User** out, int64 flags,
                                         int64 flags2) {
    if (user == nullptr || out == nullptr || !flagWordsValid(flags, flags2)) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode { return HIM_UserImpl::genActiveAccount(flags, out); });
}

ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_HIM, "D42ACF0F-C4C6-43D3-AD12-E85FBD2A4EEB", 1,
                        HIM_UserGenImpl);
ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_HIM, "\"B5AA75EC-760D-41CB-B996-A90337553D61\"", 2,
                        HIM_UserGenImpl);

}  // namespace Aldrix::him
