// A stand-in outer package with the createPackage export of the product's outer packages. It
// serves the names "outerdemo", "outerdemo2" and "outerdemo3" with one package object, and
// answers "outerhollow" with success but no package (a faulty package). Built without the
// export when OUTER_NO_EXPORT is defined.
#include <mutex>
#include <string>

#include "AldrixPackageImpl.h"
#include "OuterProbe.h"

namespace {

using namespace Aldrix;

constexpr char kPackageName[] = "outerdemo";

std::mutex g_lock;
std::string g_seen;

class COuterProbe : public CObjectBaseImpl<COuterProbe, outertest::IOuterProbe> {
public:
    ErrorCode describe(char* buf, size_t* len) override {
        std::lock_guard<std::mutex> lock(g_lock);
        return copyTextOut(g_seen, buf, len);
    }
};

using Package = AldrixPackageImplBase<kPackageName>;

}  // namespace

ALDRIX_REGISTER_CREATOR(kPackageName, "IOuterProbe", 1, COuterProbe);

#ifndef OUTER_NO_EXPORT
namespace {
IAldrixUser* g_user = nullptr;  // kept, as a real package keeps its user

std::string nameOf(IAldrixUser* user, ErrorCode (IAldrixUser::*get)(char*, size_t*) const) {
    char text[256] = {};
    size_t len = sizeof(text);
    return (user->*get)(text, &len) == ALDRIX_OK ? std::string(text) : std::string("?");
}
}  // namespace

ALDRIX_EXPORT ErrorCode createPackage(const char* name, IAldrixPackage** out, IAldrixUser* user,
                                      const char* workdir) {
    if (name == nullptr || name[0] == '\0' || out == nullptr || user == nullptr) {
        return ERR_INVALID_ARG;
    }
    const std::string requested(name);
    if (requested == "outerhollow") {
        return ALDRIX_OK;
    }
    if (requested != "outerdemo" && requested != "outerdemo2" && requested != "outerdemo3") {
        return ERR_NO_PACKAGE;
    }
    return guarded([&]() -> ErrorCode {
        std::lock_guard<std::mutex> lock(g_lock);
        if (!g_seen.empty()) {
            g_seen += "|";
        }
        g_seen += requested + ":business=" + nameOf(user, &IAldrixUser::getBusinessName) +
                  ",user=" + nameOf(user, &IAldrixUser::getUserName) + ",workdir=[" +
                  (workdir != nullptr ? workdir : "") +
                  "],workdirNull=" + (workdir == nullptr ? "1" : "0");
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
#endif
