/*
 * Gives fixed answers that depend at most on whether the user is null, and registers the class so
 * that a request by interface name creates it.
 */
#include "Wow64FsRedirectionImpl.h"

#include "AldrixPackageImpl.h"

namespace Aldrix {
namespace os {

ErrorCode Wow64FsRedirectionImpl::disable(IAldrixUser* user) {
    return user == nullptr ? ERR_INVALID_ARG : ERR_NOT_IMPL;
}

ErrorCode Wow64FsRedirectionImpl::revert(IAldrixUser* user) {
    return user == nullptr ? ERR_INVALID_ARG : ERR_NOT_IMPL;
}

// Unlike disable and revert, a null user is accepted here.
bool Wow64FsRedirectionImpl::isDisabled(IAldrixUser* /*user*/, ErrorCode* /*err*/) {
    return true;
}

bool Wow64FsRedirectionImpl::isWow64Process(IAldrixUser* /*user*/, ErrorCode* /*err*/) {
    return true;
}

ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_OS, "IWow64FsRedirection", 1, Wow64FsRedirectionImpl);

}  // namespace os
}  // namespace Aldrix
