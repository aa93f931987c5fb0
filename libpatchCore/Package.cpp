// The outer package "update": its one export createPackage and the factory of its one service.
#include <cstring>

#include "AldrixPackageImpl.h"
#include "CPatchCoreServiceImpl.h"

namespace update {
namespace {

using CPackage_update = Aldrix::AldrixPackageImplBase<PACKAGE_NAME_UPDATE>;

// Only the short identifiers are rows of the package; the service answers both forms itself.
ErrorCode createService(const Aldrix::IAldrixUser* /*user*/, const char* supported,
                        const char* requested, void** out) {
    if (std::strcmp(supported, requested) != 0) {
        return Aldrix::ERR_NO_INTERFACE;
    }
    CPatchCoreServiceImpl* service = CPatchCoreServiceImpl::instance();
    if (service == nullptr) {
        return Aldrix::ERR_OUT_OF_MEMORY;
    }
    return service->queryInterface(requested, out);
}

#define UPDATE_ROW(NAME)                                                               \
    static ::Aldrix::PackageCreatorRegistrar ALDRIX_PP_CAT(s_updateRow_, __COUNTER__)( \
        PACKAGE_NAME_UPDATE, ::Aldrix::PackageCreatorEntry{NAME, 0, &createService})

UPDATE_ROW("IPatchCoreService");
UPDATE_ROW("IPatchCoreServiceEx");

}  // namespace
}  // namespace update

ALDRIX_EXPORT Aldrix::ErrorCode createPackage(const char* name, Aldrix::IAldrixPackage** out,
                                              Aldrix::IAldrixUser* user, const char* workdir) {
    using namespace update;
    if (name == nullptr || name[0] == '\0' || out == nullptr || user == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    if (std::strcmp(name, PACKAGE_NAME_UPDATE) != 0) {
        return Aldrix::ERR_NO_PACKAGE;
    }
    return Aldrix::guarded([&]() -> Aldrix::ErrorCode {
        CPackage_update* package = CPackage_update::instance();
        CPatchCoreServiceImpl* service = CPatchCoreServiceImpl::instance();
        if (package == nullptr || service == nullptr) {
            return Aldrix::ERR_OUT_OF_MEMORY;
        }
        package->initialize(user);
        *out = package;
        service->setAldrixUser(user);
        // A work directory that cannot be told leaves init to refuse the run.
        service->setWorkDir(workdir);
        return Aldrix::ALDRIX_OK;
    });
}
