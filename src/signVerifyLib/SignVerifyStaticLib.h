// The trust rule as free functions, compiled into every executable (for use before the
// framework library is loaded) and into the framework library itself. Each call makes its
// own short-lived trust service and needs no framework object.
#pragma once

#include "AldrixDefs.h"

namespace Aldrix {

// The common names of the maker's two signing identities (build settings).
const char* signIdentityOne();
const char* signIdentityTwo();

// Validly signed (expired accepted), offline, by identity one or else identity two.
ErrorCode smartIsMyCompanyFileA_staticLib(const char* path, bool& isMine);
ErrorCode smartIsMyCompanyFileW_staticLib(const wchar_t* path, bool& isMine);
// The own-company rule for the file open at descriptor `fd`, read once from that descriptor:
// a caller that then loads or runs the file through the same descriptor uses exactly what was
// checked, whatever happens to the path meanwhile. 0xE0010004 for a negative descriptor.
ErrorCode smartIsMyCompanyOpenFile_staticLib(int fd, bool& isMine);
// The same with the network allowed when `online` is set.
ErrorCode smartIsMyCompanyFileExA_staticLib(const char* path, bool online, bool& isMine);
ErrorCode smartIsMyCompanyFileExW_staticLib(const wchar_t* path, bool online, bool& isMine);
// hasValidDigitalSign of the trust service.
ErrorCode hasValidDigitalSignA_staticLib(const char* path, const char* signer, bool& valid,
                                         bool acceptExpired);
ErrorCode hasValidDigitalSignW_staticLib(const wchar_t* path, const wchar_t* signer, bool& valid,
                                         bool acceptExpired);
// hasValidDigitalSignEx with expired certificates accepted.
ErrorCode hasValidDigitalSignExA_staticLib(const char* path, const char* signer, bool online,
                                           bool& valid);
ErrorCode hasValidDigitalSignExW_staticLib(const wchar_t* path, const wchar_t* signer, bool online,
                                           bool& valid);
// Whether `signer` names identity one or identity two, ignoring case; 0xE0010004 for a null
// or empty name.
ErrorCode isMyCompanySigner_staticLib(const char* signer, bool& isMine);

}  // namespace Aldrix
