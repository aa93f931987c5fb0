#include "CAldrixUser.h"

#include <ios>

#include "CAldrix.h"
#include "CAldrixPackageMgr.h"
#include "packages/aldrix/AldrixKernel.h"

namespace Aldrix {

CAldrixUser::CAldrixUser(const char* businessName, const char* userName) {
    if (businessName != nullptr && userName != nullptr && businessName[0] != '\0') {
        m_businessName = businessName;
        m_userName = userName;
    }
}

ErrorCode CAldrixUser::getBusinessName(char* buf, size_t* len) const {
    return copyTextOut(m_businessName, buf, len);
}

ErrorCode CAldrixUser::getUserName(char* buf, size_t* len) const {
    return copyTextOut(m_userName, buf, len);
}

ErrorCode CAldrixUser::createAldrixInterface(const char* id, void** out) const {
    if (id == nullptr || id[0] == '\0' || out == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        const char* dot = std::strchr(id, '.');
        if (dot == nullptr) {
            ALDRIX_LOG_ERROR << "User[" << m_businessName << "-" << m_userName << "]尝试创建接口["
                             << id << "]，格式非法直接拒绝！";
            return ERR_INVALID_ARG;
        }
        std::string packageName(id, dot - id);
        IAldrixPackage* pkg = nullptr;
        ErrorCode rc = CAldrixPackageMgr::get().getPackageByName(packageName.c_str(), &pkg);
        if (rc != ALDRIX_OK || pkg == nullptr) {
            ALDRIX_LOG_ERROR << "User[" << m_businessName << "-" << m_userName << "]尝试创建接口["
                             << id << "]，找不到package直接拒绝！";
            return rc != ALDRIX_OK ? rc : ERR_INVALID_ARG;
        }
        void* obj = nullptr;
        rc = pkg->createAldrixInterface(this, dot + 1, &obj);
        pkg->release();
        if (rc == ALDRIX_OK && obj != nullptr) {
            *out = obj;
            return ALDRIX_OK;
        }
        char hex[16];
        std::snprintf(hex, sizeof(hex), "%x", rc);
        ALDRIX_LOG_ERROR << "User[" << m_businessName << "-" << m_userName << "]尝试创建接口[" << id
                         << "]失败！错误码[" << hex << "]";
        // A package that answers success without an object has created nothing.
        return rc != ALDRIX_OK ? rc : ERR_NO_INTERFACE;
    });
}

ErrorCode CAldrixUser::createAldrixUser(const char* businessName, const char* userName,
                                        IAldrixUser** out) const {
    if (businessName == nullptr || userName == nullptr || out == nullptr ||
        businessName[0] == '\0' || userName[0] == '\0') {
        return ERR_INVALID_ARG;
    }
    return CAldrix::instance()->createAldrixUser(businessName, userName, out);
}

CAldrixDefaultUser::CAldrixDefaultUser() : CAldrixUser(BUSINESS_NAME_DEFAULT, USER_NAME_DEFAULT) {}

CAldrixDefaultUser* CAldrixDefaultUser::instance() {
    static std::mutex m_defaultUserLck;
    static CAldrixDefaultUser* s_defaultUser = nullptr;
    std::lock_guard<std::mutex> lock(m_defaultUserLck);
    if (s_defaultUser == nullptr) {
        s_defaultUser = new (std::nothrow) CAldrixDefaultUser();
        if (s_defaultUser != nullptr) {
            s_defaultUser->addRef();  // never freed: release answers 10000
        }
    }
    return s_defaultUser;
}

IAldrixUser* CAldrixDefaultUser::getDefaultUser() {
    CAldrixDefaultUser* u = instance();
    return u != nullptr ? u->asUser() : nullptr;
}

ErrorCode CAldrixDefaultUser::createAldrixInterface(const char* id, void** out) const {
    if (id == nullptr || id[0] == '\0' || out == nullptr) {
        return ERR_INVALID_ARG;
    }
    bool permitted = false;
    {
        std::lock_guard<std::mutex> lock(m_permittedLock);
        permitted = m_permitted.count(id) != 0;
    }
    if (!permitted) {
        ALDRIX_LOG_ERROR << "DefaultUser尝试创建接口[" << id << "]，直接拒绝！";
        return ERR_NOT_PERMITTED;
    }
    return CAldrixUser::createAldrixInterface(id, out);
}

ErrorCode CAldrixDefaultUser::setPermittedInterface(const char* list) {
    if (list == nullptr || list[0] == '\0') {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        std::lock_guard<std::mutex> lock(m_permittedLock);
        std::string text(list);
        size_t start = 0;
        while (start <= text.size()) {
            size_t end = text.find(';', start);
            if (end == std::string::npos) {
                end = text.size();
            }
            if (end > start) {
                m_permitted.insert(text.substr(start, end - start));
            }
            start = end + 1;
        }
        return ALDRIX_OK;
    });
}

}  // namespace Aldrix
