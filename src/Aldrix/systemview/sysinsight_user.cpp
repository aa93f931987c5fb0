// The user class of the insight gatherer and the user questions of the insight layer.
#include "sysinsight.h"
#include "sysinsight_group.h"
#include "system/userinfo.h"

namespace sysview {

namespace {

// Room of each user text: 255 bytes and the NUL.
constexpr uint16_t kUserText = 256;

constexpr uint16_t userPlace(UserPropInsight bit) {
    return static_cast<uint16_t>(fileInsightPlace(bit));
}

// Any one of these bits makes the name necessary, as the lookup of the logon times takes a name
// and not a number.
constexpr UserPropInsight kLogonFacts = UserInsight_LastLogon | UserInsight_LastLogoff |
                                        UserInsight_LastConsoleLogon |
                                        UserInsight_LastConsoleLogoff;

}  // namespace

ErrorCode SysInsightTrait<SysInsightClass_User>::genObjectInfo(
    SysInsightCallback& callback, generic::ScharBuffer& scratch, UserPropInsight bits,
    SysInsightGenFlag flag, const passwd* record, const sys::mac::LogonInfoTokens* tokens) {
    (void)flag;
    // The method does not look the user up itself. Without a record from the caller there is
    // nothing to report, and the callback is not called.
    if (record == nullptr) {
        return Aldrix::ERR_GONE;
    }
    SysInsightPropRecord out;
    initInsightRecord(out, SysInsightClass_User, kUserInsightTextProps);

    // The logon times are looked up by name, so the name is read whenever they are asked.
    const UserPropInsight recordBits = bits | ((bits & kLogonFacts) != 0 ? UserInsight_Name : 0);
    static constexpr PropGroupMember kRecord[] = {
        {userPlace(UserInsight_Uid), 0},
        {userPlace(UserInsight_Name), kUserText},
        {userPlace(UserInsight_Gid), 0},
        {userPlace(UserInsight_PasswordField), kUserText},
        {userPlace(UserInsight_HomeDir), kUserText},
        {userPlace(UserInsight_ChangeTime), 0},
        {userPlace(UserInsight_ExpireTime), 0},
    };
    // The reader takes its arguments in another order than the table: the group number is holder
    // 2, the home directory 4 and the password field 3. Check both orders when changing either.
    genPropGroup(out, scratch, recordBits, kRecord, [&](PropGroupHolders& h) {
        sys::unix::getUserInfo(record, h.num(0), h.num(2), h.str(1), h.str(4), h.str(3), h.num(5),
                               h.num(6));
    });

    static constexpr PropGroupMember kLogon[] = {
        {userPlace(UserInsight_LastLogon), 0},
        {userPlace(UserInsight_LastLogoff), 0},
        {userPlace(UserInsight_LastConsoleLogon), 0},
        {userPlace(UserInsight_LastConsoleLogoff), 0},
    };
    // This refers to the entry that the group above has just filled, so the logon group has to run
    // after it.
    const SysInsightPropData& name = out.props[userPlace(UserInsight_Name)];
    genPropGroup(out, scratch, bits, kLogon, [&](PropGroupHolders& h) {
        if (name.error != 0) {
            // A time that was asked must not come back marked as not gathered, so that mark
            // becomes ERR_GONE. Other errors of the name are passed on as they are.
            const ErrorCode err = name.error == kInsightNotGathered ? Aldrix::ERR_GONE : name.error;
            for (size_t i = 0; i < 4; ++i) {
                sys::setNumError(h.num(i), err);
            }
            return;
        }
        sys::mac::getUserLastLogonTime(name.text(), h.num(0), h.num(1), h.num(2), h.num(3), tokens);
        // The history reader gives 0 for a time it met no record of: that time was not read.
        for (size_t i = 0; i < 4; ++i) {
            // The holder is null for a time that was not asked. A time that already has an error
            // keeps it.
            LowNumOutput* t = h.num(i);
            if (t != nullptr && t->error == 0 && t->value == 0) {
                t->error = Aldrix::ERR_GONE;
            }
        }
    });

    callback.m_record = out;
    callback.onObjectInfo(callback.m_record);
    return Aldrix::ALDRIX_OK;
}

int64_t getActiveInsightID() {
    return sys::getActiveUserID_inl();
}

// Gives -1 for a null name, a failed lookup or a user number that could not be read. 0 cannot
// serve for that, since it is root's number.
int64_t getInsightUserIDByName(const char* name) {
    if (name == nullptr) {
        return -1;
    }
    LowNumOutput uid;
    // The call's result and the holder's error are checked separately, as the call can report
    // success while the number itself has an error.
    if (sys::unix::getUserInfoByName(name, &uid, nullptr, nullptr, nullptr, nullptr, nullptr) !=
            0 ||
        uid.error != 0) {
        return -1;
    }
    return uid.value;
}

}  // namespace sysview
