#include "CAldrix.h"

#include <sys/stat.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "CAldrixPackageMgr.h"
#include "CAldrixUser.h"
#include "packages/aldrix/AldrixKernel.h"
#include "systemview/sysinsight.h"

namespace Aldrix {

namespace {
std::mutex s_createAldrixLock;
bool s_isCreated = false;

bool equalsIgnoreCase(const char* a, const char* b) {
    return strcasecmp(a, b) == 0;
}

// Whether something is at `path`, a link not followed. Asked of every important directory at
// every start (they exist at all but the first), so no path object is built for it.
bool entryExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}
}  // namespace

CAldrix::CAldrix() = default;

ErrorCode CAldrix::createAldrix(ProcessRole role, IAldrixUser** out) {
    if (role == ProcessRole_Other || out == nullptr) {
        return ERR_INVALID_ARG;
    }
    std::lock_guard<std::mutex> lock(s_createAldrixLock);
    if (s_isCreated) {
        return ERR_GENERAL;
    }
    CAldrix* root = instance();
    if (root == nullptr) {
        s_isCreated = true;
        return ERR_OUT_OF_MEMORY;
    }
    root->init();
    ErrorCode rc = root->createAldrixUser("tester", "tester", out);
    root->m_processRole = role;
    ALDRIX_LOG_TRACE << "当前ALDRIX的进程角色为[" << static_cast<int32_t>(role) << "]";
    s_isCreated = true;
    return rc;
}

ErrorCode CAldrix::init() {
    return guarded([&]() -> ErrorCode {
        // Chinese locale for everything but numbers, which stay "C" so numeric text
        // round-trips; failure (locale not generated) is harmless.
        if (std::setlocale(LC_ALL, "zh_CN.UTF-8") != nullptr) {
            std::setlocale(LC_NUMERIC, "C");
        }
        ::umask(022);

        if (m_superUser != nullptr) {
            m_superUser->release();
            m_superUser = nullptr;
        }
        IAldrixUser* super = nullptr;
        if (_createAldrixUser("Aldrix", "AldrixSuperUser", &super) != ALDRIX_OK ||
            super == nullptr) {
            return ALDRIX_OK;
        }
        m_superUser = super;
        if (CAldrixPackageMgr::get().initialize(m_superUser) != ALDRIX_OK) {
            return ALDRIX_OK;
        }
        _defineBaseDir();
        if (_loadMainConfig() == ALDRIX_OK) {
            _createImportantDirectories();
        }
        return ALDRIX_OK;
    });
}

ErrorCode CAldrix::_createAldrixUser(const char* businessName, const char* userName,
                                     IAldrixUser** out) {
    IAldrixUnknown* unk = nullptr;
    if (CAldrixUser::InternalCreateInstance(&unk, businessName, userName) != ALDRIX_OK ||
        unk == nullptr) {
        return ERR_NO_INTERFACE;
    }
    void* p = nullptr;
    ErrorCode rc = unk->queryInterface(ALDRIXInterface_IAldrixUser, &p);
    unk->release();
    if (rc != ALDRIX_OK || p == nullptr) {
        return ERR_NO_INTERFACE;
    }
    *out = static_cast<IAldrixUser*>(p);
    return ALDRIX_OK;
}

ErrorCode CAldrix::createAldrixUser(const char* businessName, const char* userName,
                                    IAldrixUser** out) {
    if (businessName == nullptr || userName == nullptr || out == nullptr ||
        businessName[0] == '\0' || userName[0] == '\0') {
        return ERR_INVALID_ARG;
    }
    if (equalsIgnoreCase(businessName, "Aldrix") || equalsIgnoreCase(userName, "AldrixSuperUser")) {
        return ERR_NOT_PERMITTED;
    }
    return _createAldrixUser(businessName, userName, out);
}

AldrixKernel* AldrixKernel::instance() {
    return CAldrix::instance();
}

const PackageCreatorEntry* findBuiltinCreator(const char* id) {
    const char* dot = id != nullptr ? std::strchr(id, '.') : nullptr;
    if (dot == nullptr) {
        return nullptr;
    }
    const std::string package(id, static_cast<size_t>(dot - id));
    for (const PackageCreatorEntry& e : PackageCreatorRegistry::get().creators(package.c_str())) {
        if (std::strcmp(e.name, dot + 1) == 0) {
            return &e;
        }
    }
    return nullptr;
}

void* createBuiltinObject(const PackageCreatorEntry* entry) {
    void* out = nullptr;
    if (entry == nullptr || entry->create(nullptr, entry->name, entry->name, &out) != ALDRIX_OK) {
        return nullptr;
    }
    return out;
}

std::string AldrixKernel::getOriginalLoggerDir(bool processLog) const {
    return processLog ? m_ploggerDir : m_loggerDir;
}

ErrorCode CAldrix::_createImportantDirectories() {
    const std::string* dirs[] = {&m_loggerDir, &m_ploggerDir, &m_bundleDir, &m_dataDir};
    for (const std::string* dir : dirs) {
        if (!dir->empty() && entryExists(*dir)) {
            continue;
        }
        std::error_code ec;
        int err = 0;
        if (!dir->empty()) {
            if (std::filesystem::create_directories(*dir, ec) || !ec) {
                continue;
            }
            err = ec.value();
        }
        if (!dir->empty() && entryExists(*dir)) {
            continue;
        }
        const char* tail = (dir == &m_bundleDir) ? "]!" : "]！";
        ALDRIX_LOG_ERROR << "创建目录[" << *dir << "]失败，stdErrCode[" << err << tail;
        return ERR_GENERAL;
    }
    return ALDRIX_OK;
}

}  // namespace Aldrix

// The system insight layer reads the whole-file digest limit through this seam.
int64_t sysview::configuredFullHashLimit(int64_t fallback) {
    const Aldrix::CAldrix* root = Aldrix::CAldrix::instance();
    return root != nullptr ? root->m_maxFileSizeInBytesForFullHash : fallback;
}
