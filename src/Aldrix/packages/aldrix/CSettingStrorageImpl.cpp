#include "CSettingStrorageImpl.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "../../AldrixPackageImpl.h"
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

ErrorCode CSettingStrorageImpl::clearBundle() {
    return m_bundle != nullptr ? m_bundle->clearBundle() : ERR_GENERAL;
}

ErrorCode CSettingStrorageImpl::cloneBundle(IDataBundleBase* target, bool overwrite) {
    return m_bundle != nullptr ? m_bundle->cloneBundle(target, overwrite) : ERR_GENERAL;
}

ErrorCode CSettingStrorageImpl::hasBundleValue(const char* key, bool& present) {
    return m_bundle != nullptr ? m_bundle->hasBundleValue(key, present) : ERR_GENERAL;
}

ErrorCode CSettingStrorageImpl::eraseBundleValue(const char* key) {
    return m_bundle != nullptr ? m_bundle->eraseBundleValue(key) : ERR_GENERAL;
}

ErrorCode CSettingStrorageImpl::getBundleValueType(const char* key, VALUETYPE& type) {
    return m_bundle != nullptr ? m_bundle->getBundleValueType(key, type) : ERR_GENERAL;
}

ErrorCode CSettingStrorageImpl::putBundleValue(const char* key, VALUETYPE type, const void* data,
                                               size_t length, bool overwrite) {
    return m_bundle != nullptr ? m_bundle->putBundleValue(key, type, data, length, overwrite)
                               : ERR_GENERAL;
}

ErrorCode CSettingStrorageImpl::getBundleValue(const char* key, VALUETYPE type,
                                               unsigned char* buffer, size_t* length) {
    return m_bundle != nullptr ? m_bundle->getBundleValue(key, type, buffer, length) : ERR_GENERAL;
}

ErrorCode CSettingStrorageImpl::getBundleValueCount(size_t& count) {
    return m_bundle != nullptr ? m_bundle->getBundleValueCount(count) : ERR_GENERAL;
}

ErrorCode CSettingStrorageImpl::getBundleKeyList(IBundleKeyList** list) {
    return m_bundle != nullptr ? m_bundle->getBundleKeyList(list) : ERR_GENERAL;
}

}  // namespace Aldrix
