#include "CAldrixPackageMgr.h"

#include <cstring>
#include <vector>

#include "OuterPackageLoader.h"
#include "packages/aldrix/AldrixKernel.h"

namespace Aldrix {

namespace {
// Constant-initialised, so registrations from any unit's static initialiser land here
// whatever the order of initialisation.
CAldrixPackageMgr::BuiltinCreateFn AldrixIAldrixPackageContainer[CAldrixPackageMgr::kBuiltinSlots];
size_t AldrixIAldrixPackageIndex = 0;
size_t s_refusedRegistrations = 0;
}  // namespace

bool CAldrixPackageMgr::registerBuiltIn(BuiltinCreateFn fn) {
    if (AldrixIAldrixPackageIndex >= kBuiltinSlots) {
        ++s_refusedRegistrations;  // logged at start-up; logging is not ready this early
        return false;
    }
    AldrixIAldrixPackageContainer[AldrixIAldrixPackageIndex++] = fn;
    return true;
}

size_t CAldrixPackageMgr::builtInCount() {
    return AldrixIAldrixPackageIndex;
}

ErrorCode CAldrixPackageMgr::initialize(IAldrixUser* user) {
    return _initBuiltInPackages(user);
}

ErrorCode CAldrixPackageMgr::_initBuiltInPackages(IAldrixUser* user) {
    return guarded([&]() -> ErrorCode {
        if (s_refusedRegistrations != 0) {
            ALDRIX_LOG_ERROR << "内置包表已满，忽略了[" << s_refusedRegistrations << "]个注册！";
        }
        std::vector<IAldrixPackage*> pkgs;
        for (size_t i = 0; i < AldrixIAldrixPackageIndex; ++i) {
            pkgs.push_back(AldrixIAldrixPackageContainer[i]());
        }
        for (IAldrixPackage* pkg : pkgs) {
            if (pkg == nullptr) {
                continue;
            }
            if (pkg->initialize(user) != ALDRIX_OK) {
                return ERR_GENERAL;
            }
            char name[256] = {0};
            size_t len = 255;
            if (pkg->getPackageName(name, &len) != ALDRIX_OK) {
                name[0] = '\0';
            }
            std::unique_lock<std::shared_mutex> lock(m_lock);
            if (m_packages.count(name) == 0) {
                pkg->addRef();
                m_packages.emplace(name, pkg);
            }
        }
        return ALDRIX_OK;
    });
}

ErrorCode CAldrixPackageMgr::_addPackagePath(const char* name, const char* path,
                                             const char* workdir) {
    if (name == nullptr || path == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        std::lock_guard<std::mutex> lock(m_pathsLock);
        m_packagePaths.emplace(name, _PACKAGE_PARAM{workdir ? workdir : "", path});
        return ALDRIX_OK;
    });
}

bool CAldrixPackageMgr::packagePath(const std::string& name, _PACKAGE_PARAM& out) {
    std::lock_guard<std::mutex> lock(m_pathsLock);
    auto it = m_packagePaths.find(name);
    if (it == m_packagePaths.end()) {
        return false;
    }
    out = it->second;
    return true;
}

ErrorCode CAldrixPackageMgr::getPackageByName(const char* name, IAldrixPackage** out) {
    if (name == nullptr || name[0] == '\0' || out == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        {
            std::unique_lock<std::shared_mutex> lock(m_lock);
            auto it = m_packages.find(name);
            if (it != m_packages.end()) {
                *out = it->second;
                it->second->addRef();
                return ALDRIX_OK;
            }
        }
        IAldrixPackage* loaded = nullptr;
        ErrorCode rc = _loadOuterPackage(name, &loaded);
        if (rc != ALDRIX_OK || loaded == nullptr) {
            if (loaded != nullptr) {
                loaded->release();
            }
            return rc != ALDRIX_OK ? rc : ERR_NO_PACKAGE;
        }
        {
            std::unique_lock<std::shared_mutex> lock(m_lock);
            if (m_packages.count(name) == 0) {
                loaded->addRef();
                m_packages.emplace(name, loaded);
            }
        }
        *out = loaded;
        return ALDRIX_OK;
    });
}

ErrorCode CAldrixPackageMgr::_loadOuterPackage(const char* name, IAldrixPackage** out) {
    _PACKAGE_PARAM param;
    if (!packagePath(name, param)) {
        ALDRIX_LOG_ERROR << "获取包[" << name << "]库路径失败！包内接口将无法使用！";
        return ERR_NO_PACKAGE;
    }
    return loadOuterPackage(name, param.path, param.workdir, out);
}

std::map<std::string, IAldrixPackage*> CAldrixPackageMgr::packagesSnapshot() {
    std::shared_lock<std::shared_mutex> lock(m_lock);
    return m_packages;
}

}  // namespace Aldrix
