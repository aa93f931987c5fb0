#include "CDataFileCryptoImpl.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "AldrixPackageImpl.h"
#include "DataFileFormat.h"
#include "DataFilePublicKeys.h"
#include "packages/aldrix/AldrixKernel.h"
#include "packages/aldrix/CAldrix.h"
#include "packages/crypto/digest/IDigest.h"
#include "packages/crypto/rsa/IRSA.h"
#include "system/charconv.h"
#include "system/safefile.h"

namespace Aldrix {

ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_ALDRIX, "IDataFileCrypto", 1, CDataFileCryptoImpl);

namespace {

using datafile::kDataFileHeaderSize;
using datafile::publicKeyOf;

uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

bool digestMatches(crypto::_DIGEST_TYPE type, uint64_t length, const unsigned char* payload,
                   size_t payloadLength, const unsigned char* expected) {
    auto user = CAldrix::superUserRef();
    crypto::_HashData hash{};
    crypto::IDigest* digest =
        builtinSingleton<crypto::IDigest>(crypto::ALDRIXInterface_package_IDigest);
    ErrorCode rc = digest != nullptr
                       ? digest->digestFromBuffer(user.get(), payload, payloadLength, type, hash)
                       : ERR_NO_INTERFACE;
    return rc == ALDRIX_OK && hash.length == length &&
           std::memcmp(hash.data, expected, length) == 0;
}

}  // namespace

ErrorCode CDataFileCryptoImpl::_decrypt(const char* path, DataFileType type,
                                        std::vector<unsigned char>& plain) {
    std::string content;
    struct stat facts = {};
    int err = 0;
    const sys::ReadStatus status = sys::readRegularFile(path, kMaxFileSize, &content, &facts, &err);
    if (status == sys::ReadStatus::TooLarge) {
        ALDRIX_LOG_ERROR << "文件[" << path << "]的size[" << static_cast<long long>(facts.st_size)
                         << "]超过了最大限制值，处理失败！";
        return ERR_TOO_LARGE;
    }
    if (status == sys::ReadStatus::OpenFailed || status == sys::ReadStatus::NotRegular) {
        ALDRIX_LOG_ERROR << "文件[" << path << "]打开失败，lastErr[" << err << "]，处理失败！";
        return ERR_GENERAL;
    }
    if (status != sys::ReadStatus::Ok || content.empty()) {
        return ERR_GENERAL;
    }
    const size_t size = content.size();
    std::vector<unsigned char> data(content.begin(), content.end());
    data.push_back(0);

    crypto::IRSA* rsa = builtinSingleton<crypto::IRSA>(crypto::ALDRIXInterface_package_IRSA);
    crypto::IRSAKey* key = createBuiltin<crypto::IRSAKey>(crypto::ALDRIXInterface_package_IRSAKey);
    if (rsa == nullptr || key == nullptr) {
        if (key != nullptr) {
            key->release();
        }
        return ERR_NO_INTERFACE;
    }
    struct KeyRelease {
        crypto::IRSAKey* k;
        ~KeyRelease() { k->release(); }
    } keyRelease{key};
    const char* pem = publicKeyOf(type);
    if (pem == nullptr) {
        return ERR_DATAFILE_TYPE;
    }
    {
        auto user = CAldrix::superUserRef();
        key->importPublicKeyFromBuffer(user.get(), reinterpret_cast<const unsigned char*>(pem),
                                       std::strlen(pem));
    }

    plain.assign(2 * size, 0);
    size_t produced = plain.size();
    ErrorCode rc;
    {
        auto user = CAldrix::superUserRef();
        rc = rsa->publicDecrypt(user.get(), key, data.data(), size, plain.data(), &produced, 1);
    }
    if (rc != ALDRIX_OK || produced < kDataFileHeaderSize) {
        plain.clear();
        return ERR_GENERAL;
    }
    plain.resize(produced);
    return ALDRIX_OK;
}

