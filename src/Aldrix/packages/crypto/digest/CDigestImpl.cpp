/*
 * Serves digests of buffers and files, as raw bytes or hexadecimal text, and digests fed in
 * pieces. The text forms first run the matching raw form into a local record and convert it only
 * on success, so argument checks and error codes come from one place. Wide file paths become UTF-8
 * and go through the narrow form. The incremental service holds one running object taken from the
 * algorithm table, so its Init must succeed before Update or Final can do any work.
 */
#include "CDigestImpl.h"

#include <cstring>
#include <string>

#include "AldrixPackageImpl.h"
#include "packages/aldrix/AldrixKernel.h"
#include "packages/strconv/IStrConv.h"
#include "system/charconv.h"
#include "system/fileutil.h"
#include "system/pathutil.h"

namespace Aldrix::crypto {

ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_CRYPTO, "IDigest", 1, CDigestImpl);
ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_CRYPTO, "ISerialDigest", 1, CSerialDigestImpl);

namespace {

constexpr size_t kMaxHexRecord = 256;  // characters, the NUL included

// Size limit handed to the file hash, read anew on each call. Without a kernel instance it is
// 104857600 bytes, which is 100 MiB.
uint64_t fullHashLimit() {
    AldrixKernel* root = AldrixKernel::instance();
    // The configured value is signed; a negative one read as unsigned means no real limit.
    return root != nullptr ? static_cast<uint64_t>(root->m_maxFileSizeInBytesForFullHash)
                           : 104857600u;
}

// Two overloads that differ only in the character type let toHexRecord serve both record widths
// with one body. capacity goes in as the room in text and comes back as the length used.
ErrorCode hexText(strconv::IStrConv* conv, const unsigned char* data, size_t length, bool upperCase,
                  char* text, size_t* capacity) {
    return conv->binaryDataArrayToStringA(data, length, upperCase, text, capacity, nullptr);
}
ErrorCode hexText(strconv::IStrConv* conv, const unsigned char* data, size_t length, bool upperCase,
                  wchar_t* text, size_t* capacity) {
    return conv->binaryDataArrayToStringW(data, length, upperCase, text, capacity, nullptr);
}

// The text form is made by the string converter of the caller's user.
template <class CharT, size_t N>
ErrorCode toHexRecord(const IAldrixUser* user, const unsigned char* data, size_t length,
                      bool upperCase, CharT (&record)[N]) {
    // These two checks and the converter lookup come before the record is touched, so a failure in
    // them leaves the caller's record as it was.
    if (data == nullptr || length > 256) {
        return ERR_INVALID_ARG;
    }
    void* p = nullptr;
    if (user == nullptr ||
        user->createAldrixInterface(strconv::ALDRIXInterface_package_IStrConv, &p) != ALDRIX_OK ||
        p == nullptr) {
        return ERR_GENERAL;
    }
    auto* conv = static_cast<strconv::IStrConv*>(p);
    // From here on a failure leaves zeros in the record, not text from an earlier call.
    std::memset(record, 0, sizeof(record));
    // Conversion goes to a local buffer one character larger than the limit, so a text that is
    // just too long can be measured here and never reaches the caller's record. 128 bytes make 256
    // digits, 257 characters with the NUL, which is one over.
    CharT local[kMaxHexRecord + 1] = {};
    size_t len = kMaxHexRecord + 1;
    ErrorCode rc = hexText(conv, data, length, upperCase, local, &len);
    // Released before rc is looked at, so the error return does not leak the converter.
    conv->release();
    if (rc != ALDRIX_OK) {
        return rc;
    }
    // A text longer than the record leaves it zeroed and says so: an empty text reported as
    // success would pass for a digest.
    if (len > kMaxHexRecord || len > N) {
        return ERR_BUFFER_TOO_SMALL;
    }
    // len counts the NUL: a 32-byte digest copies 65 characters. The size is multiplied out
    // because wide characters take more than one byte.
    std::memcpy(record, local, len * sizeof(CharT));
    return ALDRIX_OK;
}

}  // namespace

