// What a plug-in library hands the plug-in host: the export "createPlugin" and the plug-in
// object it gives out. The object belongs to the library: the host calls it but never
// releases or deletes it (no reference counting, no destructor slot), and never unloads the
// library.
#pragma once

#include "IAldrix.h"
#include "IDataBundle.h"

namespace Quorvex {
namespace instruction {

// One instruction as a data bundle, made by the host's instruction manager: one strategy
// section or one task. Its values are the members of the instruction's JSON object (members of
// nested objects under dotted keys), "instructionClass" (VALUETYPE 5: 1 strategy section,
// 2 task) and, for tasks, "rawContent" (the task object as indented JSON text). Besides its
// interface identifiers the object answers "quorvex.IInstructionData".
class IInstructionData : public Aldrix::IDataBundleBase, public Aldrix::IAldrixUnknown {
public:
    // The instruction's type: the strategy section's name, or the task type in decimal
    // ("10030"). With a buffer larger than the text, copies the text and its NUL and returns
    // 0; otherwise (null or short buffer) returns 0xE0010005. Either way *length becomes the
    // text length + 1. 0xE0010004 for a null length.
    virtual Aldrix::ErrorCode getType(char* buffer, unsigned long* length) = 0;

protected:
    ~IInstructionData() = default;
};
ALDRIX_INTERFACE_IDS(IInstructionData, "IInstructionData", "instruction.IInstructionData",
                     "quorvex.instruction.IInstructionData")

// Receives the instructions routed to it.
class IInstructionCallbackSink {
public:
    // One instruction, lent for the call; the result goes back to the router, which logs it.
    virtual Aldrix::ErrorCode onInstructionArrived(IInstructionData* data) = 0;

protected:
    ~IInstructionCallbackSink() = default;
};

}  // namespace instruction

// A plug-in as the host drives it in the process that hosts it: "createPlugin", init, start,
// then any number of instructions (only while started), then stop.
class IPlugin : public instruction::IInstructionCallbackSink {
public:
    // Once per start of the host's plug-in object, right after "createPlugin" succeeded;
    // non-zero ends that start with the code.
    virtual Aldrix::ErrorCode init() = 0;
    // Right after a successful init; 0 marks the plug-in started.
    virtual Aldrix::ErrorCode start() = 0;
    // Called only while the plug-in is marked started; 0 clears the mark.
    virtual Aldrix::ErrorCode stop() = 0;

protected:
    ~IPlugin() = default;
};

}  // namespace Quorvex

extern "C" {
// The export "createPlugin": `user` is made for this plug-in and lent (a plug-in keeps its own
// reference when it keeps the user); 0 together with a non-null *out is success.
typedef Aldrix::ErrorCode (*PFN_createPlugin)(Aldrix::IAldrixUser* user, Quorvex::IPlugin** out);
}
