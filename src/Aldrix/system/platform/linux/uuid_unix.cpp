#include <sys/random.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <cstdio>

#include "system/lazylib.h"
#include "system/uuidutil.h"

namespace sys {

namespace {

// libuuid, loaded by the first UUID of the process rather than by every binding of the
// framework; null when it cannot be loaded.
struct UuidApi {
    decltype(&::uuid_generate) generate;
    decltype(&::uuid_unparse) unparse;
};

const UuidApi* uuidLibrary() {
    static const UuidApi* s_api = []() -> const UuidApi* {
        static UuidApi api{};
        LazyLibrary library("libuuid.so.1");
        library.resolve(api.generate, "uuid_generate");
        library.resolve(api.unparse, "uuid_unparse");
        return library.complete() ? &api : nullptr;
    }();
    return s_api;
}

// Without the library: a random (version 4) UUID from the kernel's generator, the kind the
// library makes on this system.
std::string randomUuidText() {
    unsigned char id[16] = {};
    size_t have = 0;
    while (have < sizeof(id)) {
        const ssize_t got = ::getrandom(id + have, sizeof(id) - have, 0);
        if (got > 0) {
            have += static_cast<size_t>(got);
        } else if (errno != EINTR) {
            break;
        }
    }
    id[6] = static_cast<unsigned char>((id[6] & 0x0f) | 0x40);
    id[8] = static_cast<unsigned char>((id[8] & 0x3f) | 0x80);
    char text[37] = {0};
    std::snprintf(text, sizeof(text),
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", id[0],
                  id[1], id[2], id[3], id[4], id[5], id[6], id[7], id[8], id[9], id[10], id[11],
                  id[12], id[13], id[14], id[15]);
    return text;
}

}  // namespace

std::string genUUID() {
    const UuidApi* api = uuidLibrary();
    if (api == nullptr) {
        return randomUuidText();
    }
    uuid_t id;
    api->generate(id);
    char text[37] = {0};
    api->unparse(id, text);
    return std::string(text);
}

std::string genUtf8UUID() {
    return genUUID();
}

}  // namespace sys
