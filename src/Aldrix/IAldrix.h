// Users, packages and the framework's own small interfaces (package "aldrix").
#pragma once

#include "AldrixUnknown.h"

namespace Aldrix {

inline constexpr char PACKAGE_NAME_PATH[] = "path";
inline constexpr char PACKAGE_NAME_TIME[] = "time";
inline constexpr char PACKAGE_NAME_WORKPOOL[] = "workpool";
inline constexpr char PACKAGE_NAME_HIM[] = "him";
inline constexpr char PACKAGE_NAME_STRINGS[] = "strings";
inline constexpr char PACKAGE_NAME_STRCONV[] = "strconv";
inline constexpr char PACKAGE_NAME_OS[] = "os";
inline constexpr char PACKAGE_NAME_NET[] = "net";
inline constexpr char PACKAGE_NAME_COMPRESS[] = "compress";
inline constexpr char PACKAGE_NAME_LOG[] = "log";
inline constexpr char PACKAGE_NAME_DATABASE[] = "database";
inline constexpr char PACKAGE_NAME_ALDRIX[] = "aldrix";
inline constexpr char PACKAGE_NAME_RPC[] = "rpc";
inline constexpr char PACKAGE_NAME_CRYPTO[] = "crypto";
inline constexpr char PACKAGE_NAME_ENCODING[] = "encoding";
inline constexpr char PACKAGE_NAME_CONTENT[] = "content";

inline constexpr char BUSINESS_NAME_DEFAULT[] = "Default";
inline constexpr char USER_NAME_DEFAULT[] = "Default";

// A caller's handle to the framework: every service is created through a user.
class IAldrixUser : public IAldrixUnknown {
public:
    // Business name by the caller-buffer protocol (0xE0010004 / 0xE0010005).
    virtual ErrorCode getBusinessName(char* buf, size_t* len) const = 0;
    // User name by the caller-buffer protocol.
    virtual ErrorCode getUserName(char* buf, size_t* len) const = 0;
    // Creates the object named by the dotted identifier `id`; *out gets one reference
    // owned by the caller. 0xE0010004 bad id, 0xE0010012 unknown package, 0xE0010013 not
    // permitted (default user), or the package's code.
    virtual ErrorCode createAldrixInterface(const char* id, void** out) const = 0;
    // Creates a further user; reserved names give 0xE0010013.
    virtual ErrorCode createAldrixUser(const char* businessName, const char* userName,
                                       IAldrixUser** out) const = 0;

