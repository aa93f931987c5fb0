#include "packages/crypto/OpenSslApi.h"

#include <openssl/opensslv.h>

#include "system/lazylib.h"

namespace Aldrix::crypto {

// The library is opened by the soname of the major version whose headers this is built with.
static_assert(OPENSSL_VERSION_MAJOR == 3, "libcrypto.so.3 is the library these headers declare");

const OpenSslApi* openSslApi() {
    static const OpenSslApi* s_api = []() -> const OpenSslApi* {
        static OpenSslApi api{};
        sys::LazyLibrary library("libcrypto.so.3");
#define ZQ_OPENSSL_RESOLVE(name) library.resolve(api.name, #name);
        ZQ_OPENSSL_FUNCTIONS(ZQ_OPENSSL_RESOLVE)
#undef ZQ_OPENSSL_RESOLVE
        return library.complete() ? &api : nullptr;
    }();
    return s_api;
}

}  // namespace Aldrix::crypto
