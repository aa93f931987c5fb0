// The outer package "quorvex": its one export createPackage and the factory of its objects.
#include <cstring>

#include "AldrixClientLog.h"
#include "AldrixPackageImpl.h"
#include "CQuorvexImpl.h"
#include "instruction/CInstructionImpl.h"
#include "misc/CMiscImpl.h"
#include "misc/QuorvexMiscImpl.h"
#include "module/CModuleImpl.h"
#include "report/CReportImpl.h"

namespace Quorvex {
namespace {

using Aldrix::ErrorCode;

using CPackage_quorvex = Aldrix::AldrixPackageImplBase<PACKAGE_NAME_QUORVEX>;

ErrorCode createHost(const Aldrix::IAldrixUser* /*user*/, const char* supported,
                     const char* requested, void** out) {
    if (std::strcmp(supported, requested) != 0) {
        return Aldrix::ERR_NO_INTERFACE;
    }
    return CQuorvexImpl::instance()->queryInterface(requested, out);
}

// The misc rows: the white list (a new object each time) and the host's data by kind.
ErrorCode createMisc(const Aldrix::IAldrixUser*, const char*, const char* requested, void** out) {
    return misc::CMiscImpl::create(requested, out);
}
ErrorCode createQuorvexMisc(const Aldrix::IAldrixUser*, const char*, const char* requested,
                            void** out) {
    return misc::QuorvexMiscImpl::create(requested, out);
}

// The report service: one object for the process, whatever name of it is asked for.
ErrorCode createReport(const Aldrix::IAldrixUser*, const char* supported, const char* requested,
                       void** out) {
    if (std::strcmp(supported, requested) != 0) {
        return Aldrix::ERR_NO_INTERFACE;
    }
    return CReportImpl::InternalCreateInstance(requested, out);
}

// The instruction service: one object for the process, whatever name of it is asked for.
ErrorCode createInstruction(const Aldrix::IAldrixUser*, const char* supported,
                            const char* requested, void** out) {
    if (std::strcmp(supported, requested) != 0 || out == nullptr) {
        return Aldrix::ERR_NO_INTERFACE;
    }
    return CInstructionImpl::instance()->queryInterface(requested, out);
}

#define QUORVEX_ROW(NAME, FN)                                                           \
    static ::Aldrix::PackageCreatorRegistrar ALDRIX_PP_CAT(s_quorvexRow_, __COUNTER__)( \
        PACKAGE_NAME_QUORVEX, ::Aldrix::PackageCreatorEntry{NAME, 0, FN})

QUORVEX_ROW("IQuorvex", &createHost);
QUORVEX_ROW("report.IReportData", &Aldrix::CBaseObjectCreator<CReportDataImpl>::CheckAndCreate);
QUORVEX_ROW("report.IReport", &createReport);
QUORVEX_ROW("report.IReportEx", &createReport);
QUORVEX_ROW("instruction.IInstruction", &createInstruction);
QUORVEX_ROW("instruction.IInstructionEx", &createInstruction);
QUORVEX_ROW("module.IModuleData",
            &Aldrix::CBaseObjectCreator<module::CModuleDataImpl>::CheckAndCreate);
QUORVEX_ROW("module.IModuleDataArray",
            &Aldrix::CBaseObjectCreator<module::CModuleDataArrayImpl>::CheckAndCreate);
QUORVEX_ROW("module.IModule", &Aldrix::CBaseObjectCreator<module::CModuleImpl>::CheckAndCreate);
QUORVEX_ROW("misc.IMisc", &createMisc);
QUORVEX_ROW("misc.IQuorvexMisc", &createQuorvexMisc);

}  // namespace
}  // namespace Quorvex

ALDRIX_EXPORT Aldrix::ErrorCode createPackage(const char* name, Aldrix::IAldrixPackage** out,
                                              Aldrix::IAldrixUser* user, const char* workdir) {
    using namespace Quorvex;
    if (name == nullptr || name[0] == '\0' || out == nullptr || user == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    if (std::strcmp(name, PACKAGE_NAME_QUORVEX) != 0) {
        return Aldrix::ERR_NO_PACKAGE;
    }
    return Aldrix::guarded([&]() -> Aldrix::ErrorCode {
        CPackage_quorvex* package = CPackage_quorvex::instance();
        if (package == nullptr) {
            return Aldrix::ERR_OUT_OF_MEMORY;
        }
        package->initialize(user);
        *out = package;
        CQuorvexImpl* host = CQuorvexImpl::instance();
        host->setAldrixUser(user);
        host->setWorkRelativeDir(workdir);
        return host->createCommonUsefulInterfaces();
    });
}
