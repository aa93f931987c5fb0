#include "services/CLumraWarnDialogImpl.h"

#include <cstring>

#include "core/CLumraCore.h"

namespace lumra {

using Aldrix::ErrorCode;

CLumraWarnDialogImpl::CLumraWarnDialogImpl() {
    CLumraCore::instance()->createHostWindow();
}

ErrorCode CLumraWarnDialogImpl::showWarnDialog(SWarnDialogParam* param, int* answer) {
    static_assert(sizeof(int) == sizeof(int32_t), "the answer is a 32-bit value");
    return CLumraCore::instance()->showWarnDialog(param, reinterpret_cast<int32_t*>(answer));
}

ErrorCode CLumraWarnDialogImpl::queryInterface(const char* name, void** out) {
    if (name == nullptr || out == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    if (std::strcmp(name, "ILumraWarnDialog") != 0 &&
        std::strcmp(name, "lumra.ILumraWarnDialog") != 0 &&
        std::strcmp(name, "IAldrixUnknown") != 0 &&
        std::strcmp(name, "aldrix.IAldrixUnknown") != 0) {
        return Aldrix::ERR_NO_INTERFACE;
    }
    *out = static_cast<ILumraWarnDialog*>(this);
    m_refCount.fetch_add(1, std::memory_order_relaxed);
    return Aldrix::ALDRIX_OK;
}

}  // namespace lumra