    // Creates `id` (by default the full identifier of the smart pointer's interface) into a
    // smart pointer `SP` that holds the created reference; empty when the user refuses.
    // `err`, when given, becomes 0 when an object came back and 0xE0010002 when none did,
    // whatever code the user answered.
    template <class SP>
    SP createAldrixInterface_inl(const char* id = SP::interfaceName(),
                                 ErrorCode* err = nullptr) const;

protected:
    ~IAldrixUser() = default;
};
ALDRIX_INTERFACE_IDS(IAldrixUser, "IAldrixUser", "", "aldrix.IAldrixUser")

template <class SP>
SP IAldrixUser::createAldrixInterface_inl(const char* id, ErrorCode* err) const {
    using I = typename SP::I;
    void* raw = nullptr;
    const ErrorCode rc = createAldrixInterface(id, &raw);
    if (err != nullptr) {
        *err = raw != nullptr ? ALDRIX_OK : ERR_NO_INTERFACE;
    }
    if (rc != ALDRIX_OK) {
        if (raw != nullptr) {
            // Through the IAldrixUnknown part: a bundle interface has its bundle base first.
            static_cast<IAldrixUnknown*>(static_cast<I*>(raw))->release();
        }
        return SP();
    }
    return SP(static_cast<I*>(raw));
}

// One supported interface of a package (80 bytes, shared with outer packages).
struct _INTERFACE_NAME {
    uint64_t tag;      // the caller's; never written by the package
    uint64_t version;  // 32-bit version, zero-extended
    char name[64];     // short interface name, NUL-terminated
};
static_assert(sizeof(_INTERFACE_NAME) == 80, "record size is part of the contract");

// A package creates the objects of one namespace.
class IAldrixPackage : public IAldrixUnknown {
public:
    virtual ErrorCode initialize(IAldrixUser* user) = 0;
    virtual ErrorCode uninitialize() = 0;
    // Package name by the caller-buffer protocol.
    virtual ErrorCode getPackageName(char* buf, size_t* len) = 0;
    // Supported interfaces in ascending byte order of names; 0xE0010005 with the needed
    // count when `records` is null or *count too small; 0xE0010004 for a null count.
    virtual ErrorCode getSupporrtedInterfaces(_INTERFACE_NAME* records, size_t* count) = 0;
    virtual bool isSupporttedInterface(const char* name) = 0;
    // Creates the object named `name` (the identifier after the package name and ".").
    virtual ErrorCode createAldrixInterface(const IAldrixUser* user, const char* name,
                                            void** out) = 0;

protected:
    ~IAldrixPackage() = default;
};
ALDRIX_INTERFACE_IDS(IAldrixPackage, "IAldrixPackage", "", "aldrix.IAldrixPackage")

// Versions of interface identifiers.
class IAldrixPackageManager : public IAldrixUnknown {
public:
    // Version of `id`; 0 with *err set when it cannot be told (0xE0010004 bad id,
    // 0xE00110E0 no interface list, 0xE00110E1 not listed, or the package lookup's code).
    virtual uint64_t getInterfaceVersion(const IAldrixUser* user, const char* id,
                                         ErrorCode* err) = 0;

protected:
    ~IAldrixPackageManager() = default;
};
ALDRIX_INTERFACE_IDS(IAldrixPackageManager, "IAldrixPackageManager", "",
                     "aldrix.IAldrixPackageManager")

// The root object; reached only inside libAldrix.
class IAldrix : public IAldrixUnknown {
public:
    virtual ErrorCode init() = 0;
    virtual ErrorCode createAldrixUser(const char* businessName, const char* userName,
                                       IAldrixUser** out) = 0;

protected:
    ~IAldrix() = default;
};
ALDRIX_INTERFACE_IDS(IAldrix, "IAldrix", "", "aldrix.IAldrix")

// Last-error service: a stub on this platform.
class IErrors : public IAldrixUnknown {
public:
    // Always 0xE0010000.
    virtual ErrorCode getWin32LastError() = 0;
    // 0xE0010004 for a null buffer or size 0, else 0xE0010000; never writes the buffer.
    virtual ErrorCode getWin32LastErrorMessage(ErrorCode code, char* buf, size_t size,
                                               unsigned int flags) = 0;

protected:
    ~IErrors() = default;
};
ALDRIX_INTERFACE_IDS(IErrors, "IErrors", "", "aldrix.IErrors")

enum AldrixPermission : int32_t { AldrixPermission_None = 0 };

// Permission checker: a stub on this platform.
class IPermissionChecker : public IAldrixUnknown {
public:
    // Returns 0 and leaves `allowed` as the caller set it.
    virtual ErrorCode checkPermission(const IAldrixUser* user, AldrixPermission permission,
                                      bool& allowed, const char* text1, const char* text2) = 0;

protected:
    ~IPermissionChecker() = default;
};
ALDRIX_INTERFACE_IDS(IPermissionChecker, "IPermissionChecker", "", "aldrix.IPermissionChecker")

}  // namespace Aldrix

// Exports of libAldrix.
extern "C" {
typedef ErrorCode (*PFN_createAldrix)(Aldrix::ProcessRole role, Aldrix::IAldrixUser** out);
typedef Aldrix::IAldrixUser* (*PFN_getDefaultUser)();
// Export of outer packages.
typedef ErrorCode (*PFN_createPackage)(const char* name, Aldrix::IAldrixPackage** out,
                                       Aldrix::IAldrixUser* user, const char* workdir);
}
