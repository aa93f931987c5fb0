// The package manager: built-in package table, configured outer-package paths and the map
// of packages by name.
#pragma once

#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "AldrixObject.h"
#include "IAldrix.h"

namespace Aldrix {

class CAldrixPackageMgr {
public:
    typedef IAldrixPackage* (*BuiltinCreateFn)();
    static constexpr size_t kBuiltinSlots = 32;

    struct _PACKAGE_PARAM {
        std::string workdir;
        std::string path;
    };

    static CAldrixPackageMgr& get() { return *static_single_instance<CAldrixPackageMgr>::get(); }

    // Stores a built-in package's creation function in the next slot; false (and nothing
    // written) when the table is full.
    static bool registerBuiltIn(BuiltinCreateFn fn);
    static size_t builtInCount();

    // Creates, initialises and places every built-in package (with the super user).
    ErrorCode initialize(IAldrixUser* user);
    // Records an outer package's library; the first entry of a name wins.
    ErrorCode _addPackagePath(const char* name, const char* path, const char* workdir);
    // The package of that name with one reference for the caller; loads an outer package
    // on first use.
    ErrorCode getPackageByName(const char* name, IAldrixPackage** out);
    // Loads a configured outer package through its createPackage export.
    ErrorCode _loadOuterPackage(const char* name, IAldrixPackage** out);

    // For tests and diagnostics: the names currently placed.
    std::map<std::string, IAldrixPackage*> packagesSnapshot();
    bool packagePath(const std::string& name, _PACKAGE_PARAM& out);

private:
    friend class static_single_instance<CAldrixPackageMgr>;
    CAldrixPackageMgr() = default;
    ErrorCode _initBuiltInPackages(IAldrixUser* user);

    std::map<std::string, _PACKAGE_PARAM> m_packagePaths;
    std::mutex m_pathsLock;
    std::shared_mutex m_lock;
    std::map<std::string, IAldrixPackage*> m_packages;
};

}  // namespace Aldrix
