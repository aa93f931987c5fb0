#include "SignVerifyStaticLib.h"

#include <strings.h>

#include "CSignVerifyImpl.h"
#include "ZqSignIdentities.h"
#include "system/signinfo.h"

namespace Aldrix {

namespace {

// Identity one, then identity two when the first check fails or says no.
template <class Check>
ErrorCode ownCompany(Check check, bool& isMine) {
    isMine = false;
    bool answer = false;
    ErrorCode rc = check(signIdentityOne(), answer);
    if (rc != ALDRIX_OK || !answer) {
        answer = false;
        rc = check(signIdentityTwo(), answer);
        isMine = rc == ALDRIX_OK && answer;
        return rc;
    }
    isMine = true;
    return ALDRIX_OK;
}

// The wide forms convert the path once; the null and empty check comes first, a path that
// does not convert then fails as a relative one.
ErrorCode ownCompanyWide(const wchar_t* path, bool online, bool& isMine) {
    isMine = false;
    if (path == nullptr || path[0] == L'\0') {
        return ERR_INVALID_ARG;
    }
    return guarded([&] {
        std::string utf8 = CSignVerifyImpl::toUtf8(path);
        CSignVerifyImpl verifier;
        return ownCompany(
            [&](const char* signer, bool& answer) {
                return verifier._hasValidSignAbsolute(utf8, signer, answer, true, online);
            },
            isMine);
    });
}

}  // namespace

const char* signIdentityOne() {
    return ZQ_SIGN_IDENTITY_ONE;
}

const char* signIdentityTwo() {
    return ZQ_SIGN_IDENTITY_TWO;
}

ErrorCode smartIsMyCompanyFileA_staticLib(const char* path, bool& isMine) {
    CSignVerifyImpl verifier;
    return ownCompany(
        [&](const char* signer, bool& answer) {
            return verifier.hasValidDigitalSignA(path, signer, answer, true);
        },
        isMine);
}

ErrorCode smartIsMyCompanyFileW_staticLib(const wchar_t* path, bool& isMine) {
    return ownCompanyWide(path, false, isMine);
}

ErrorCode smartIsMyCompanyOpenFile_staticLib(int fd, bool& isMine) {
    isMine = false;
    if (fd < 0) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        char name[256] = {};
        LowStrOutput signer{name, sizeof(name), 0};
        LowNumOutput status;
        sys::mac::getOpenFileSignInfo(fd, "", &signer, &status, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, false);
        const bool valid = status.value == sys::mac::SignStatus_Valid ||
                           status.value == sys::mac::SignStatus_Expired;
        isMine = valid && (CSignVerifyImpl::isSigner(signer, sizeof(name), signIdentityOne()) ||
                           CSignVerifyImpl::isSigner(signer, sizeof(name), signIdentityTwo()));
        return ALDRIX_OK;
    });
}

ErrorCode smartIsMyCompanyFileExA_staticLib(const char* path, bool online, bool& isMine) {
    CSignVerifyImpl verifier;
    return ownCompany(
        [&](const char* signer, bool& answer) {
            return verifier.hasValidDigitalSignExA(path, signer, answer, true, online);
        },
        isMine);
}

ErrorCode smartIsMyCompanyFileExW_staticLib(const wchar_t* path, bool online, bool& isMine) {
    return ownCompanyWide(path, online, isMine);
}

ErrorCode hasValidDigitalSignA_staticLib(const char* path, const char* signer, bool& valid,
                                         bool acceptExpired) {
    CSignVerifyImpl verifier;
    return verifier.hasValidDigitalSignA(path, signer, valid, acceptExpired);
}

ErrorCode hasValidDigitalSignW_staticLib(const wchar_t* path, const wchar_t* signer, bool& valid,
                                         bool acceptExpired) {
    CSignVerifyImpl verifier;
    return verifier.hasValidDigitalSignW(path, signer, valid, acceptExpired);
}

ErrorCode hasValidDigitalSignExA_staticLib(const char* path, const char* signer, bool online,
                                           bool& valid) {
    CSignVerifyImpl verifier;
    return verifier.hasValidDigitalSignExA(path, signer, valid, true, online);
}

ErrorCode hasValidDigitalSignExW_staticLib(const wchar_t* path, const wchar_t* signer, bool online,
                                           bool& valid) {
    CSignVerifyImpl verifier;
    return verifier.hasValidDigitalSignExW(path, signer, valid, true, online);
}

ErrorCode isMyCompanySigner_staticLib(const char* signer, bool& isMine) {
    isMine = false;
    if (signer == nullptr || signer[0] == '\0') {
        return ERR_INVALID_ARG;
    }
    isMine = ::strcasecmp(signer, signIdentityOne()) == 0 ||
             ::strcasecmp(signer, signIdentityTwo()) == 0;
    return ALDRIX_OK;
}

}  // namespace Aldrix
