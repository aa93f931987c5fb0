// User elements of the host's user database, by account, by console user or all of them.
//
// Flag words: the first selects the properties to store (HimUserProps.h); the second is
// accepted and unused; both 0 is refused with 0xE0010004.
#pragma once

#include "IAldrix.h"
#include "packages/him/IHimElement.h"

namespace Aldrix::him {

// One process-wide object answers both ids ("him.D42ACF0F-..." version 1 and the quoted id
// of HIM_UserGenEx, version 2).
class HIM_UserGen : public IAldrixUnknown {
public:
    // Not served on this platform: 0xE0010001; 0xE0010004 for a null user, sid or out, an
    // empty sid or both words 0.
    virtual ErrorCode genUserBySid(IAldrixUser* user, const char* sid, HIM_User** out, int64 flags,
                                   int64 flags2) = 0;
    // The element of the account `account`. 0xE0010004 null user, account or out, empty
    // account, both words 0; 0xE0010020 no such account.
    virtual ErrorCode genUserByUserAccount(IAldrixUser* user, const char* account, HIM_User** out,
                                           int64 flags, int64 flags2) = 0;
    // A list of every user's element, in the order of the user database. 0xE0010004 null user
    // or out, both words 0.
    virtual ErrorCode genUsers(IAldrixUser* user, HIM_SystemElementList** out, int64 flags,
                               int64 flags2) = 0;
    // The same walk, each element handed to the controller: onPreEnumElement (key: the uid as a
    // 64-bit number) 1 skips the user, 2 ends the walk; onEnumElement 2 ends the walk.
    // 0xE0010004 null user or controller, both words 0.
    virtual ErrorCode genUsersEx(IAldrixUser* user,
                                 IAldrixEnumControllerEx<HIM_SystemElement>* controller,
                                 int64 flags, int64 flags2) = 0;

protected:
    ~HIM_UserGen() = default;
};
ALDRIX_INTERFACE_IDS(HIM_UserGen, "D42ACF0F-C4C6-43D3-AD12-E85FBD2A4EEB", "",
                     "him.D42ACF0F-C4C6-43D3-AD12-E85FBD2A4EEB")

class HIM_UserGenEx : public HIM_UserGen {
public:
    // Always 2.
    virtual int32_t interfaceVersion(IAldrixUser* user) = 0;
    // The element of the user logged on at the console. 0xE0010004 null user or out, both
    // words 0; 0xE0010020 nobody at the console.
    virtual ErrorCode genActiveUser(IAldrixUser* user, HIM_User** out, int64 flags,
                                    int64 flags2) = 0;

protected:
    ~HIM_UserGenEx() = default;
};
// The quotes belong to the id.
ALDRIX_INTERFACE_IDS(HIM_UserGenEx, "\"B5AA75EC-760D-41CB-B996-A90337553D61\"", "",
                     "him.\"B5AA75EC-760D-41CB-B996-A90337553D61\"")

}  // namespace Aldrix::him
