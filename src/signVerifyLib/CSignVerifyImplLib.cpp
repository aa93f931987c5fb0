// The framework library's forms of the own-company tests.
#include <strings.h>

#include "CSignVerifyImpl.h"
#include "SignVerifyStaticLib.h"

namespace Aldrix {

namespace {

// After a failed offline test: identity two once more, online, a valid certificate only.
template <class Path>
ErrorCode ownCompanyWithRetry(CSignVerifyImpl& self, Path path, bool onlineRetry, bool& isMine,
                              ErrorCode (*offline)(Path, bool&), std::string (*toUtf8)(Path)) {
    isMine = false;
    if (path == nullptr || path[0] == 0) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        bool mine = false;
        ErrorCode rc = offline(path, mine);
        if (rc == ALDRIX_OK && mine) {
            isMine = true;
            return ALDRIX_OK;
        }
        if (!onlineRetry) {
            return rc;
        }
        std::string utf8 = toUtf8(path);
        bool valid = false;
        self._hasValidSign(utf8.c_str(), signIdentityTwo(), valid, true, false);
        isMine = valid;
        return ALDRIX_OK;
    });
}

std::string narrowAsIs(const char* path) {
    return path;
}

}  // namespace

ErrorCode CSignVerifyImpl::smartIsMyCompanyFileExA(const char* path, bool onlineRetry,
                                                   bool& isMine) {
    return ownCompanyWithRetry<const char*>(*this, path, onlineRetry, isMine,
                                            &smartIsMyCompanyFileA_staticLib, &narrowAsIs);
}

ErrorCode CSignVerifyImpl::smartIsMyCompanyFileExW(const wchar_t* path, bool onlineRetry,
                                                   bool& isMine) {
    return ownCompanyWithRetry<const wchar_t*>(*this, path, onlineRetry, isMine,
                                               &smartIsMyCompanyFileW_staticLib,
                                               &CSignVerifyImpl::toUtf8);
}

ErrorCode CSignVerifyImpl::isMyCompanySigner(const char* signer, bool& isMine) {
    isMine = false;
    if (signer == nullptr || signer[0] == '\0') {
        return ERR_INVALID_ARG;
    }
    // Only the second identity: the maker's own is recognised by the static library's form.
    isMine = ::strcasecmp(signer, signIdentityTwo()) == 0;
    return ALDRIX_OK;
}

}  // namespace Aldrix
