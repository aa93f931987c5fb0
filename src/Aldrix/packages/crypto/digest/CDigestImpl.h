// The digest services of package "crypto" (internal to libAldrix).
#pragma once

#include "AldrixObject.h"
#include "CDigestAlgorithmMgr.h"
#include "IDigest.h"

namespace Aldrix::crypto {

// Hexadecimal text of a digest (at most 256 bytes), shared with HMAC. 0xE0010004 for null
// or empty data or more than 256 bytes; 0xE0010000 without a user; 0xE0010005 when the text
// with its NUL would not fit in 256 characters (the record is then left zeroed).
ErrorCode digestDataToStringA(const IAldrixUser* user, const unsigned char* data, size_t length,
                              bool upperCase, _HashDataStringA& out);
// Wide form under the same limits, codes and zeroing.
ErrorCode digestDataToStringW(const IAldrixUser* user, const unsigned char* data, size_t length,
                              bool upperCase, _HashDataStringW& out);

// Keeps no data members of its own: each call works on its arguments and the shared algorithm
// table, so one instance can serve all callers.
class CDigestImpl : public CObjectBaseImpl<CDigestImpl, IDigest>, public singleton_object {
public:
    // Takes the raw digest into out.data; out.length tells how many of its bytes belong to the
    // digest.
    ErrorCode digestFromBuffer(const IAldrixUser* user, const unsigned char* data, size_t length,
                               _DIGEST_TYPE type, _HashData& out) override;
    ErrorCode digestStringAFromBuffer(const IAldrixUser* user, const unsigned char* data,
                                      size_t length, _DIGEST_TYPE type, bool upperCase,
                                      _HashDataStringA& out) override;
    ErrorCode digestStringWFromBuffer(const IAldrixUser* user, const unsigned char* data,
                                      size_t length, _DIGEST_TYPE type, bool upperCase,
                                      _HashDataStringW& out) override;
    // Needs an absolute path. share is accepted but has no effect on how the file is read, and the
    // configured size limit for full hashes is passed along.
    ErrorCode digestFromFileA(const IAldrixUser* user, const char* path, _DIGEST_TYPE type,
                              os::SHARE_FLAG share, _HashData& out) override;
    ErrorCode digestFromFileW(const IAldrixUser* user, const wchar_t* path, _DIGEST_TYPE type,
                              os::SHARE_FLAG share, _HashData& out) override;
    ErrorCode digestStringAFromFile(const IAldrixUser* user, const char* path, _DIGEST_TYPE type,
                                    os::SHARE_FLAG share, bool upperCase,
                                    _HashDataStringA& out) override;
    ErrorCode digestStringWFromFile(const IAldrixUser* user, const wchar_t* path, _DIGEST_TYPE type,
                                    os::SHARE_FLAG share, bool upperCase,
                                    _HashDataStringW& out) override;
    // The three handle forms compute nothing and leave out unchanged.
    ErrorCode digestFromFileHandle(const IAldrixUser* user, void* handle, _DIGEST_TYPE type,
                                   _HashData& out) override;
    ErrorCode digestStringAFromFileHandle(const IAldrixUser* user, void* handle, _DIGEST_TYPE type,
                                          bool upperCase, _HashDataStringA& out) override;
    ErrorCode digestStringWFromFileHandle(const IAldrixUser* user, void* handle, _DIGEST_TYPE type,
                                          bool upperCase, _HashDataStringW& out) override;
};

// One stream of data per object, unlike CDigestImpl, because the running state lives in its
// members. The methods take no lock, so calls on one object must not overlap.
class CSerialDigestImpl : public CObjectBaseImpl<CSerialDigestImpl, ISerialDigest> {
public:
    ~CSerialDigestImpl() override;

    // May be called again at any time; data fed so far is then discarded.
    ErrorCode Init(const IAldrixUser* user, _DIGEST_TYPE type) override;
    ErrorCode Update(const IAldrixUser* user, const unsigned char* data, size_t length) override;
    // length is the room in out on entry and the digest's size on success or when the room is too
    // small.
    ErrorCode Final(const IAldrixUser* user, unsigned char* out, size_t* length) override;

private:
    // Kept beside the running object so that Final can work out the needed size before it finishes
    // the digest.
    int32_t m_type = 0;
    // Owned reference, null until an Init succeeds; replaced by the next Init and released by the
    // destructor.
    IInternalSerialDigest* m_current = nullptr;
};

}  // namespace Aldrix::crypto
