// The instruction service of the package "quorvex" ("quorvex.instruction.IInstruction",
// "quorvex.instruction.IInstructionEx"): what plug-ins and other deliverables call once they
// have carried out an instruction. One object per process, never freed; addRef and release
// count nothing.
#pragma once

#include "IAldrix.h"
#include "IPlugin.h"

namespace Quorvex {
namespace instruction {

class IInstruction : public Aldrix::IAldrixUnknown {
public:
    // Reports `text` under report id `reportId` through the report service and returns its
    // result; a null user or text gives 0xE0010004.
    virtual Aldrix::ErrorCode finishInstruction(Aldrix::IAldrixUser* user, int reportId,
                                                const char* text) = 0;
    // Downloads `source` to `target` through the gateway the host holds; 0xE0010004 for a null
    // argument or an empty target.
    virtual Aldrix::ErrorCode getInstructionFile(Aldrix::IAldrixUser* user, const char* source,
                                                 const char* target) = 0;

protected:
    ~IInstruction() = default;
};
ALDRIX_INTERFACE_IDS(IInstruction, "IInstruction", "instruction.IInstruction",
                     "quorvex.instruction.IInstruction")

class IInstructionEx : public IInstruction {
public:
    // Reports the "content" object of the instruction's "rawContent" under `reportId`;
    // 0xE0010009 when there is none, 0xE0010004 for a null user or instruction.
    virtual Aldrix::ErrorCode finishInstructionEx(Aldrix::IAldrixUser* user,
                                                  IInstructionData* instruction, int reportId,
                                                  int unused) = 0;
    // The outcome of server task `taskId` (task feedback); it reaches the server from the
    // master. 0, 0xE0010003 (no memory) or 0xE0010004 (null user or detail).
    virtual Aldrix::ErrorCode finishTask(Aldrix::IAldrixUser* user, long long taskId,
                                         long long status, const char* detail) = 0;
    // Not supported: always 0xE0010001.
    virtual Aldrix::ErrorCode getInstructionFileByDownloadId(Aldrix::IAldrixUser* user,
                                                             const char* downloadId,
                                                             const char* target) = 0;
    // Always 2.
    virtual Aldrix::ErrorCode interfaceVersion(Aldrix::IAldrixUser* user) = 0;
    // Keeps the outcome of task `taskId` in the report cache until it can be sent; nothing is
    // sent now. 0xE0010004 for a null user or a task id not above 0.
    virtual Aldrix::ErrorCode finishTaskToLocalDB(Aldrix::IAldrixUser* user, long long taskId,
                                                  long long status, const char* detail) = 0;

protected:
    ~IInstructionEx() = default;
};
ALDRIX_INTERFACE_IDS(IInstructionEx, "IInstructionEx", "instruction.IInstructionEx",
                     "quorvex.instruction.IInstructionEx")

}  // namespace instruction
}  // namespace Quorvex
