// The kernel: the one header of another package that every framework package may include,
// besides the others' interface headers (I*.h). It gives what the framework's root knows once
// its main configuration is read (directories, limits, time-outs, the super user), the
// built-in services of the framework's packages as interfaces, and the framework's own log
// statements. Packages reach each other through these, never through each other's classes.
//
//   ALDRIX_LOG_ERROR << "创建目录[" << path << "]失败";
//   encoding::IConverter* conv =
//       builtinSingleton<encoding::IConverter>(encoding::ALDRIXInterface_package_IConverter);
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "AldrixObject.h"
#include "AldrixPackageImpl.h"
#include "IAldrix.h"
#include "system/logseam.h"

namespace Aldrix {

// The root's facts. The root object of package "aldrix" is this object; its fields are set
// while the framework starts (and by tests) and read directly by the services that use them.
class AldrixKernel {
public:
    // The root (made on first use, never destroyed).
    static AldrixKernel* instance();
    // The super user with a reference of the caller's own (empty before the start-up made
    // one), for holding it across a call.
    static ALDRIX_PTR(IAldrixUser, IAldrixUser) superUserRef() {
        AldrixKernel* root = instance();
        IAldrixUser* user = root != nullptr ? root->m_superUser : nullptr;
        if (user != nullptr) {
            user->addRef();
        }
        return ALDRIX_PTR(IAldrixUser, IAldrixUser)(user);
    }

    std::string getOriginalLoggerDir(bool processLog) const;
    std::string getProductName() const { return m_productName; }
    std::string getContentDir() const { return m_contentDir; }
    std::string getHelperDir() const { return m_helperDir; }
    IAldrixUser* superUser() const { return m_superUser; }

    std::string m_productName;
    std::string m_loggerDir;
    std::string m_ploggerDir;
    std::string m_bundleDir;
    std::string m_contentDir;
    std::string m_helperDir;
    std::string m_dataDir;
    int32_t m_processRole = -1;
    int32_t m_maxDBCacheSizeKB = 51200;
    int32_t m_defaultDBTimeoutTimeMS = 1000;
    int32_t m_rpcConnectTimeoutTimeMS = 3000;
    int32_t m_broadcastOperationTimeoutMs = 1000;
    int32_t m_broadcastReconnectIntervalMs = 10000;
    int64_t m_maxFileSizeInBytesForFullHash = 104857600;
    int32_t m_maxBufferSizeInBytesForSmallBuffer = 1048576;
    int32_t m_dumpFileMaxCnt = 3;
    bool m_cabLimitsSet[3] = {false, false, false};
    int64_t m_cabMaxSingleFileSizeInBytes = 0;
    int64_t m_cabMaxFileCount = 0;
    int64_t m_cabMaxTotalFileSizeInBytes = 0;
    int32_t m_contentOperationTimeoutMs = 1000;
    int32_t m_contentReconnectIntervalMs = 5000;
    int32_t m_contentFileOperatorTimeoutMs = 1000;
    int32_t m_genProcCmdlineMaxLength = 1024;
    int64_t m_updateProxyInfoIntervalInSec = 3000;
    // Bounds of one archive extraction (0: off); see compress/IZipExtract.h.
    int64_t m_archiveExtractMaxTotalBytes = 4LL << 30;
    int64_t m_archiveExtractMaxRatio = 1000;
    std::vector<std::string> m_typeOfNotPeFileToGetSignInfo;
    IAldrixUser* m_superUser = nullptr;
    const std::string m_mainConfigName = "libAldrix.xml";

protected:
    AldrixKernel() = default;
    ~AldrixKernel() = default;
};

// The main configuration has been read: the framework log may bind at once (the log package
// implements it).
void frameworkLogConfigured();

// The creator entry of the built-in service `id` ("os.IOS", "aldrix.IIntDataBundleV2") in the
// creator tables of the framework's own packages; null when no package makes it. Needs
// neither a user nor a started framework (the tables are filled while the library loads).
const PackageCreatorEntry* findBuiltinCreator(const char* id);
// A new object of the service `entry` makes, with a reference for the caller (a process-wide
// object is itself; its references are not counted); null for a null entry or when it fails.
void* createBuiltinObject(const PackageCreatorEntry* entry);

// The maker of one built-in service, found once.
template <class I>
class BuiltinFactory {
public:
    explicit BuiltinFactory(const char* id) : m_entry(findBuiltinCreator(id)) {}
    // A new object as interface I (see createBuiltinObject).
    I* create() const { return static_cast<I*>(createBuiltinObject(m_entry)); }

private:
    const PackageCreatorEntry* m_entry;
};

// A new object of the built-in service `id` as interface I (see createBuiltinObject).
template <class I>
I* createBuiltin(const char* id) {
    return static_cast<I*>(createBuiltinObject(findBuiltinCreator(id)));
}

// The process-wide object of the built-in service `id`: looked up once per interface and then
// kept (such objects are never freed); an interface asked for under another identifier too is
// looked up each time under that one.
template <class I>
I* builtinSingleton(const char* id) {
    static const char* const s_id = id;
    static I* const s_object = createBuiltin<I>(id);
    if (id == s_id || (id != nullptr && s_id != nullptr && std::strcmp(id, s_id) == 0)) {
        return s_object;
    }
    return createBuiltin<I>(id);
}

}  // namespace Aldrix

// The framework's own log statements, under the module "Aldrix" (through the system layer's
// log seam, which the log package implements): a statement whose level is filtered out
// evaluates none of its values.
#define ALDRIX_LOG_AT(L) SYS_LOG_AT(static_cast<LOG_LEVEL>(L))
#define ALDRIX_LOG_DIAGNOSE ALDRIX_LOG_AT(3)
#define ALDRIX_LOG_DEBUG ALDRIX_LOG_AT(5)
#define ALDRIX_LOG_TRACE ALDRIX_LOG_AT(10)
#define ALDRIX_LOG_ERROR ALDRIX_LOG_AT(35)
