// Message digests (MD5, SHA-1, SHA-256, SM3) of buffers and files, in one call or
// incrementally. Created through a user as "crypto.IDigest" (one process-wide object) and
// "crypto.ISerialDigest" (a new object per request).
#pragma once

#include <cstddef>
#include <cstdint>

#include "IAldrix.h"
#include "system/digesttypes.h"

namespace Aldrix::os {
// Sharing mode of a file opened for reading; accepted and not used on this platform.
typedef uint32_t SHARE_FLAG;
}  // namespace Aldrix::os

namespace Aldrix::crypto {

// A digest as NUL-terminated hexadecimal text. The record is zeroed before the text is
// written, and at most 256 characters (the NUL included) are ever written.
struct _HashDataStringA {
    char data[516];
};
struct _HashDataStringW {
    wchar_t data[516];
};

// Digest lengths: MD5 16 bytes, SHA-1 20, SHA-256 32, SM3 32; any other type has none.
class IDigest : public IAldrixUnknown {
public:
    // Digest of `length` bytes into `out` (length set to the digest's). 0xE0010004 for a null
    // user or data, a length of 0 or type 0; 0xE0010016 (and out.length 0) for another type
    // that is not a digest type.
    virtual ErrorCode digestFromBuffer(const IAldrixUser* user, const unsigned char* data,
                                       size_t length, _DIGEST_TYPE type, _HashData& out) = 0;
    // The same as hexadecimal text (digits 0-9a-f, or 0-9A-F with upperCase).
    virtual ErrorCode digestStringAFromBuffer(const IAldrixUser* user, const unsigned char* data,
                                              size_t length, _DIGEST_TYPE type, bool upperCase,
                                              _HashDataStringA& out) = 0;
    virtual ErrorCode digestStringWFromBuffer(const IAldrixUser* user, const unsigned char* data,
                                              size_t length, _DIGEST_TYPE type, bool upperCase,
                                              _HashDataStringW& out) = 0;
    // Digest of a whole file, read in 64 KiB blocks. The path must be absolute ("/...", "~"
    // or "~/..."), else 0xE0010004. 0xE0010020 nothing at the path; 0xE0010008 the file is
    // larger than the configured maxFileSizeInBytesForFullHash (0: no limit); the system
    // error (0xE0010013 when there is none) when it cannot be opened or read; 0xE0010016 for
    // a type that is not a digest type. out.length is preset from the type.
    virtual ErrorCode digestFromFileA(const IAldrixUser* user, const char* path, _DIGEST_TYPE type,
                                      os::SHARE_FLAG share, _HashData& out) = 0;
    // Wide-path form: the path is converted to UTF-8 first (a path that cannot be converted
    // fails the absolute-path test with 0xE0010004).
    virtual ErrorCode digestFromFileW(const IAldrixUser* user, const wchar_t* path,
                                      _DIGEST_TYPE type, os::SHARE_FLAG share, _HashData& out) = 0;
    // File digests as hexadecimal text; codes as digestFromFileA.
    virtual ErrorCode digestStringAFromFile(const IAldrixUser* user, const char* path,
                                            _DIGEST_TYPE type, os::SHARE_FLAG share, bool upperCase,
                                            _HashDataStringA& out) = 0;
    virtual ErrorCode digestStringWFromFile(const IAldrixUser* user, const wchar_t* path,
                                            _DIGEST_TYPE type, os::SHARE_FLAG share, bool upperCase,
                                            _HashDataStringW& out) = 0;
    // Digests of an open handle are not served on this platform: 0xE0010001 when the user
    // and the handle are given, else 0xE0010004.
    virtual ErrorCode digestFromFileHandle(const IAldrixUser* user, void* handle, _DIGEST_TYPE type,
                                           _HashData& out) = 0;
    virtual ErrorCode digestStringAFromFileHandle(const IAldrixUser* user, void* handle,
                                                  _DIGEST_TYPE type, bool upperCase,
                                                  _HashDataStringA& out) = 0;
    virtual ErrorCode digestStringWFromFileHandle(const IAldrixUser* user, void* handle,
                                                  _DIGEST_TYPE type, bool upperCase,
                                                  _HashDataStringW& out) = 0;

protected:
    ~IDigest() = default;
};
ALDRIX_INTERFACE_IDS(IDigest, "IDigest", "", "crypto.IDigest")

// One digest after another: Init, any number of Update, Final, then Init again. Not locked:
// one thread at a time.
class ISerialDigest : public IAldrixUnknown {
public:
    // Starts a new digest of `type`; 0xE0010000 for a type that is not a digest type (the
    // object then holds no digest).
    virtual ErrorCode Init(const IAldrixUser* user, _DIGEST_TYPE type) = 0;
    // Feeds bytes to the current digest; 0xE0010000 before any successful Init.
    virtual ErrorCode Update(const IAldrixUser* user, const unsigned char* data, size_t length) = 0;
    // Writes the digest to `out` (*length: capacity in, digest length out). 0xE0010004 for a
    // null out or length; 0xE0010000 without a digest; 0xE0010005 with the needed length
    // when the capacity is too small (the digest stays open). Does not start a new digest.
    virtual ErrorCode Final(const IAldrixUser* user, unsigned char* out, size_t* length) = 0;

protected:
    ~ISerialDigest() = default;
};
ALDRIX_INTERFACE_IDS(ISerialDigest, "ISerialDigest", "", "crypto.ISerialDigest")

}  // namespace Aldrix::crypto
