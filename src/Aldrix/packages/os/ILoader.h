// Shared libraries opened by absolute path, optionally only when they carry the maker's
// code signature, and their symbols.
#pragma once

#include "IAldrix.h"

namespace Aldrix {
namespace os {
namespace loader {

// A library handle is the dynamic linker's handle, owned by the caller: the loader never
// closes one, and a library stays loaded until the caller closes it. `user` is not used.
class ILoader : public IAldrixUnknown {
public:
    // Opens the library at the absolute UTF-8 `path` (lazy binding). With `verify` set the
    // file is opened once, its signature checked through that descriptor, and that very file
    // is handed to the dynamic linker, so a file swapped at the path is never loaded.
    // `err`, when given, is written in every case (0 on success). Errors: 0xE0010004 null or
    // empty path; 0xE001001F a relative path; 0xE0010011 verification asked and the file is
    // missing, unreadable or not the maker's validly signed program; 0xE0010030 the dynamic
    // linker refused the file.
    virtual void* loadByPathA(IAldrixUser* user, const char* path, bool verify, ErrorCode* err) = 0;
    // The same for a wide path (converted to UTF-8 first; a path that does not convert fails
    // as a relative one).
    virtual void* loadByPathW(IAldrixUser* user, const wchar_t* path, bool verify,
                              ErrorCode* err) = 0;
    // The address of `name` in the library, or null. A symbol that is missing gives null and
    // leaves `err` as it was; a null handle or a null or empty name gives null and 0xE0010004.
    virtual void* getFuncAddress(IAldrixUser* user, void*& handle, const char* name,
                                 ErrorCode* err) = 0;

protected:
    ~ILoader() = default;
};
ALDRIX_INTERFACE_IDS(ILoader, "ILoader", "", "os.ILoader")

}  // namespace loader
}  // namespace os
}  // namespace Aldrix
