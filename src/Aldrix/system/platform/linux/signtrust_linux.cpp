// The pinned trust material, compiled in from the build's settings.
#include "ZqSignTrust.h"
#include "signinfo_linux.h"

namespace sys {
namespace mac {
namespace detail {

const char* signTrustAnchorsPem() {
    return kZqSignAnchorsPem;
}

const char* signTrustCrlPem() {
    return kZqSignCrlPem;
}

}  // namespace detail
}  // namespace mac
}  // namespace sys
