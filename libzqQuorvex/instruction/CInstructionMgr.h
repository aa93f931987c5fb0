// The instruction manager. Its work comes with the instruction and report services; until
// then it has nothing to start or stop.
#pragma once

#include "IAldrix.h"

namespace Quorvex {

class CInstructionMgr {
public:
    static CInstructionMgr* instance();
    Aldrix::ErrorCode init() { return 0; }
    Aldrix::ErrorCode start() { return 0; }
    Aldrix::ErrorCode stop() { return 0; }
    Aldrix::ErrorCode dispatchCacheStategyInMaster() { return 0xE0010017; }
};

}  // namespace Quorvex
