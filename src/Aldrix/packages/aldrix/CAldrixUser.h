// Users: a caller's handle to the framework, and the process-wide default user.
#pragma once

#include <mutex>
#include <set>
#include <string>

#include "AldrixObject.h"
#include "IAldrix.h"

namespace Aldrix {

class CAldrixUser : public CObjectBaseImpl<CAldrixUser, IAldrixUser> {
public:
    CAldrixUser(const char* businessName, const char* userName);

    ErrorCode getBusinessName(char* buf, size_t* len) const override;
    ErrorCode getUserName(char* buf, size_t* len) const override;
    ErrorCode createAldrixInterface(const char* id, void** out) const override;
    ErrorCode createAldrixUser(const char* businessName, const char* userName,
                               IAldrixUser** out) const override;

    IAldrixUser* asUser() { return static_cast<IAldrixUser*>(this); }

protected:
    std::string m_userName;
    std::string m_businessName;
};

class CAldrixDefaultUser : public CAldrixUser {
public:
    CAldrixDefaultUser();

    // The default user's IAldrixUser part (made on first call; no reference added).
    static IAldrixUser* getDefaultUser();
    static CAldrixDefaultUser* instance();

    uint32_t release() override { return kDefaultUserRefCount; }
    ErrorCode createAldrixInterface(const char* id, void** out) const override;
    // Adds the ";"-separated identifiers to the permitted set.
    ErrorCode setPermittedInterface(const char* list);

private:
    mutable std::mutex m_permittedLock;
    std::set<std::string> m_permitted;
};

}  // namespace Aldrix
