#include "CSettingStrorageImpl.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "AldrixPackageImpl.h"
#include "BundleForwarding.h"
#include "CAldrix.h"
#include "bundle/CFileDataBundleImpl.h"

namespace Aldrix {

ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_ALDRIX, "ISettingStrorage", 1, CSettingStrorageImpl);

CSettingStrorageImpl::~CSettingStrorageImpl() {
    if (m_bundle != nullptr) {
        m_bundle->release();
    }
}

bool CSettingStrorageImpl::isSafeSectionName(const char* name) {
    if (name == nullptr || name[0] == '\0' || name[0] == '/') {
        return false;
    }
    const char* p = name;
    while (true) {
        const char* end = std::strchr(p, '/');
        size_t n = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
        if (n == 2 && p[0] == '.' && p[1] == '.') {
            return false;
        }
        if (end == nullptr) {
            return true;
        }
        p = end + 1;
    }
}

ErrorCode CSettingStrorageImpl::openStrorage(const char* name) {
    // Section names are the product's constants; one that could leave the bundle directory
    // would let a caller passing outside text replace any file the process may write.
    if (!isSafeSectionName(name)) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        std::string dir = CAldrix::instance()->m_bundleDir;
        if (dir.empty()) {
            return ERR_GENERAL;
        }
        if (dir.back() != '/') {
            dir += '/';
        }
        // A directory that cannot be made shows up as the bundle's failure to write its file.
        std::error_code ignored;
        std::filesystem::create_directories(dir, ignored);
        const std::string path = dir + name;
        if (m_file == nullptr) {
            IAldrixUnknown* unk = nullptr;
            ErrorCode rc = guarded([&]() -> ErrorCode {
                return CFileDataBundleImpl::InternalCreateInstance(&unk, path.c_str());
            });
            if (rc != ALDRIX_OK || unk == nullptr) {
                return ERR_OUT_OF_MEMORY;
            }
            void* p = nullptr;
            unk->queryInterface(ALDRIXInterface_IDataBundle, &p);
            unk->release();
            if (p == nullptr) {
                return ERR_OUT_OF_MEMORY;
            }
            m_bundle = static_cast<IDataBundle*>(p);
            m_file = static_cast<CFileDataBundleImpl*>(m_bundle);
        } else {
            m_file->init(path.c_str());
        }
        return ALDRIX_OK;
    });
}

ALDRIX_FORWARD_BUNDLE_BASE(CSettingStrorageImpl, m_bundle)

}  // namespace Aldrix