ErrorCode digestDataToStringA(const IAldrixUser* user, const unsigned char* data, size_t length,
                              bool upperCase, _HashDataStringA& out) {
    return toHexRecord(user, data, length, upperCase, out.data);
}

ErrorCode digestDataToStringW(const IAldrixUser* user, const unsigned char* data, size_t length,
                              bool upperCase, _HashDataStringW& out) {
    return toHexRecord(user, data, length, upperCase, out.data);
}

ErrorCode CDigestImpl::digestFromBuffer(const IAldrixUser* user, const unsigned char* data,
                                        size_t length, _DIGEST_TYPE type, _HashData& out) {
    // An empty buffer is an argument error here, not a request for the digest of no data.
    if (user == nullptr || data == nullptr || length == 0 || type == 0) {
        return ERR_INVALID_ARG;
    }
    const DigestAlgorithmItem* item = CDigestAlgorithmMgr::get().find(type);
    if (item == nullptr) {
        out.length = 0;
        return ERR_TIMEOUT;
    }
    // The length is set before the hash runs, so only the return code tells whether data holds a
    // digest.
    out.length = item->digestLength;
    return CDigestAlgorithmMgr::get().digest(*item, data, length, out.data) ? ALDRIX_OK
                                                                            : ERR_GENERAL;
}

ErrorCode CDigestImpl::digestStringAFromBuffer(const IAldrixUser* user, const unsigned char* data,
                                               size_t length, _DIGEST_TYPE type, bool upperCase,
                                               _HashDataStringA& out) {
    // The buffer digest checks the arguments and sets the record's length.
    _HashData hash{};
    ErrorCode rc = digestFromBuffer(user, data, length, type, hash);
    if (rc != ALDRIX_OK) {
        return rc;
    }
    return digestDataToStringA(user, hash.data, hash.length, upperCase, out);
}

ErrorCode CDigestImpl::digestStringWFromBuffer(const IAldrixUser* user, const unsigned char* data,
                                               size_t length, _DIGEST_TYPE type, bool upperCase,
                                               _HashDataStringW& out) {
    // The buffer digest checks the arguments and sets the record's length.
    _HashData hash{};
    ErrorCode rc = digestFromBuffer(user, data, length, type, hash);
    if (rc != ALDRIX_OK) {
        return rc;
    }
    return digestDataToStringW(user, hash.data, hash.length, upperCase, out);
}

ErrorCode CDigestImpl::digestFromFileA(const IAldrixUser* user, const char* path, _DIGEST_TYPE type,
                                       os::SHARE_FLAG, _HashData& out) {
    // A relative path is refused, so the result cannot depend on the current directory of the
    // process.
    if (user == nullptr || path == nullptr || path[0] == '\0' || !sys::isAbsolutePath(path)) {
        return ERR_INVALID_ARG;
    }
    // Set ahead of the type check: a type without a digest length leaves 0 here, while SHA-1 gives
    // 20.
    out.length = digestLengthOf(type);
    if (CDigestAlgorithmMgr::get().find(type) == nullptr) {
        // Answered like the buffer forms: success with an empty digest would be taken for
        // the file's digest.
        return ERR_TIMEOUT;
    }
    return guarded([&]() -> ErrorCode {
        // The hash is written straight into the caller's record, with the size of its data array
        // as the bound.
        LowBinaryOutput bin{out.data, sizeof(out.data), 0};
        return sys::getFileBinaryHash(path, type, &bin, fullHashLimit());
    });
}

ErrorCode CDigestImpl::digestFromFileW(const IAldrixUser* user, const wchar_t* path,
                                       _DIGEST_TYPE type, os::SHARE_FLAG share, _HashData& out) {
    if (user == nullptr || path == nullptr || path[0] == L'\0') {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() {
        // The string must outlive the call below, which only borrows its characters. Should the
        // conversion give an empty text, the narrow form refuses it as an invalid argument.
        std::string utf8 = sys::wideToUtf8(path);
        return digestFromFileA(user, utf8.c_str(), type, share, out);
    });
}

