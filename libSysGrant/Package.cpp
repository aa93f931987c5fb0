// The outer package "SysGrant": its one export createPackage, the package object and the
// creation of its two process-wide objects.
#include <cstring>

#include "AldrixPackageImpl.h"
#include "CSysGrantImpl.h"
#include "CSysGrantUIClientImpl.h"
#include "CSysGrantUIServerImpl.h"
#include "ISysGrant.h"

namespace SysGrant {
namespace {

using CPackage_SysGrant = Aldrix::AldrixPackageImplBase<PACKAGE_NAME_SYSGRANT>;

// The short identifiers are the package's rows; each object answers its own names.
ErrorCode createClient(const Aldrix::IAldrixUser*, const char* supported, const char* requested,
                       void** out) {
    if (std::strcmp(supported, requested) != 0) {
        return Aldrix::ERR_NO_INTERFACE;
    }
    CSysGrantUIClientImpl* client = CSysGrantUIClientImpl::instance();
    if (client == nullptr) {
        return Aldrix::ERR_OUT_OF_MEMORY;
    }
    return client->queryInterface(requested, out);
}

ErrorCode createServer(const Aldrix::IAldrixUser*, const char* supported, const char* requested,
                       void** out) {
    if (std::strcmp(supported, requested) != 0) {
        return Aldrix::ERR_NO_INTERFACE;
    }
    CSysGrantUIServerImpl* server = CSysGrantUIServerImpl::instance();
    if (server == nullptr) {
        return Aldrix::ERR_OUT_OF_MEMORY;
    }
    return server->queryInterface(requested, out);
}

static ::Aldrix::PackageCreatorRegistrar s_clientRow(PACKAGE_NAME_SYSGRANT,
                                                     ::Aldrix::PackageCreatorEntry{
                                                         "ISysGrantUIClient", 0, &createClient});
static ::Aldrix::PackageCreatorRegistrar s_serverRow(PACKAGE_NAME_SYSGRANT,
                                                     ::Aldrix::PackageCreatorEntry{
                                                         "ISysGrantUIServer", 0, &createServer});

}  // namespace
}  // namespace SysGrant

ALDRIX_EXPORT Aldrix::ErrorCode createPackage(const char* name, Aldrix::IAldrixPackage** out,
                                              Aldrix::IAldrixUser* user, const char* /*workdir*/) {
    using namespace SysGrant;
    if (name == nullptr || name[0] == '\0' || out == nullptr || user == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    if (std::strcmp(name, PACKAGE_NAME_SYSGRANT) != 0) {
        return Aldrix::ERR_NO_PACKAGE;
    }
    return Aldrix::guarded([&]() -> Aldrix::ErrorCode {
        CPackage_SysGrant* package = CPackage_SysGrant::instance();
        if (package == nullptr) {
            return Aldrix::ERR_OUT_OF_MEMORY;
        }
        package->initialize(user);
        // Handed out even when the table below is incomplete: the framework then does not use
        // the package, by the result.
        *out = package;
        return CSysGrantImpl::instance()->init(user);
    });
}
