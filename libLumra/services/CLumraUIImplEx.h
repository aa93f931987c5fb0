// The user-interface extension ("lumra.ILumraUIEx"): takes the desktop process's command line
// as "cmdline" and opens the window it asks for. One per process, never freed.
#pragma once

#include <string>

#include "AldrixObject.h"
#include "ILumraUI.h"
#include "executor/CBundleStore.h"

namespace lumra {

class CLumraUIImplEx : public Aldrix::CObjectBaseImpl<CLumraUIImplEx, ILumraUIEx>,
                       public Aldrix::singleton_object {
public:
    Aldrix::ErrorCode clearBundle() override { return Aldrix::ERR_NOT_IMPL; }
    Aldrix::ErrorCode cloneBundle(Aldrix::IDataBundleBase*, bool) override {
        return Aldrix::ERR_NOT_IMPL;
    }
    Aldrix::ErrorCode hasBundleValue(const char*, bool&) override { return Aldrix::ERR_NOT_IMPL; }
    Aldrix::ErrorCode eraseBundleValue(const char*) override { return Aldrix::ERR_NOT_IMPL; }
    Aldrix::ErrorCode getBundleValueType(const char*, Aldrix::VALUETYPE&) override {
        return Aldrix::ERR_NOT_IMPL;
    }
    Aldrix::ErrorCode putBundleValue(const char* key, Aldrix::VALUETYPE type, const void* data,
                                     size_t length, bool overwrite) override {
        return m_bundle.put(key, type, data, length, overwrite);
    }
    Aldrix::ErrorCode getBundleValue(const char* key, Aldrix::VALUETYPE type, unsigned char* buffer,
                                     size_t* length) override {
        return m_bundle.get(key, type, buffer, length);
    }
    Aldrix::ErrorCode getBundleValueCount(size_t&) override { return Aldrix::ERR_NOT_IMPL; }
    Aldrix::ErrorCode getBundleKeyList(Aldrix::IBundleKeyList**) override {
        return Aldrix::ERR_NOT_IMPL;
    }

    Aldrix::ErrorCode startUI(Aldrix::IAldrixUser* user) override;
    Aldrix::ErrorCode queryInterface(const char* name, void** out) override;

    // The stored "cmdline", read whole; empty when absent or unreadable.
    std::string commandLine();

private:
    CBundleStore m_bundle;
};

}  // namespace lumra
