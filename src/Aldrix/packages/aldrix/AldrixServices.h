// The small services of package "aldrix": errors, permission checker, interface versions.
#pragma once

#include <map>
#include <shared_mutex>
#include <string>

#include "AldrixObject.h"
#include "IAldrix.h"

namespace Aldrix {

class CErrorsImpl : public CObjectBaseImpl<CErrorsImpl, IErrors>, public singleton_object {
public:
    ErrorCode getWin32LastError() override { return ERR_GENERAL; }
    ErrorCode getWin32LastErrorMessage(ErrorCode, char* buf, size_t size, unsigned int) override {
        return (buf == nullptr || size == 0) ? ERR_INVALID_ARG : ERR_GENERAL;
    }
};

class CPermissionCheckerImpl : public CObjectBaseImpl<CPermissionCheckerImpl, IPermissionChecker>,
                               public singleton_object {
public:
    ErrorCode checkPermission(const IAldrixUser*, AldrixPermission, bool&, const char*,
                              const char*) override {
        return ALDRIX_OK;
    }
};

class CAldrixPackageManagerImpl
    : public CObjectBaseImpl<CAldrixPackageManagerImpl, IAldrixPackageManager>,
      public singleton_object {
public:
    uint64_t getInterfaceVersion(const IAldrixUser* user, const char* id, ErrorCode* err) override;

private:
    std::shared_mutex m_lock;
    std::map<std::string, uint64_t> m_idCache;
    std::map<std::string, ErrorCode> m_packageCache;
};

}  // namespace Aldrix
