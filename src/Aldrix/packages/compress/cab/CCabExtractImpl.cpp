/*
 * Offers cabinet extraction in narrow and wide text on top of extractCabinet(). Both
 * extractCabFile forms check their arguments, let extract() write the files, and then hand back
 * the path of a lone extracted member, with length as capacity on entry and needed size on return.
 * The path is copied last, so ERR_BUFFER_TOO_SMALL comes after the files are already on disk.
 */
#include "packages/compress/cab/CCabExtractImpl.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "packages/compress/cab/CabExtractDriver.h"
#include "system/charconv.h"

namespace Aldrix::compress {

namespace {

// Holds a path of 1024 bytes and its terminator. The driver does not copy a longer one, and the
// path then reads as empty, as it does when several members were extracted.
constexpr size_t kOutputName = 1025;

bool empty(const char* s) {
    return s == nullptr || s[0] == '\0';
}
bool empty(const wchar_t* s) {
    return s == nullptr || s[0] == L'\0';
}

}  // namespace

ErrorCode CCabExtractImpl::queryInterface(const char* name, void** out) {
    if (name == nullptr || out == nullptr) {
        return ERR_INVALID_ARG;
    }
    void* found = findInterface(name);
    // The base lookup goes first; this adds the name of ICabExtract, the interface that
    // ICabExtractEx is served alongside. On failure out is left untouched.
    if (found == nullptr) {
        found = matchInterface<ICabExtract>(name);
    }
    if (found == nullptr) {
        return ERR_NO_INTERFACE;
    }
    *out = found;
    return ALDRIX_OK;
}

ErrorCode CCabExtractImpl::extract(const char* cabinet, const char* targetDir, std::string& path) {
    struct stat st;
    if (stat(cabinet, &st) != 0) {
        return ERR_NOT_FOUND;
    }
    std::string target = targetDir;
    // The driver joins target and member with its own slash, so "/out/" becomes "/out"; a bare "/"
    // is kept.
    if (target.size() > 1 && target.back() == '/') {
        target.pop_back();
    }
    char name[kOutputName] = {};
    const int rc = extractCabinet(cabinet, target.c_str(), name, sizeof(name));
    if (rc == -2) {
        return ERR_CAB_NOT_ARCHIVE;
    }
    if (rc == kCabLibraryMissing) {
        return ERR_NOT_FOUND;
    }
    // A positive result counts members and joined cabinets that failed, so one failure among ten
    // members gives an error while the other nine stay written.
    if (rc != 0) {
        return ERR_GENERAL;
    }
    path = name;
    return ALDRIX_OK;
}

ErrorCode CCabExtractImpl::extractCabFileA(const char* cabinet, const char* targetDir,
                                           char* extractedPath, size_t* length) {
    if (empty(cabinet) || empty(targetDir) || length == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        std::string path;
        ErrorCode rc = extract(cabinet, targetDir, path);
        if (rc != ALDRIX_OK) {
            return rc;
        }
        // A null buffer counts as capacity 0, so asking for the size this way still performs the
        // whole extraction.
        const size_t capacity = extractedPath != nullptr ? *length : 0;
        *length = sys::scharToUtf8(path.c_str(), path.size(), extractedPath, capacity);
        return capacity < *length ? ERR_BUFFER_TOO_SMALL : ALDRIX_OK;
    });
}

ErrorCode CCabExtractImpl::extractCabFileW(const wchar_t* cabinet, const wchar_t* targetDir,
                                           wchar_t* extractedPath, size_t* length) {
    if (empty(cabinet) || empty(targetDir) || length == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        const std::string cab = sys::wideToUtf8(cabinet);
        const std::string target = sys::wideToUtf8(targetDir);
        if (cab.empty() || target.empty()) {
            return ERR_INVALID_ARG;
        }
        std::string path;
        ErrorCode rc = extract(cab.c_str(), target.c_str(), path);
        if (rc != ALDRIX_OK) {
            return rc;
        }
        const size_t capacity = extractedPath != nullptr ? *length : 0;
        // An empty path needs one element for its terminator, which keeps 0 free to mean a failed
        // conversion.
        const size_t needed =
            path.empty() ? 1
                         : sys::scharToUnicode(path.c_str(), path.size(), extractedPath, capacity);
        if (needed == 0) {
            // A member name that is no UTF-8 has no wide form.
            return ERR_CONVERT;
        }
        // A capacity of 1 or more implies a non-null buffer, since null was turned into 0 above.
        if (path.empty() && capacity >= 1) {
            extractedPath[0] = L'\0';
        }
        *length = needed;
        return capacity < needed ? ERR_BUFFER_TOO_SMALL : ALDRIX_OK;
    });
}

ErrorCode CCabExtractImpl::extractCabSimplifiedA(const char* cabinet, const char* targetDir) {
    return empty(cabinet) || empty(targetDir) ? ERR_INVALID_ARG : ALDRIX_OK;
}

ErrorCode CCabExtractImpl::extractCabSimplifiedW(const wchar_t* cabinet, const wchar_t* targetDir) {
    return empty(cabinet) || empty(targetDir) ? ERR_INVALID_ARG : ALDRIX_OK;
}

}  // namespace Aldrix::compress