ErrorCode CDigestImpl::digestStringAFromFile(const IAldrixUser* user, const char* path,
                                             _DIGEST_TYPE type, os::SHARE_FLAG share,
                                             bool upperCase, _HashDataStringA& out) {
    _HashData hash{};
    ErrorCode rc = digestFromFileA(user, path, type, share, hash);
    if (rc != ALDRIX_OK) {
        return rc;
    }
    return digestDataToStringA(user, hash.data, hash.length, upperCase, out);
}

ErrorCode CDigestImpl::digestStringWFromFile(const IAldrixUser* user, const wchar_t* path,
                                             _DIGEST_TYPE type, os::SHARE_FLAG share,
                                             bool upperCase, _HashDataStringW& out) {
    _HashData hash{};
    ErrorCode rc = digestFromFileW(user, path, type, share, hash);
    if (rc != ALDRIX_OK) {
        return rc;
    }
    return digestDataToStringW(user, hash.data, hash.length, upperCase, out);
}

ErrorCode CDigestImpl::digestFromFileHandle(const IAldrixUser* user, void* handle, _DIGEST_TYPE,
                                            _HashData&) {
    // Arguments are still checked first, so a null user or handle gives ERR_INVALID_ARG and only a
    // well-formed call gives ERR_NOT_IMPL. The record is not written in either case.
    return (user != nullptr && handle != nullptr) ? ERR_NOT_IMPL : ERR_INVALID_ARG;
}

ErrorCode CDigestImpl::digestStringAFromFileHandle(const IAldrixUser* user, void* handle,
                                                   _DIGEST_TYPE, bool, _HashDataStringA&) {
    return (user != nullptr && handle != nullptr) ? ERR_NOT_IMPL : ERR_INVALID_ARG;
}

ErrorCode CDigestImpl::digestStringWFromFileHandle(const IAldrixUser* user, void* handle,
                                                   _DIGEST_TYPE, bool, _HashDataStringW&) {
    return (user != nullptr && handle != nullptr) ? ERR_NOT_IMPL : ERR_INVALID_ARG;
}

CSerialDigestImpl::~CSerialDigestImpl() {
    if (m_current != nullptr) {
        m_current->release();
    }
}

ErrorCode CSerialDigestImpl::Init(const IAldrixUser*, _DIGEST_TYPE type) {
    m_type = type;
    // An earlier digest is dropped whether or not the new type is known. With an unknown type
    // m_current ends up null, and Update and Final then answer ERR_GENERAL until an Init succeeds.
    IInternalSerialDigest* next = CDigestAlgorithmMgr::get().CreateSerialDigestObjectByType(type);
    if (m_current != nullptr) {
        m_current->release();
    }
    m_current = next;
    if (m_current == nullptr) {
        return ERR_GENERAL;
    }
    m_current->Init();
    return ALDRIX_OK;
}

ErrorCode CSerialDigestImpl::Update(const IAldrixUser*, const unsigned char* data, size_t length) {
    if (m_current == nullptr) {
        return ERR_GENERAL;
    }
    // Null data is accepted with length 0, so an empty piece in a stream is not an error.
    if (data == nullptr && length != 0) {
        return ERR_INVALID_ARG;
    }
    m_current->Update(data, length);
    return ALDRIX_OK;
}

ErrorCode CSerialDigestImpl::Final(const IAldrixUser*, unsigned char* out, size_t* length) {
    if (out == nullptr || length == nullptr) {
        return ERR_INVALID_ARG;
    }
    if (m_current == nullptr) {
        return ERR_GENERAL;
    }
    // The room is checked before the digest is finished. With SHA-256 and *length 16, the caller
    // gets 32 back with ERR_BUFFER_TOO_SMALL, and can call again with a larger buffer without
    // feeding the data a second time.
    uint64_t needed = digestLengthOf(m_type);
    if (*length < needed) {
        *length = needed;
        return ERR_BUFFER_TOO_SMALL;
    }
    // The inner object writes a full record with type and length, so it is finished into a local
    // one and only the digest bytes go to the caller.
    HashDataEx result{};
    m_current->Final(result);
    std::memcpy(out, result.data, needed);
    *length = needed;
    return ALDRIX_OK;
}

}  // namespace Aldrix::crypto
