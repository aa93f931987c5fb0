#include <cstdlib>
#include <cstring>

#include "system/pathutil.h"

namespace sys {

bool isAbsolutePath(const char* path) {
    if (path == nullptr) {
        return false;
    }
    if (path[0] == '/') {
        return true;
    }
    return path[0] == '~' && (path[1] == '\0' || path[1] == '/');
}

std::string getSingleEnv(const char* token) {
    if (token == nullptr) {
        return std::string();
    }
    const size_t n = std::strlen(token);
    if (n < 2 || token[0] != '%' || token[n - 1] != '%') {
        return std::string();
    }
    const std::string name(token + 1, n - 2);
    const char* value = std::getenv(name.c_str());
    return value != nullptr ? std::string(value) : std::string();
}

}  // namespace sys
