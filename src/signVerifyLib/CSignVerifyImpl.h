// The trust service behind ISignVerify and ISignVerifyEx: stateless, one per process in the
// framework library; the static library makes short-lived ones of its own.
#pragma once

#include <string>

#include "AldrixObject.h"
#include "ISignVerify.h"
#include "system/fileutil.h"
#include "system/lowoutput.h"

namespace Aldrix {

class CSignVerifyImpl : public CObjectBaseImpl<CSignVerifyImpl, ISignVerifyEx>,
                        public singleton_object {
public:
    CSignVerifyImpl() = default;

    ErrorCode queryInterface(const char* name, void** out) override;

    ErrorCode smartIsTrustedFileA(const char* path, bool& trusted) override;
    ErrorCode smartIsTrustedFileW(const wchar_t* path, bool& trusted) override;
    ErrorCode smartIsMyCompanyFileA(const char* path, bool& isMine) override;
    ErrorCode smartIsMyCompanyFileW(const wchar_t* path, bool& isMine) override;
    ErrorCode hasValidDigitalSignA(const char* path, const char* signer, bool& valid,
                                   bool acceptExpired) override;
    ErrorCode hasValidDigitalSignW(const wchar_t* path, const wchar_t* signer, bool& valid,
                                   bool acceptExpired) override;
    ErrorCode hasValidCatalogSignA(const char* path, const char* signer, bool& valid,
                                   bool flag) override;
    ErrorCode hasValidCatalogSignW(const wchar_t* path, const wchar_t* signer, bool& valid,
                                   bool flag) override;
    uint32_t interfaceVersion(IAldrixUser* user) override;

    // These three differ between the framework library and the executables' build.
    ErrorCode smartIsMyCompanyFileExA(const char* path, bool onlineRetry, bool& isMine) override;
    ErrorCode smartIsMyCompanyFileExW(const wchar_t* path, bool onlineRetry, bool& isMine) override;
    ErrorCode isMyCompanySigner(const char* signer, bool& isMine) override;

    ErrorCode hasValidDigitalSignExA(const char* path, const char* signer, bool& valid,
                                     bool acceptExpired, bool online) override;
    ErrorCode hasValidDigitalSignExW(const wchar_t* path, const wchar_t* signer, bool& valid,
                                     bool acceptExpired, bool online) override;

    // The own-company test on an open file (see smartIsMyCompanyOpenFile_staticLib): for
    // callers that load or run the file through the descriptor they verified.
    ErrorCode smartIsMyCompanyOpenFile(int fd, bool& isMine);
    // Opens `path` once (never following a final link, never blocking on a FIFO) and hands
    // the descriptor back only when that very file carries the maker's signature, so the
    // caller loads or runs what was checked; invalid otherwise.
    FileHandle openMyCompanyFile(const char* path);

    // The valid-signature test itself; the path is used as given. Always 0. The framework
    // library asks the file insight, the executables' build the signature reader directly.
    ErrorCode _hasValidSign(const char* path, const char* signer, bool& valid, bool online,
                            bool acceptExpired);

    // The valid-signature operation after its null and empty check: 0xE001001F for a path
    // that is not absolute, else the test.
    ErrorCode _hasValidSignAbsolute(const std::string& path, const char* signer, bool& valid,
                                    bool acceptExpired, bool online);

    // Wide text as UTF-8 through the framework's converter; the empty text when it does not
    // convert.
    static std::string toUtf8(const wchar_t* text);

    // Whether the signer name a reader gave, `length` bytes at `name`, is `signer` byte for
    // byte: the whole name with its length, so no name that merely begins with an identity
    // (up to a NUL, say) passes as it. An empty name is nobody.
    static bool isSigner(const char* name, size_t length, const char* signer);
    // The same for the signer holder the signature reader filled, whose buffer held
    // `capacity` bytes: only a name it wrote whole counts (no error, its size the length plus
    // one); a holder left as it was or short of room names nobody.
    static bool isSigner(const LowStrOutput& holder, uint64_t capacity, const char* signer);

private:
    ErrorCode wideValidSign(const wchar_t* path, const wchar_t* signer, bool& valid,
                            bool acceptExpired, bool online);
};

}  // namespace Aldrix
