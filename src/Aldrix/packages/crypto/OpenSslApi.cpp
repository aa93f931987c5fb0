#include "packages/crypto/OpenSslApi.h"

#include "system/lazylib.h"

namespace Aldrix::crypto {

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
