// "calldll": calls an exported function of a library that carries the maker's signature.
#pragma once

#include "action/CActionBase.h"

namespace Quorvex {
namespace action {

// Attributes: "path" (absolute, variables expanded), "entry", "nuser" ("1" passes the host's
// user), "param" (optional text argument). The entry function returns non-zero on success.
class CDllAction : public CActionBase {
public:
    const char* getType() override { return "calldll"; }
    // 0xE0011071 no file at the path; 0xE0010000 no entry name, entry not exported or it
    // returned 0; the loader's code when it refuses the library (0xE0010011 not signed).
    Aldrix::ErrorCode execute() override;
};

}  // namespace action
}  // namespace Quorvex
