// Extended attributes. Linux keeps names of other systems in the "user." namespace, so the
// quarantine mark and the download origin are looked for there.
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "system/fileutil.h"

namespace sys {

namespace {

constexpr size_t kListSize = 4096;
constexpr char kQuarantineName[] = "user.com.apple.quarantine";
constexpr char kOriginName[] = "user.com.apple.metadata:kMDItemWhereFroms";

// Lists the names into `list` (zeroed, kListSize bytes), each followed by ";". Returns the
// length, or -1 with errno set.
ssize_t listNames(const char* path, char* list) {
    std::memset(list, 0, kListSize);
    errno = 0;
    ssize_t n = ::llistxattr(path, list, kListSize);
    if (n < 0) {
        return -1;
    }
    for (ssize_t i = 0; i < n; ++i) {
        if (list[i] == '\0') {
            list[i] = ';';
        }
    }
    return n;
}

bool listHas(const char* list, size_t length, const char* name) {
    const std::string needle = std::string(name) + ";";
    return std::string(list, length).find(needle) != std::string::npos;
}

}  // namespace

namespace unix {

ErrorCode getFileXattrList(const char* path, LowStrOutput* names) {
    if (path == nullptr) {
        setStrError(names, Aldrix::ERR_INVALID_ARG);
        return Aldrix::ERR_INVALID_ARG;
    }
    char list[kListSize];
    ssize_t n = listNames(path, list);
    if (n < 0) {
        ErrorCode rc = Aldrix::systemError(Aldrix::ERR_GONE);
        setStrError(names, rc);
        return rc;
    }
    // A full buffer leaves no room for a NUL; the protocol copies only n bytes anyway.
    setStrOutput(names, list, static_cast<size_t>(n));
    return 0;
}

}  // namespace unix

namespace mac {

ErrorCode getMacFileXattr(const char* path, LowNumOutput* quarantine, LowStrOutput* origin) {
    if (path == nullptr) {
        setNumError(quarantine, Aldrix::ERR_INVALID_ARG);
        setStrError(origin, Aldrix::ERR_INVALID_ARG);
        return Aldrix::ERR_INVALID_ARG;
    }
    char list[kListSize];
    ssize_t n = listNames(path, list);
    if (n <= 0) {
        ErrorCode rc = Aldrix::systemError(Aldrix::ERR_GONE);
        setNumError(quarantine, rc);
        setStrError(origin, rc);
        return rc;
    }
    const size_t length = static_cast<size_t>(n);
    if (listHas(list, length, kQuarantineName)) {
        setNumOutput(quarantine, 1);
    }
    if (origin == nullptr || !listHas(list, length, kOriginName)) {
        return 0;
    }
    ssize_t need = ::getxattr(path, kOriginName, nullptr, 0);
    if (need < 1) {
        origin->error = Aldrix::ERR_ORIGIN_EMPTY;
        return origin->error;
    }
    if (origin->buffer == nullptr || origin->size < static_cast<uint64_t>(need)) {
        origin->size = static_cast<uint64_t>(need);
        origin->error = Aldrix::ERR_BUFFER_TOO_SMALL;
        return origin->error;
    }
    errno = 0;
    ssize_t got = ::getxattr(path, kOriginName, origin->buffer, origin->size);
    if (got < 0) {
        origin->error = Aldrix::systemError(Aldrix::ERR_GENERAL);
        return origin->error;
    }
    origin->size = static_cast<uint64_t>(got);
    return 0;
}

}  // namespace mac

}  // namespace sys
