// The one operation the plug-in uses of the multi-engine scan package "dazererir" (outside
// this system): the signature-database version of a scan engine.
#pragma once

#include <cstddef>

#include "AldrixUnknown.h"
#include "IAldrix.h"

namespace dazererir {

class IDazerErirSimpleHelper : public Aldrix::IAldrixUnknown {
public:
    // The version text of `engine` into `buffer` (`length` in: its size; out: the size
    // needed); 0xE0010005 when it does not fit.
    virtual Aldrix::ErrorCode getEngineVersion(Aldrix::IAldrixUser* user, int engine, char* buffer,
                                               size_t* length) = 0;

protected:
    ~IDazerErirSimpleHelper() = default;
};
ALDRIX_INTERFACE_IDS(IDazerErirSimpleHelper, "IDazerErirSimpleHelper", "",
                     "dazererir.IDazerErirSimpleHelper")

}  // namespace dazererir
