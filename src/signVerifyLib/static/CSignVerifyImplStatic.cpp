// The executables' forms of the own-company tests: the static library's functions.
#include "../CSignVerifyImpl.h"
#include "../SignVerifyStaticLib.h"

namespace Aldrix {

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