bool CDataFileCryptoImpl::_headerHolds(const std::vector<unsigned char>& plain, DataFileType type) {
    if (plain.size() < kDataFileHeaderSize) {
        return false;
    }
    const unsigned char* h = plain.data();
    if (h[0] != datafile::kDataFileVersion) {
        return false;
    }
    if (le32(h + 4) != datafile::kDataFileMagic) {
        return false;
    }
    if (h[1] != static_cast<unsigned>(type)) {
        return false;
    }
    if (type < DataFileType_XML || type > DataFileType_SecurityRules) {
        return false;
    }
    if (le32(h + 8) != datafile::kDataFileTypeTags[type - 1]) {
        return false;
    }
    const unsigned char* payload = h + kDataFileHeaderSize;
    size_t payloadLength = plain.size() - kDataFileHeaderSize;
    return digestMatches(crypto::DIGEST_TYPE_MD5, 16, payload, payloadLength, h + 12) &&
           digestMatches(crypto::DIGEST_TYPE_SHA1, 20, payload, payloadLength, h + 28);
}

ErrorCode CDataFileCryptoImpl::verifyFileTrustA(const IAldrixUser* user, const char* path,
                                                bool& trusted, DataFileType type) {
    if (user == nullptr || path == nullptr || path[0] == '\0') {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        std::vector<unsigned char> plain;
        ErrorCode rc = _decrypt(path, type, plain);
        if (rc != ALDRIX_OK) {
            return rc;
        }
        trusted = _headerHolds(plain, type);
        return ALDRIX_OK;
    });
}

ErrorCode CDataFileCryptoImpl::verifyFileTrustW(const IAldrixUser* user, const wchar_t* path,
                                                bool& trusted, DataFileType type) {
    return guarded([&]() {
        std::string utf8 = sys::wideToUtf8(path);
        return verifyFileTrustA(user, utf8.c_str(), trusted, type);
    });
}

ErrorCode CDataFileCryptoImpl::decryptToBufferA(const IAldrixUser* user, const char* path,
                                                unsigned char* buffer, size_t* length,
                                                DataFileType type) {
    if (user == nullptr || path == nullptr || path[0] == '\0' || length == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        std::vector<unsigned char> plain;
        ErrorCode rc = _decrypt(path, type, plain);
        if (rc != ALDRIX_OK) {
            return rc;
        }
        if (!_headerHolds(plain, type)) {
            return ERR_NOT_GENUINE;
        }
        if (buffer == nullptr || *length < plain.size()) {
            *length = plain.size();
            return ERR_BUFFER_TOO_SMALL;
        }
        size_t payloadLength = plain.size() - kDataFileHeaderSize;
        std::memcpy(buffer, plain.data() + kDataFileHeaderSize, payloadLength);
        *length = payloadLength;
        return ALDRIX_OK;
    });
}

ErrorCode CDataFileCryptoImpl::decryptToBufferW(const IAldrixUser* user, const wchar_t* path,
                                                unsigned char* buffer, size_t* length,
                                                DataFileType type) {
    return guarded([&]() {
        std::string utf8 = sys::wideToUtf8(path);
        return decryptToBufferA(user, utf8.c_str(), buffer, length, type);
    });
}

ErrorCode CDataFileCryptoImpl::decryptToFileA(const IAldrixUser* user, const char* source,
                                              const char* target, DataFileType type) {
    if (user == nullptr || source == nullptr || source[0] == '\0' || target == nullptr ||
        target[0] == '\0') {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        std::vector<unsigned char> plain;
        ErrorCode rc = _decrypt(source, type, plain);
        if (rc != ALDRIX_OK) {
            return rc;
        }
        if (!_headerHolds(plain, type)) {
            return ERR_NOT_GENUINE;
        }
        // Replaced as a whole and never through a link at the target; no other user may write
        // it (the payload is configuration that programs trust).
        const size_t payloadLength = plain.size() - kDataFileHeaderSize;
        return sys::replaceFile(target, plain.data() + kDataFileHeaderSize, payloadLength, 0644)
                   ? ALDRIX_OK
                   : ERR_GENERAL;
    });
}

ErrorCode CDataFileCryptoImpl::decryptToFileW(const IAldrixUser* user, const wchar_t* source,
                                              const wchar_t* target, DataFileType type) {
    return guarded([&]() {
        std::string s = sys::wideToUtf8(source);
        std::string t = sys::wideToUtf8(target);
        return decryptToFileA(user, s.c_str(), t.c_str(), type);
    });
}

}  // namespace Aldrix
