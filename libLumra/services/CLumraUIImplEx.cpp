/*
 * Stores the command line given as a bundle value and, on startUI, passes it to the window
 * manager's entry, which opens the window.
 */
#include "services/CLumraUIImplEx.h"

#include <cstring>
#include <vector>

#include "manager/UIManagerEntry.h"

namespace lumra {

using Aldrix::ErrorCode;

std::string CLumraUIImplEx::commandLine() {
    std::vector<unsigned char> buffer(8192, 0);
    size_t length = buffer.size();
    ErrorCode rc = m_bundle.get("cmdline", Aldrix::VT_STRING, buffer.data(), &length);
    // length now holds the size needed, so the second read gets a buffer that fits.
    if (rc == Aldrix::ERR_BUFFER_TOO_SMALL && length > 0) {
        buffer.assign(length, 0);
        rc = m_bundle.get("cmdline", Aldrix::VT_STRING, buffer.data(), &length);
    }
    if (rc != Aldrix::ALDRIX_OK) {
        return std::string();
    }
    const auto* text = reinterpret_cast<const char*>(buffer.data());
    // The search for the NUL stops at the stored length, so a value without one is taken whole and
    // not read past its end.
    return std::string(text, strnlen(text, std::min(length, buffer.size())));
}

ErrorCode CLumraUIImplEx::startUI(Aldrix::IAldrixUser* user) {
    if (user == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    // The guarded result is dropped on purpose of the contract: with a valid user the caller gets
    // 0 whatever happens inside.
    Aldrix::guarded([&] {
        uimanager::startFromCommandLine(commandLine());
        return Aldrix::ALDRIX_OK;
    });
    return Aldrix::ALDRIX_OK;
}

ErrorCode CLumraUIImplEx::queryInterface(const char* name, void** out) {
    if (name == nullptr || out == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    if (std::strcmp(name, "ILumraUIEx") == 0 || std::strcmp(name, "lumra.ILumraUIEx") == 0) {
        *out = static_cast<ILumraUIEx*>(this);
    } else if (std::strcmp(name, "IAldrixUnknown") == 0 ||
               std::strcmp(name, "aldrix.IAldrixUnknown") == 0) {
        *out = static_cast<Aldrix::IAldrixUnknown*>(this);
    } else {
        return Aldrix::ERR_NO_INTERFACE;
    }
    // Counted only after a name matched, so a refused query leaves the count alone.
    m_refCount.fetch_add(1, std::memory_order_relaxed);
    return Aldrix::ALDRIX_OK;
}

}  // namespace lumra
