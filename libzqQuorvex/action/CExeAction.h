// "runexe": starts a program that carries the maker's signature.
#pragma once

#include "action/CActionBase.h"

namespace Quorvex {
namespace action {

// Attributes: "path" (absolute, variables expanded), "param" (the command line), "wait"
// (only "1" waits for the program to end). The program's exit code is not examined.
class CExeAction : public CActionBase {
public:
    const char* getType() override { return "runexe"; }
    // 0xE0011071 no file at the path; the process utility's code when the program cannot be
    // started (0xE00110DB not signed: nothing runs).
    Aldrix::ErrorCode execute() override;
};

}  // namespace action
}  // namespace Quorvex
