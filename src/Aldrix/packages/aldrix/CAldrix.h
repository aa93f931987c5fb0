// The root object: start-up of the framework, its configured directories, limits and
// time-outs, and its super user.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "AldrixObject.h"
#include "IAldrix.h"

namespace Aldrix {

namespace encoding::xml {
class ISafeRapidXmlDOMNode;
}

class CAldrix : public CObjectBaseImpl<CAldrix, IAldrix>, public singleton_object {
public:
    CAldrix();

    ErrorCode init() override;
    ErrorCode createAldrixUser(const char* businessName, const char* userName,
                               IAldrixUser** out) override;

    // createAldrix: the whole start-up, once per process.
    static ErrorCode createAldrix(ProcessRole role, IAldrixUser** out);

    std::string getOriginalLoggerDir(bool processLog) const;
    std::string getProductName() const { return m_productName; }
    std::string getContentDir() const { return m_contentDir; }
    std::string getHelperDir() const { return m_helperDir; }
    IAldrixUser* superUser() const { return m_superUser; }
    // The super user with a reference of the caller's own (empty before the start-up made
    // one), for holding it across a call.
    static ALDRIX_PTR(IAldrixUser, IAldrixUser) superUserRef() {
        CAldrix* root = instance();
        IAldrixUser* user = root != nullptr ? root->m_superUser : nullptr;
        if (user != nullptr) {
            user->addRef();
        }
        return ALDRIX_PTR(IAldrixUser, IAldrixUser)(user);
    }

    // Fields, read directly by the services that use them.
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

    ErrorCode _createAldrixUser(const char* businessName, const char* userName, IAldrixUser** out);
    ErrorCode _createImportantDirectories();
    // Defines "%basedir%" as the running executable's directory.
    ErrorCode _defineBaseDir();
    // Reads "libAldrix.xml" beside the executable; 0, 0xE0010000 (no genuine XML file) or
    // 0xE001000C (wrong root element, or a section missing: nothing applied).
    ErrorCode _loadMainConfig();
    ErrorCode _loadMainConfigFile(const std::string& path);
    // One "config" entry; a missing or empty name or value changes nothing.
    void _applyConfig(const char* name, const char* value);
    // The entries of the "packages" section, recorded with the package manager.
    void _loadPackageEntries(encoding::xml::ISafeRapidXmlDOMNode* packages);
    // A directory value with "%basedir%" expanded, ending with "/"; false when the expansion
    // fails.
    bool _loadCommonConfig(const char* value, std::string& out);
};

}  // namespace Aldrix
