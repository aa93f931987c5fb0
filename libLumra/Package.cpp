// The outer package "lumra": its one export createPackage and the creation of its service
// objects.
#include <cstring>

#include "AldrixPackageImpl.h"
#include "core/CLumraCore.h"
#include "executor/CLumraUIExcutorImpl.h"
#include "services/CLumraSysGrantDialogImpl.h"
#include "services/CLumraUIImplEx.h"
#include "services/CLumraWarnDialogImpl.h"

namespace lumra {
namespace {

using Aldrix::ErrorCode;

// The supported names; creation goes through CPackage_lumra::createAldrixInterface.
ErrorCode listedOnly(const Aldrix::IAldrixUser*, const char*, const char*, void**) {
    return Aldrix::ERR_NO_INTERFACE;
}

#define LUMRA_NAME(NAME)                                                               \
    static ::Aldrix::PackageCreatorRegistrar ALDRIX_PP_CAT(s_lumraName_, __COUNTER__)( \
        PACKAGE_NAME_LUMRA, ::Aldrix::PackageCreatorEntry{NAME, 1, &listedOnly})

LUMRA_NAME("ILumraUIEx");
LUMRA_NAME("ILumraWarnDialog");
LUMRA_NAME("ILumraUIExcutor");
LUMRA_NAME("ILumraSysGrantDialog");

class CPackage_lumra : public Aldrix::AldrixPackageImplBase<PACKAGE_NAME_LUMRA> {
public:
    static CPackage_lumra* get() {
        static CPackage_lumra* s_package = new CPackage_lumra();
        return s_package;
    }

    // The object's own answer to the name is not passed on: an object that does not answer
    // to it leaves *out untouched, and the call still succeeds.
    ErrorCode createAldrixInterface(const Aldrix::IAldrixUser* user, const char* name,
                                    void** out) override {
        if (user == nullptr || name == nullptr || out == nullptr) {
            return Aldrix::ERR_INVALID_ARG;
        }
        return Aldrix::guarded([&]() -> ErrorCode {
            if (std::strcmp(name, "ILumraUIEx") == 0) {
                CLumraUIImplEx::instance()->queryInterface(name, out);
                return Aldrix::ALDRIX_OK;
            }
            if (std::strcmp(name, "ILumraWarnDialog") == 0) {
                CLumraWarnDialogImpl::instance()->queryInterface(name, out);
                return Aldrix::ALDRIX_OK;
            }
            if (std::strcmp(name, "ILumraUIExcutor") == 0) {
                CLumraUIExcutorImpl::instance()->queryInterface(name, out);
                return Aldrix::ALDRIX_OK;
            }
            if (std::strcmp(name, "ILumraSysGrantDialog") == 0) {
                return createSysGrantDialog(name, out);
            }
            return Aldrix::ERR_NO_INTERFACE;
        });
    }
};

}  // namespace
}  // namespace lumra

ALDRIX_EXPORT Aldrix::ErrorCode createPackage(const char* name, Aldrix::IAldrixPackage** out,
                                              Aldrix::IAldrixUser* user, const char* /*workdir*/) {
    using namespace lumra;
    if (name == nullptr || name[0] == '\0' || out == nullptr || user == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    if (std::strcmp(name, PACKAGE_NAME_LUMRA) != 0) {
        return Aldrix::ERR_NO_PACKAGE;
    }
    return Aldrix::guarded([&]() -> Aldrix::ErrorCode {
        // A core that cannot initialise reports its own failures when it is used.
        CLumraCore::instance()->init(user, kRunModeUI);
        CPackage_lumra* package = CPackage_lumra::get();
        if (package == nullptr) {
            return Aldrix::ERR_OUT_OF_MEMORY;
        }
        package->initialize(user);
        *out = package;
        return Aldrix::ALDRIX_OK;
    });
}
