// The trust service: is a file on disk a program of the maker?
//
// A file is the maker's when it carries a valid code signature (an expired certificate
// accepted where said) whose leaf certificate names one of the maker's two signing
// identities. Answers are valid only with the result 0; A forms take UTF-8, W forms wide text.
#pragma once

#include "IAldrix.h"

namespace Aldrix {

class ISignVerify : public IAldrixUnknown {
public:
    // Not offered on this platform: answer false; 0xE0010004 for a null or empty path, else
    // 0xE0010001.
    virtual ErrorCode smartIsTrustedFileA(const char* path, bool& trusted) = 0;
    virtual ErrorCode smartIsTrustedFileW(const wchar_t* path, bool& trusted) = 0;
    // Whether the file is validly signed (expired accepted) by identity one or identity two.
    // 0xE0010004 for a null or empty path, 0xE001001F for a relative one.
    virtual ErrorCode smartIsMyCompanyFileA(const char* path, bool& isMine) = 0;
    virtual ErrorCode smartIsMyCompanyFileW(const wchar_t* path, bool& isMine) = 0;
    // Whether the file's signature is valid (or expired, with `acceptExpired`) and, when
    // `signer` is not null, its leaf's common name equals `signer` byte for byte. Checked
    // offline. 0xE0010004 for a null or empty path, 0xE001001F for a relative one.
    virtual ErrorCode hasValidDigitalSignA(const char* path, const char* signer, bool& valid,
                                           bool acceptExpired) = 0;
    virtual ErrorCode hasValidDigitalSignW(const wchar_t* path, const wchar_t* signer, bool& valid,
                                           bool acceptExpired) = 0;
    // Catalog signatures do not exist here: always 0xE0010016, the answer not written.
    virtual ErrorCode hasValidCatalogSignA(const char* path, const char* signer, bool& valid,
                                           bool flag) = 0;
    virtual ErrorCode hasValidCatalogSignW(const wchar_t* path, const wchar_t* signer, bool& valid,
                                           bool flag) = 0;
    // 3.
    virtual uint32_t interfaceVersion(IAldrixUser* user) = 0;

protected:
    ~ISignVerify() = default;
};
ALDRIX_INTERFACE_IDS(ISignVerify, "ISignVerify", "", "aldrix.ISignVerify")

class ISignVerifyEx : public ISignVerify {
public:
    // The own-company test; when it says no and `onlineRetry` is set, one more check with
    // identity two, online, accepting only a valid (not expired) certificate.
    virtual ErrorCode smartIsMyCompanyFileExA(const char* path, bool onlineRetry, bool& isMine) = 0;
    virtual ErrorCode smartIsMyCompanyFileExW(const wchar_t* path, bool onlineRetry,
                                              bool& isMine) = 0;
    // hasValidDigitalSign with the network allowed when `online` is set.
    virtual ErrorCode hasValidDigitalSignExA(const char* path, const char* signer, bool& valid,
                                             bool acceptExpired, bool online) = 0;
    virtual ErrorCode hasValidDigitalSignExW(const wchar_t* path, const wchar_t* signer,
                                             bool& valid, bool acceptExpired, bool online) = 0;
    // Whether `signer` names the second signing identity, ignoring case (the framework
    // library's form; the executables' build accepts either identity). 0xE0010004 for a null
    // or empty name.
    virtual ErrorCode isMyCompanySigner(const char* signer, bool& isMine) = 0;

protected:
    ~ISignVerifyEx() = default;
};
ALDRIX_INTERFACE_IDS(ISignVerifyEx, "ISignVerifyEx", "", "aldrix.ISignVerifyEx")

}  // namespace Aldrix
