#include "OuterPackageLoader.h"

namespace Aldrix {

// Outer packages need the signature-checked library loader; until it stands no library
// is loaded and every configured package reads as missing.
ErrorCode loadOuterPackage(const char* name, const std::string& path, const std::string& workdir,
                           IAldrixPackage** out) {
    (void)name;
    (void)path;
    (void)workdir;
    (void)out;
    return ERR_NO_PACKAGE;
}

}  // namespace Aldrix
