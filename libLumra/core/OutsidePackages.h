// What the user interface calls of two outside packages, the scan auxiliaries
// ("scanauxiliary") and the multi-engine scan package ("dazererir"). Only the operations the
// core calls are fixed, by their position after each object's base operations; the packages
// themselves are not part of this system and may be absent.
#pragma once

#include <cstddef>

#include "AldrixUnknown.h"
#include "IAldrix.h"
#include "IDataBundle.h"
#include "IDazerErirSimpleHelper.h"

namespace scanauxiliary {

// The scan threat log.
class IAuxThreatLog : public Aldrix::IAldrixUnknown {
public:
    virtual Aldrix::ErrorCode init(Aldrix::IAldrixUser* user) = 0;

protected:
    ~IAuxThreatLog() = default;
};
ALDRIX_INTERFACE_IDS(IAuxThreatLog, "IAuxThreatLog", "", "scanauxiliary.IAuxThreatLog")

// The special scan configuration: a bundle-style object whose texts "e1" and "e2" name the
// file extensions scanned under the "PE or document" filter.
class IAuxSpecialConfig : public Aldrix::IDataBundleBase, public Aldrix::IAldrixUnknown {
public:
    virtual Aldrix::ErrorCode init(Aldrix::IAldrixUser* user) = 0;
    // The text under `key` by the caller-buffer protocol (0xE0010005 with the needed length).
    virtual Aldrix::ErrorCode getText(const char* key, char* buffer, size_t* length) = 0;

protected:
    ~IAuxSpecialConfig() = default;
};
ALDRIX_INTERFACE_IDS(IAuxSpecialConfig, "IAuxSpecialConfig", "", "scanauxiliary.IAuxSpecialConfig")

// One trusted zone: a bundle-style object.
class ITrustedZone : public Aldrix::IDataBundleBase, public Aldrix::IAldrixUnknown {
public:
    virtual Aldrix::ErrorCode init(Aldrix::IAldrixUser* user, int mode) = 0;

protected:
    ~ITrustedZone() = default;
};

class ITrustedZoneFactory : public Aldrix::IAldrixUnknown {
public:
    // A new zone of `product` and `module` with one reference for the caller.
    virtual Aldrix::ErrorCode createTrustedZone(const char* product, const char* module,
                                                ITrustedZone** out) = 0;

protected:
    ~ITrustedZoneFactory() = default;
};
ALDRIX_INTERFACE_IDS(ITrustedZoneFactory, "ITrustedZoneFactory", "",
                     "scanauxiliary.ITrustedZoneFactory")

}  // namespace scanauxiliary

namespace dazererir {

// One scan engine: a bundle-style object whose sixth own operation gives its version.
class IScanEngine : public Aldrix::IDataBundleBase, public Aldrix::IAldrixUnknown {
public:
    virtual Aldrix::ErrorCode engineOperation1() = 0;
    virtual Aldrix::ErrorCode engineOperation2() = 0;
    virtual Aldrix::ErrorCode engineOperation3() = 0;
    virtual Aldrix::ErrorCode engineOperation4() = 0;
    virtual Aldrix::ErrorCode engineOperation5() = 0;
    // The engine's version text by the caller-buffer protocol.
    virtual Aldrix::ErrorCode getVersion(Aldrix::IAldrixUser* user, char* buffer,
                                         size_t* length) = 0;

protected:
    ~IScanEngine() = default;
};

class IScanEngineGen : public Aldrix::IAldrixUnknown {
public:
    // Engine `engine` for `user`, with one reference for the caller.
    virtual Aldrix::ErrorCode createEngine(Aldrix::IAldrixUser* user, int engine,
                                           IScanEngine** out) = 0;

protected:
    ~IScanEngineGen() = default;
};
ALDRIX_INTERFACE_IDS(IScanEngineGen, "IScanEngineGen", "", "dazererir.IScanEngineGen")

}  // namespace dazererir
