// What this system calls of the multi-engine scan package "dazererir", an outside package that
// may be absent: the signature-database version of one scan engine. The gateway, the user
// interface and the display plug-in ask it; tests stand it in.
#pragma once

#include <cstddef>

#include "AldrixUnknown.h"
#include "IAldrix.h"

namespace dazererir {

class IDazerErirSimpleHelper : public Aldrix::IAldrixUnknown {
public:
    // The version text of engine `engine` by the caller-buffer protocol: 0 with the text in
    // `buffer` (`length` in: its size), or 0xE0010005 with the needed length in *length.
    virtual Aldrix::ErrorCode getEngineVersion(Aldrix::IAldrixUser* user, int engine, char* buffer,
                                               size_t* length) = 0;

protected:
    ~IDazerErirSimpleHelper() = default;
};
ALDRIX_INTERFACE_IDS(IDazerErirSimpleHelper, "IDazerErirSimpleHelper", "",
                     "dazererir.IDazerErirSimpleHelper")

}  // namespace dazererir
