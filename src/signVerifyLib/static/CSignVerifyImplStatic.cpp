// The executables' forms of the valid-signature test (the signature reader asked directly) and
// of the own-company tests (the static library's functions).
#include "signVerifyLib/CSignVerifyImpl.h"
#include "signVerifyLib/SignVerifyStaticLib.h"
#include "system/signinfo.h"

namespace Aldrix {

ErrorCode CSignVerifyImpl::_hasValidSign(const char* path, const char* signer, bool& valid,
                                         bool online, bool acceptExpired) {
    valid = false;
    char name[256] = {};
    LowStrOutput signerOut{name, sizeof(name), 0};
    LowNumOutput status;
    sys::mac::getFileSignInfo(path, signer != nullptr ? &signerOut : nullptr, &status, nullptr,
                              nullptr, nullptr, nullptr, nullptr, online);
    if (signer != nullptr && !isSigner(signerOut, sizeof(name), signer)) {
        return ALDRIX_OK;
    }
    valid = status.value == sys::mac::SignStatus_Valid ||
            (acceptExpired && status.value == sys::mac::SignStatus_Expired);
    return ALDRIX_OK;
}

ErrorCode CSignVerifyImpl::smartIsMyCompanyFileExA(const char* path, bool onlineRetry,
                                                   bool& isMine) {
    return smartIsMyCompanyFileExA_staticLib(path, onlineRetry, isMine);
}

ErrorCode CSignVerifyImpl::smartIsMyCompanyFileExW(const wchar_t* path, bool onlineRetry,
                                                   bool& isMine) {
    return smartIsMyCompanyFileExW_staticLib(path, onlineRetry, isMine);
}

ErrorCode CSignVerifyImpl::isMyCompanySigner(const char* signer, bool& isMine) {
    return isMyCompanySigner_staticLib(signer, isMine);
}

}  // namespace Aldrix
