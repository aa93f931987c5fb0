// One instruction pulled from the management server, handed to every subscribed sink.
// The plug-in host has a class of the same name; this one lives in the gateway's namespace.
#pragma once

#include <string>

#include "AldrixObject.h"
#include "IGateway.h"

namespace gateway {

class CInstructionImpl : public Aldrix::CObjectBaseImpl<CInstructionImpl, IInstruction> {
public:
    // Copies each text that is neither null nor empty.
    CInstructionImpl(const char* type, const char* content);

    // A new instruction with one reference in *out; 0xE0010004 for a null out.
    static Aldrix::ErrorCode create(IInstruction** out, const char* type, const char* content);

    // "IInstruction", "GATEWAY_PACKAGE_NAME.IInstruction", "IAldrixUnknown" and
    // "aldrix.IAldrixUnknown", byte for byte; anything else 0xE0010002.
    Aldrix::ErrorCode queryInterface(const char* name, void** out) override;
    Aldrix::ErrorCode getType(char* buffer, size_t* length) override;
    Aldrix::ErrorCode getContent(char* buffer, size_t* length) override;

private:
    const std::string m_type;
    const std::string m_content;
};

}  // namespace gateway
