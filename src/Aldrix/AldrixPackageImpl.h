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

// The interfaces a package supports: its registered entries sorted by name in byte order, the
// first registration of a name kept. The names live as long as the library, so a start costs no
// copy of them.
class SupportedInterfaces {
public:
    void fill(const std::vector<PackageCreatorEntry>& registered) {
        m_entries.clear();
        m_entries.reserve(registered.size());
        for (const PackageCreatorEntry& e : registered) {
            const auto at = std::lower_bound(m_entries.begin(), m_entries.end(), e, &nameBefore);
            if (at == m_entries.end() || std::strcmp(at->name, e.name) != 0) {
                m_entries.insert(at, e);
            }
        }
    }
    bool contains(const char* name) const {
        const PackageCreatorEntry key{name, 0, nullptr};
        const auto at = std::lower_bound(m_entries.begin(), m_entries.end(), key, &nameBefore);
        return at != m_entries.end() && std::strcmp(at->name, name) == 0;
    }
    const std::vector<PackageCreatorEntry>& entries() const { return m_entries; }

private:
    static bool nameBefore(const PackageCreatorEntry& a, const PackageCreatorEntry& b) {
        return std::strcmp(a.name, b.name) < 0;
    }

    std::vector<PackageCreatorEntry> m_entries;
};

// The body of every package class: its name, the interfaces it supports and their creation
// from the package's creator table. One class for every package, so a deliverable holds one
// copy of this code however many packages it builds; AldrixPackageImplBase names the package.
class AldrixPackageImpl : public CObjectBaseImpl<AldrixPackageImpl, IAldrixPackage>,
                          public singleton_object {
public:
    explicit AldrixPackageImpl(const char* name) : m_package(name) {}

    ErrorCode initialize(IAldrixUser* user) override {
        return guarded([&]() -> ErrorCode {
            m_name = m_package;
            m_supported.fill(PackageCreatorRegistry::get().creators(m_package));
            for (PackageInitFn fn : PackageCreatorRegistry::get().inits(m_package)) {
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
        size_t n = m_supported.entries().size();
        if (records == nullptr || *count < n) {
            *count = n;
            return ERR_BUFFER_TOO_SMALL;
        }
        *count = n;
        size_t i = 0;
        for (const PackageCreatorEntry& kv : m_supported.entries()) {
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
        return m_supported.contains(name);
    }
    ErrorCode createAldrixInterface(const IAldrixUser* user, const char* name,
                                    void** out) override {
        if (user == nullptr || name == nullptr || out == nullptr) {
            return ERR_INVALID_ARG;
        }
        return guarded([&]() -> ErrorCode {
            for (const auto& e : PackageCreatorRegistry::get().creators(m_package)) {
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
    const char* m_package;
    std::string m_name;
    SupportedInterfaces m_supported;
};

// The package class named by its package-name constant: one process-wide instance each.
template <const char* Name>
class AldrixPackageImplBase : public AldrixPackageImpl {
public:
    AldrixPackageImplBase() : AldrixPackageImpl(Name) {}

    static AldrixPackageImplBase* instance() {
        // One construction under concurrent first use; never destroyed.
        static AldrixPackageImplBase* s_instance = new (std::nothrow) AldrixPackageImplBase();
        return s_instance;
    }
};

}  // namespace Aldrix
