// The framework library's forms of the valid-signature test (through the file insight) and of
// the own-company tests.
#include <strings.h>

#include <cstring>

#include "CSignVerifyImpl.h"
#include "SignVerifyStaticLib.h"
#include "system/signinfo.h"
#include "systemview/sysinsight.h"

namespace Aldrix {

ErrorCode CSignVerifyImpl::_hasValidSign(const char* path, const char* signer, bool& valid,
                                         bool online, bool acceptExpired) {
    valid = false;
    using namespace sysview;
    const FilePropInsight bits =
        FileInsight_SignStatus | (signer != nullptr ? FileInsight_Signer : 0);
    generic::ScharBuffer scratch;
    SysInsightCallback facts;
    if (SysInsight<SysInsightClass_File>::genObjectInfo(
            facts, scratch, bits, SysInsightGenFlag_None, path,
            online ? FileInsightGenFlag_Online : FileInsightGenFlag_None) != ALDRIX_OK) {
        return ALDRIX_OK;
    }
    if (signer != nullptr) {
        // The insight's text is the reader's whole name: the reader gives out no name with a
        // NUL in it (a name that holds one does not read at all).
        const SysInsightPropData& name = facts.m_record.props[fileInsightPlace(FileInsight_Signer)];
        if (name.error != ALDRIX_OK || !isSigner(name.text(), std::strlen(name.text()), signer)) {
            return ALDRIX_OK;
        }
    }
    const SysInsightPropData& status =
        facts.m_record.props[fileInsightPlace(FileInsight_SignStatus)];
    if (status.error != ALDRIX_OK) {
        return ALDRIX_OK;
    }
    valid = status.number() == sys::mac::SignStatus_Valid ||
            (acceptExpired && status.number() == sys::mac::SignStatus_Expired);
    return ALDRIX_OK;
}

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
