// Host services of the "quorvex" package that other deliverables ask for: the white list of
// the agent's own server addresses ("quorvex.misc.IMisc") and the host's data by kind
// ("quorvex.misc.IQuorvexMisc").
#pragma once

#include "AldrixUnknown.h"
#include "IAldrix.h"
#include "IDataBundle.h"

namespace Quorvex {
namespace misc {

// Whether a host name is one of the addresses the agent itself talks to (management server,
// update servers, cloud query). Each creation is a new object with its own list, read from
// the configuration files once, on its first question.
class IMisc : public Aldrix::IAldrixUnknown {
public:
    // Sets isWhite for `host` (compared without regard to ASCII case; no port, no subdomain
    // rule). 0xE0010004 with isWhite false for a null or empty host.
    virtual Aldrix::ErrorCode judgeNetAddressIsWhiteA(const char* host, bool& isWhite) = 0;
    // The same for a wide host name (converted to UTF-8 first).
    virtual Aldrix::ErrorCode judgeNetAddressIsWhiteW(const wchar_t* host, bool& isWhite) = 0;

protected:
    ~IMisc() = default;
};
ALDRIX_INTERFACE_IDS(IMisc, "IMisc", "misc.IMisc", "quorvex.misc.IMisc")

// Data of the host by kind; kind 1 is the server tasks saved locally so that none is missed.
// One object per process. The bundle operations hold nothing and answer 0xE0010000.
class IQuorvexMisc : public Aldrix::IDataBundleBase, public Aldrix::IAldrixUnknown {
public:
    // Always 1.
    virtual uint32_t interfaceVersion(Aldrix::IAldrixUser* user) = 0;
    // Kind 1: a new list (one reference for the caller) with one bundle per saved task:
    // "time", "taskID", "taskType" (value type 7) and "taskContent" (12). 0xE0010004 null
    // user or out; 0xE0010014 another kind; else the report data cache's code (0xE0010017
    // while it is not ready).
    virtual Aldrix::ErrorCode getQuorvexMiscInfos(Aldrix::IAldrixUser* user, int kind,
                                                  Aldrix::IDataBundleList** out) = 0;
    // Kind 1: deletes the saved task whose "taskID" (value type 7) `item` carries. Codes as
    // getQuorvexMiscInfos (0xE0010004 for a null item).
    virtual Aldrix::ErrorCode removeQuorvexMiscInfos(Aldrix::IAldrixUser* user, int kind,
                                                     Aldrix::IDataBundle* item) = 0;

protected:
    ~IQuorvexMisc() = default;
};
ALDRIX_INTERFACE_IDS(IQuorvexMisc, "IQuorvexMisc", "misc.IQuorvexMisc", "quorvex.misc.IQuorvexMisc")

}  // namespace misc
}  // namespace Quorvex
