#include "CInstructionImpl.h"

#include <cstring>

namespace gateway {

namespace {
std::string textOrEmpty(const char* text) {
    return text != nullptr ? std::string(text) : std::string();
}
}  // namespace

CInstructionImpl::CInstructionImpl(const char* type, const char* content)
    : m_type(textOrEmpty(type)), m_content(textOrEmpty(content)) {}

Aldrix::ErrorCode CInstructionImpl::create(IInstruction** out, const char* type,
                                           const char* content) {
    if (out == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    return Aldrix::guarded([&]() -> Aldrix::ErrorCode {
        Aldrix::IAldrixUnknown* unknown = nullptr;
        const Aldrix::ErrorCode rc = InternalCreateInstance(&unknown, type, content);
        if (rc != Aldrix::ALDRIX_OK) {
            return rc;
        }
        // The unknown face is the instruction face: IInstruction is the only interface.
        *out = static_cast<IInstruction*>(unknown);
        return Aldrix::ALDRIX_OK;
    });
}

Aldrix::ErrorCode CInstructionImpl::queryInterface(const char* name, void** out) {
    if (name == nullptr || out == nullptr) {
        return Aldrix::ERR_NO_INTERFACE;
    }
    for (const char* known : {"IInstruction", "GATEWAY_PACKAGE_NAME.IInstruction", "IAldrixUnknown",
                              "aldrix.IAldrixUnknown"}) {
        if (std::strcmp(name, known) == 0) {
            *out = static_cast<IInstruction*>(this);
            addRef();
            return Aldrix::ALDRIX_OK;
        }
    }
    return Aldrix::ERR_NO_INTERFACE;
}

Aldrix::ErrorCode CInstructionImpl::getType(char* buffer, size_t* length) {
    return Aldrix::copyTextOut(m_type, buffer, length);
}

Aldrix::ErrorCode CInstructionImpl::getContent(char* buffer, size_t* length) {
    return Aldrix::copyTextOut(m_content, buffer, length);
}

}  // namespace gateway
