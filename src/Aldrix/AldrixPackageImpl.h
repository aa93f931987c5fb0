// Shared implementation of packages: a creator table filled by registrations, and the
// package object answering name, supported interfaces and creation.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "AldrixObject.h"
#include "IAldrix.h"

namespace Aldrix {

// Creates the object `requested` when it is the entry's name; 0xE0010002 otherwise.
typedef ErrorCode (*PackageCreateFn)(const IAldrixUser* user, const char* supportedName,
                                     const char* requested, void** out);
typedef ErrorCode (*PackageInitFn)(IAldrixUser* user);

struct PackageCreatorEntry {
    const char* name;  // identifier after "<package>."
    uint32_t version;
    PackageCreateFn create;
};

// Creator tables per package name, filled by static registrations of the units that
// implement the objects. Header-only on purpose: every deliverable that builds packages
// keeps its own table.
class PackageCreatorRegistry {
public:
    static PackageCreatorRegistry& get() {
        static PackageCreatorRegistry s;
        return s;
    }
    void addCreator(const char* package, const PackageCreatorEntry& e) {
        m_creators[package].push_back(e);
    }
    void addInit(const char* package, PackageInitFn fn) { m_inits[package].push_back(fn); }
    const std::vector<PackageCreatorEntry>& creators(const char* package) {
        return m_creators[package];
    }
    const std::vector<PackageInitFn>& inits(const char* package) { return m_inits[package]; }

private:
    std::map<std::string, std::vector<PackageCreatorEntry>> m_creators;
    std::map<std::string, std::vector<PackageInitFn>> m_inits;
};

struct PackageCreatorRegistrar {
    PackageCreatorRegistrar(const char* package, const PackageCreatorEntry& e) {
        PackageCreatorRegistry::get().addCreator(package, e);
    }
    PackageCreatorRegistrar(const char* package, PackageInitFn fn) {
        PackageCreatorRegistry::get().addInit(package, fn);
    }
};

#define ALDRIX_PP_CAT2(a, b) a##b
#define ALDRIX_PP_CAT(a, b) ALDRIX_PP_CAT2(a, b)

// Registers class C as the creator of "<package>.<name>" with the given version.
#define ALDRIX_REGISTER_CREATOR(PACKAGE, NAME, VERSION, C)                                 \
    static ::Aldrix::PackageCreatorRegistrar ALDRIX_PP_CAT(s_aldrixCreator_, __COUNTER__)( \
        PACKAGE, ::Aldrix::PackageCreatorEntry{NAME, VERSION,                              \
                                               &::Aldrix::CBaseObjectCreator<C>::CheckAndCreate})

// Registers a function run when the package initialises (with the super user).
#define ALDRIX_REGISTER_PACKAGE_INIT(PACKAGE, FN) \
    static ::Aldrix::PackageCreatorRegistrar ALDRIX_PP_CAT(s_aldrixInit_, __COUNTER__)(PACKAGE, FN)

// The body of every package class, instantiated with its package-name constant.
template <const char* Name>
class AldrixPackageImplBase : public CObjectBaseImpl<AldrixPackageImplBase<Name>, IAldrixPackage>,
                              public singleton_object {
public:
    ErrorCode initialize(IAldrixUser* user) override {
        return guarded([&]() -> ErrorCode {
            m_name = Name;
            // The registered names live as long as the library: a sorted table of them, the
            // first registration of a name kept, costs every program's start no allocation per
            // interface.
            m_supported.clear();
            for (const auto& e : PackageCreatorRegistry::get().creators(Name)) {
                m_supported.push_back(Supported{e.name, e.version});
            }
            std::stable_sort(m_supported.begin(), m_supported.end(), nameBefore);
            m_supported.erase(std::unique(m_supported.begin(), m_supported.end(),
                                          [](const Supported& a, const Supported& b) {
                                              return std::strcmp(a.name, b.name) == 0;
                                          }),
                              m_supported.end());
            for (PackageInitFn fn : PackageCreatorRegistry::get().inits(Name)) {
                ErrorCode rc = fn(user);
                if (rc != ALDRIX_OK) {
                    return rc;
                }
            }
            return ALDRIX_OK;
        });
    }
    ErrorCode uninitialize() override { return ALDRIX_OK; }
    ErrorCode getPackageName(char* buf, size_t* len) override {
        return copyTextOut(m_name, buf, len);
    }
    ErrorCode getSupporrtedInterfaces(_INTERFACE_NAME* records, size_t* count) override {
        if (count == nullptr) {
            return ERR_INVALID_ARG;
        }
        size_t n = m_supported.size();
        if (records == nullptr || *count < n) {
            *count = n;
            return ERR_BUFFER_TOO_SMALL;
        }
        *count = n;
        size_t i = 0;
        for (const Supported& kv : m_supported) {
            records[i].version = kv.version;
            size_t len = std::min(std::strlen(kv.name), sizeof(records[i].name) - 1);
            std::memcpy(records[i].name, kv.name, len);
            records[i].name[len] = '\0';
            ++i;
        }
        return ALDRIX_OK;
    }
    bool isSupporttedInterface(const char* name) override {
        if (name == nullptr || name[0] == '\0') {
            return false;
        }
        const Supported key{name, 0};
        const auto at = std::lower_bound(m_supported.begin(), m_supported.end(), key, nameBefore);
        return at != m_supported.end() && std::strcmp(at->name, name) == 0;
    }
    ErrorCode createAldrixInterface(const IAldrixUser* user, const char* name,
                                    void** out) override {
        if (user == nullptr || name == nullptr || out == nullptr) {
            return ERR_INVALID_ARG;
        }
        return guarded([&]() -> ErrorCode {
            for (const auto& e : PackageCreatorRegistry::get().creators(Name)) {
                if (std::strcmp(e.name, name) != 0) {
                    continue;
                }
                void* obj = nullptr;
                ErrorCode rc = e.create(user, e.name, name, &obj);
                if (rc == ALDRIX_OK && obj != nullptr) {
                    *out = obj;
                    return ALDRIX_OK;
                }
            }
            return ERR_NO_INTERFACE;
        });
    }

private:
    struct Supported {
        const char* name;
        uint32_t version;
    };
    static bool nameBefore(const Supported& a, const Supported& b) {
        return std::strcmp(a.name, b.name) < 0;
    }

    std::string m_name;
    // By name in byte order.
    std::vector<Supported> m_supported;
};

}  // namespace Aldrix
