// User elements and the routines behind the user generator.
#pragma once

#include "packages/him/HimElementImpl.h"
#include "packages/him/IHimQuery.h"
#include "packages/him/user/IHimUser.h"

namespace Aldrix::him {

class HIM_UserImpl : public HimElementImpl<HIM_UserImpl, HIM_User, ElementType_User> {
public:
    // Not served on this platform: 0xE0010001.
    static ErrorCode genUserBySid(const char* sid, int64 flags, HIM_User** out);
    // The element of the named account; 0xE0010020 when there is none.
    static ErrorCode genUserByUserAccount(const char* account, int64 flags, HIM_User** out);
    // The element of the console user; 0xE0010020 when there is none.
    static ErrorCode genActiveAccount(int64 flags, HIM_User** out);
    // The element of a user id, no context; 0xE0010020 for a negative uid or one without a
    // user record. A failed store ends the gathering; the element is still handed out.
    static ErrorCode _genUserByInsightUserID(const int64& uid, int64 flags, HIM_User** out);
    // The walk over every user; out and controller are each optional, one is required
    // (0xE0010004, as for flags 0).
    static ErrorCode genUsers(int64 flags, HIM_SystemElementList** out,
                              HIM_AnonyQueryContext* context,
                              IAldrixEnumControllerEx<HIM_SystemElement>* controller);
};

class HIM_UserGenImpl : public CObjectBaseImpl<HIM_UserGenImpl, HIM_UserGenEx>,
                        public singleton_object {
public:
    ErrorCode queryInterface(const char* name, void** out) override;

    ErrorCode genUserBySid(IAldrixUser* user, const char* sid, HIM_User** out, int64 flags,
                           int64 flags2) override;
    ErrorCode genUserByUserAccount(IAldrixUser* user, const char* account, HIM_User** out,
                                   int64 flags, int64 flags2) override;
    ErrorCode genUsers(IAldrixUser* user, HIM_SystemElementList** out, int64 flags,
                       int64 flags2) override;
    ErrorCode genUsersEx(IAldrixUser* user, IAldrixEnumControllerEx<HIM_SystemElement>* controller,
                         int64 flags, int64 flags2) override;
    int32_t interfaceVersion(IAldrixUser* user) override;
    ErrorCode genActiveUser(IAldrixUser* user, HIM_User** out, int64 flags, int64 flags2) override;
};

}  // namespace Aldrix::him
