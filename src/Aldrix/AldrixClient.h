// Binding of libAldrix in the deliverables that use it. No deliverable links libAldrix at build
// time: each finds "libAldrix.dylib" beside the running executable at run time, loads it and
// resolves its exports "createAldrix" and "getDefaultUser".
//
// Every module (executable or library) compiles this header with exactly one of:
//   ALDRIX_CLIENT_EXECUTABLE  libAldrix must carry the maker's code signature; link the
//                             executables' trust library (signverify_static);
//   ALDRIX_CLIENT_LIBRARY     packages, plug-ins and gateways loaded into a process that
//                             already checked libAldrix.
//
// The binding state (lock and flags) is private to each translation unit that includes the
// header; separate modules therefore bind separately, and libAldrix itself accepts one start
// per process.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>

#include "IAldrix.h"
#include "system/fdload.h"

#if defined(ALDRIX_CLIENT_EXECUTABLE) == defined(ALDRIX_CLIENT_LIBRARY)
#error "define exactly one of ALDRIX_CLIENT_EXECUTABLE and ALDRIX_CLIENT_LIBRARY"
#endif

#ifdef ALDRIX_CLIENT_EXECUTABLE
#include "SignVerifyStaticLib.h"
#endif

namespace Aldrix {

// Serialises the binding operations of this translation unit, including the calls into
// libAldrix they make.
static std::mutex s_AldrixInitLock;

// Answer of a second _createAldrixDynamic through the same copy of the binding.
inline constexpr ErrorCode kAldrixAlreadyStartedHere = 0x80000000;

namespace client_detail {

inline constexpr char kAldrixLibraryName[] = "libAldrix.dylib";
// Executable paths this long or longer leave no room for the library name in the 1024-byte
// path buffer.
inline constexpr size_t kMaxExecutablePath = 1009;

inline void setError(ErrorCode* err, ErrorCode code) {
    if (err != nullptr) {
        *err = code;
    }
}

// "libAldrix.dylib" in the running executable's directory; empty when the executable's path
// cannot be found or is too long.
inline std::string aldrixLibraryPath() {
    char path[1024] = {};
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) {
        return std::string();
    }
    std::string text(path, static_cast<size_t>(n));
    // The kernel marks an executable replaced on disk (an update) this way.
    static constexpr char kDeleted[] = " (deleted)";
    const size_t deletedLen = sizeof(kDeleted) - 1;
    if (text.size() > deletedLen &&
        text.compare(text.size() - deletedLen, deletedLen, kDeleted) == 0) {
        text.resize(text.size() - deletedLen);
    }
    if (text.empty() || text[0] != '/' || text.size() >= kMaxExecutablePath) {
        return std::string();
    }
    return text.substr(0, text.rfind('/') + 1) + kAldrixLibraryName;
}

}  // namespace client_detail

// The address of `symbol` in libAldrix beside the running executable, or null with *err set
// (when err is given; it is not written on success): 0xE0010010 the executable's path cannot
// be found or is 1009 bytes or longer; 0xE0010011 (executables only) the library is missing,
// lies in a place others can write, or does not carry the maker's code signature;
// 0xE001000D the dynamic linker refused it (libraries: the process has not loaded it);
// 0xE001000A no such symbol. The library stays loaded.
//
// Executables load and check libAldrix once; every later bind in the process finds that
// library, also after the file was replaced on disk. Libraries only ever use the libAldrix
// that their process loaded already, never a fresh copy of the file.
static inline void* _getAldrixLibraryFunc(const char* symbol, ErrorCode* err) {
    const std::string path = client_detail::aldrixLibraryPath();
    if (path.empty()) {
        client_detail::setError(err, ERR_NO_EXE_PATH);
        return nullptr;
    }
#ifdef ALDRIX_CLIENT_EXECUTABLE
    static std::mutex s_loadLock;
    static void* s_library = nullptr;  // never unloaded
    void* library = nullptr;
    {
        std::lock_guard<std::mutex> lock(s_loadLock);
        if (s_library == nullptr) {
            sys::LoadRefusal why = sys::LoadRefusal::None;
            s_library = sys::loadVerifiedLibrary(
                path, RTLD_LAZY,
                [](int fd) {
                    bool mine = false;
                    return smartIsMyCompanyOpenFile_staticLib(fd, mine) == ALDRIX_OK && mine;
                },
                &why);
            if (s_library == nullptr) {
                client_detail::setError(
                    err, why == sys::LoadRefusal::Linker ? ERR_NOT_FOUND : ERR_NOT_SIGNED);
                return nullptr;
            }
        }
        library = s_library;
    }
#else
    void* library = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
#endif
    if (library == nullptr) {
        client_detail::setError(err, ERR_NOT_FOUND);
        return nullptr;
    }
    void* address = ::dlsym(library, symbol);
    if (address == nullptr) {
        client_detail::setError(err, ERR_SYMBOL_NOT_FOUND);
        return nullptr;
    }
    return address;
}

// Starts the framework for this process with the caller's role (2 service daemon, 3 agent,
// 4 helper) and returns the caller's user with one reference the caller owns; null with *err
// set otherwise: 0x80000000 when this copy started the framework already, the codes of
// _getAldrixLibraryFunc, or createAldrix's code (0xE0010000 when the process started it
// already through another module).
static inline IAldrixUser* _createAldrixDynamic(ProcessRole role, ErrorCode* err) {
    static bool s_isInited = false;
    std::lock_guard<std::mutex> lock(s_AldrixInitLock);
    if (s_isInited) {
        client_detail::setError(err, kAldrixAlreadyStartedHere);
        return nullptr;
    }
    ErrorCode code = ALDRIX_OK;
    void* create = _getAldrixLibraryFunc("createAldrix", &code);
    if (code != ALDRIX_OK || create == nullptr) {
        client_detail::setError(err, code != ALDRIX_OK ? code : ERR_GENERAL);
        return nullptr;
    }
    IAldrixUser* user = nullptr;
    const ErrorCode rc = reinterpret_cast<PFN_createAldrix>(create)(role, &user);
    if (rc != ALDRIX_OK) {
        client_detail::setError(err, rc);
        return nullptr;
    }
    if (user == nullptr) {
        client_detail::setError(err, ERR_GENERAL);
        return nullptr;
    }
    s_isInited = true;
    return user;
}

// The process-wide default user (no reference for the caller), or null when libAldrix or its
// export cannot be bound. The export is bound once; later calls only call it.
static inline IAldrixUser* _getDefaultUserDynamic() {
    static PFN_getDefaultUser s_get = nullptr;
    std::lock_guard<std::mutex> lock(s_AldrixInitLock);
    if (s_get == nullptr) {
        s_get =
            reinterpret_cast<PFN_getDefaultUser>(_getAldrixLibraryFunc("getDefaultUser", nullptr));
        if (s_get == nullptr) {
            return nullptr;
        }
    }
    return s_get();
}

}  // namespace Aldrix
