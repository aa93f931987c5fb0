#include "AldrixServices.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "AldrixPackageImpl.h"
#include "CAldrixPackageMgr.h"

namespace Aldrix {

ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_ALDRIX, "IErrors", 1, CErrorsImpl);
ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_ALDRIX, "IAldrixPackageManager", 1, CAldrixPackageManagerImpl);
ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_ALDRIX, "IPermissionChecker", 1, CPermissionCheckerImpl);

uint64_t CAldrixPackageManagerImpl::getInterfaceVersion(const IAldrixUser* user, const char* id,
                                                        ErrorCode* err) {
    auto setErr = [&](ErrorCode e) {
        if (err != nullptr) {
            *err = e;
        }
    };
    if (user == nullptr || id == nullptr || id[0] == '\0') {
        setErr(ERR_INVALID_ARG);
        return 0;
    }
    setErr(ALDRIX_OK);
    const char* dot = std::strchr(id, '.');
    if (dot == nullptr) {
        setErr(ERR_INVALID_ARG);
        return 0;
    }
    uint64_t result = 0;
    ErrorCode rc = guarded([&]() -> ErrorCode {
        std::string packageName(id, dot - id);
        {
            std::shared_lock<std::shared_mutex> lock(m_lock);
            auto it = m_idCache.find(id);
            if (it != m_idCache.end()) {
                result = it->second;
                return ALDRIX_OK;
            }
            auto pit = m_packageCache.find(packageName);
            if (pit != m_packageCache.end()) {
                return pit->second != ALDRIX_OK ? pit->second : ERR_INTERFACE_NOT_LISTED;
            }
        }
        ErrorCode listResult = ALDRIX_OK;
        std::vector<_INTERFACE_NAME> records(128);
        size_t count = 128;
        IAldrixPackage* pkg = nullptr;
        listResult = CAldrixPackageMgr::get().getPackageByName(packageName.c_str(), &pkg);
        if (listResult == ALDRIX_OK && pkg == nullptr) {
            listResult = ERR_NO_PACKAGE;
        }
        if (listResult == ALDRIX_OK) {
            for (auto& r : records) {
                r.tag = 1;
            }
            if (pkg->getSupporrtedInterfaces(records.data(), &count) != ALDRIX_OK || count == 0) {
                listResult = ERR_NO_INTERFACE_LIST;
            }
        }
        if (pkg != nullptr) {
            pkg->release();
        }
        std::unique_lock<std::shared_mutex> lock(m_lock);
        m_packageCache.emplace(packageName, listResult);
        if (listResult != ALDRIX_OK) {
            return listResult;
        }
        uint64_t version = 0;
        bool matched = false;
        for (size_t i = 0; i < count; ++i) {
            records[i].name[sizeof(records[i].name) - 1] = '\0';
            m_idCache[packageName + "." + records[i].name] = records[i].version;
            if (std::strcmp(records[i].name, dot + 1) == 0) {
                matched = true;
                version = records[i].version;
            }
        }
        if (!matched || version == 0) {
            return ERR_INTERFACE_NOT_LISTED;
        }
        result = version;
        return ALDRIX_OK;
    });
    if (rc != ALDRIX_OK) {
        setErr(rc);
        return 0;
    }
    return result;
}

}  // namespace Aldrix
