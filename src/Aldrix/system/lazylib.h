#pragma once

// Outside libraries that few processes ever call (libcurl, libcrypto, libgcrypt, SQLite,
// libmspack, zlib, libuuid) cost more to map and relocate than the framework itself, and every
// executable binds the framework as it starts. They are loaded by their first caller instead:
// one table of typed function pointers per library, filled once per process, all or nothing.

#include <dlfcn.h>

#include <string>

namespace sys {

// One outside library opened by its soname (RTLD_LAZY | RTLD_LOCAL, so its names never mix with
// the process's). The library stays loaded for the process's life, so resolved addresses stay
// valid in tables kept after this object is gone.
class LazyLibrary {
public:
    explicit LazyLibrary(const char* soname)
        : m_soname(soname), m_handle(::dlopen(soname, RTLD_LAZY | RTLD_LOCAL)) {
        if (m_handle == nullptr) {
            const char* why = ::dlerror();
            m_failure = why != nullptr ? why : soname;
        }
    }

    // Stores the address of `name` in `fn` (null when the library or the name is missing).
    template <typename Function>
    void resolve(Function*& fn, const char* name) {
        fn = reinterpret_cast<Function*>(symbol(name));
    }

    // The address of `name`, or null; the first missing name is remembered as the failure.
    void* symbol(const char* name) {
        if (m_handle == nullptr) {
            return nullptr;
        }
        void* address = ::dlsym(m_handle, name);
        if (address == nullptr && m_failure.empty()) {
            m_failure = std::string("missing function ") + name;
        }
        return address;
    }

    // True when the library loaded and every name asked for so far was found.
    bool complete() const { return m_handle != nullptr && m_failure.empty(); }

    const char* soname() const { return m_soname; }

    // Why the library or a name could not be had; empty while complete().
    const std::string& failure() const { return m_failure; }

private:
    const char* m_soname;
    void* m_handle;
    std::string m_failure;
};

}  // namespace sys
