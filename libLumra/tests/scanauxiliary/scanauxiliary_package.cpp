// A stand-in for the outside scan-auxiliary package "scanauxiliary": a special configuration
// whose "e1" and "e2" come from the environment (LUMRA_TEST_AUX_E1, LUMRA_TEST_AUX_E2; unset
// reads as absent), a threat log, and a trusted-zone factory that makes zones only for
// product "zqagent" and module "edr". A test fixture, never product.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "AldrixPackageImpl.h"
#include "core/OutsidePackages.h"

namespace {

using namespace Aldrix;

constexpr char kPackageName[] = "scanauxiliary";

// The nine bundle operations of an object that keeps nothing in them.
template <class C, class I>
class NoBundle : public CObjectBaseImpl<C, I> {
public:
    ErrorCode clearBundle() override { return ERR_NOT_IMPL; }
    ErrorCode cloneBundle(IDataBundleBase*, bool) override { return ERR_NOT_IMPL; }
    ErrorCode hasBundleValue(const char*, bool&) override { return ERR_NOT_IMPL; }
    ErrorCode eraseBundleValue(const char*) override { return ERR_NOT_IMPL; }
    ErrorCode getBundleValueType(const char*, VALUETYPE&) override { return ERR_NOT_IMPL; }
    ErrorCode putBundleValue(const char*, VALUETYPE, const void*, size_t, bool) override {
        return ERR_NOT_IMPL;
    }
    ErrorCode getBundleValue(const char*, VALUETYPE, unsigned char*, size_t*) override {
        return ERR_NOT_IMPL;
    }
    ErrorCode getBundleValueCount(size_t&) override { return ERR_NOT_IMPL; }
    ErrorCode getBundleKeyList(IBundleKeyList**) override { return ERR_NOT_IMPL; }
};

class CSpecialConfig : public NoBundle<CSpecialConfig, scanauxiliary::IAuxSpecialConfig> {
public:
    ErrorCode init(IAldrixUser* user) override {
        return user != nullptr ? ALDRIX_OK : ERR_INVALID_ARG;
    }
    ErrorCode getText(const char* key, char* buffer, size_t* length) override {
        if (key == nullptr || length == nullptr) {
            return ERR_INVALID_ARG;
        }
        const char* name = std::strcmp(key, "e1") == 0   ? "LUMRA_TEST_AUX_E1"
                           : std::strcmp(key, "e2") == 0 ? "LUMRA_TEST_AUX_E2"
                                                         : nullptr;
        const char* value = name != nullptr ? std::getenv(name) : nullptr;
        if (value == nullptr) {
            return ERR_KEY_NOT_FOUND;
        }
        return copyTextOut(std::string(value), buffer, length);
    }
};

class CThreatLog : public CObjectBaseImpl<CThreatLog, scanauxiliary::IAuxThreatLog> {
public:
    ErrorCode init(IAldrixUser* user) override {
        return user != nullptr ? ALDRIX_OK : ERR_INVALID_ARG;
    }
};

class CTrustedZone : public NoBundle<CTrustedZone, scanauxiliary::ITrustedZone> {
public:
    ErrorCode init(IAldrixUser* user, int mode) override {
        return user != nullptr && mode == 2 ? ALDRIX_OK : ERR_INVALID_ARG;
    }
};

class CTrustedZoneFactory
    : public CObjectBaseImpl<CTrustedZoneFactory, scanauxiliary::ITrustedZoneFactory> {
public:
    ErrorCode createTrustedZone(const char* product, const char* module,
                                scanauxiliary::ITrustedZone** out) override {
        if (product == nullptr || module == nullptr || out == nullptr ||
            std::strcmp(product, "zqagent") != 0 || std::strcmp(module, "edr") != 0) {
            return ERR_INVALID_ARG;
        }
        auto* zone = new (std::nothrow) CTrustedZone();
        if (zone == nullptr) {
            return ERR_OUT_OF_MEMORY;
        }
        zone->addRef();
        *out = zone;
        return ALDRIX_OK;
    }
};

using Package = AldrixPackageImplBase<kPackageName>;

}  // namespace

ALDRIX_REGISTER_CREATOR(kPackageName, "IAuxSpecialConfig", 1, CSpecialConfig);
ALDRIX_REGISTER_CREATOR(kPackageName, "IAuxThreatLog", 1, CThreatLog);
ALDRIX_REGISTER_CREATOR(kPackageName, "ITrustedZoneFactory", 1, CTrustedZoneFactory);

ALDRIX_EXPORT ErrorCode createPackage(const char* name, IAldrixPackage** out, IAldrixUser* user,
                                      const char* /*workdir*/) {
    if (name == nullptr || out == nullptr || user == nullptr) {
        return ERR_INVALID_ARG;
    }
    if (std::strcmp(name, kPackageName) != 0) {
        return ERR_NO_PACKAGE;
    }
    return guarded([&]() -> ErrorCode {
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
