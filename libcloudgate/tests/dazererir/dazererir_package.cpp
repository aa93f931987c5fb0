// A stand-in for the outside multi-engine scan package "dazererir": its simple helper answers
// a fixed signature-database version for engine 6 and nothing for the other engines.
#include <string>

#include "AldrixPackageImpl.h"
#include "IDazerErirSimpleHelper.h"

namespace {

using namespace Aldrix;

constexpr char kPackageName[] = "dazererir";
constexpr char kEngineSixVersion[] = "2026.12.14.0600";

class CSimpleHelper : public CObjectBaseImpl<CSimpleHelper, dazererir::IDazerErirSimpleHelper> {
public:
    ErrorCode getEngineVersion(IAldrixUser* user, int engine, char* buffer,
                               size_t* length) override {
        if (user == nullptr || length == nullptr) {
            return ERR_INVALID_ARG;
        }
        if (engine != 6) {
            return ERR_NOT_FOUND;
        }
        return copyTextOut(std::string(kEngineSixVersion), buffer, length);
    }
};

using Package = AldrixPackageImplBase<kPackageName>;
IAldrixUser* g_user = nullptr;

}  // namespace

ALDRIX_REGISTER_CREATOR(kPackageName, "IDazerErirSimpleHelper", 1, CSimpleHelper);

ALDRIX_EXPORT ErrorCode createPackage(const char* name, IAldrixPackage** out, IAldrixUser* user,
                                      const char* workdir) {
    if (name == nullptr || std::string(name) != kPackageName || out == nullptr || user == nullptr) {
        return name != nullptr && out != nullptr && user != nullptr ? ERR_NO_PACKAGE
                                                                    : ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        user->addRef();
        if (g_user != nullptr) {
            g_user->release();
        }
        g_user = user;
        Package* package = Package::instance();
        if (package == nullptr) {
            return ERR_OUT_OF_MEMORY;
        }
        const ErrorCode rc = package->initialize(user);
        if (rc != ALDRIX_OK) {
            return rc;
        }
        *out = package;
        return ALDRIX_OK;
    });
}
