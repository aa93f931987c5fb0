// The permission dialog service ("lumra.ILumraSysGrantDialog"): a new object per creation.
// It holds the request's type and name in its own bundle and one permission dialog window,
// which it makes, fills, shows, closes and deletes on the user-interface thread. Its buttons
// open the system settings' pane (and, for the network filter, start the product's network
// extension program) or the policy help page of the management console, each as the console
// user.
#pragma once

#include <string>

#include "AldrixObject.h"
#include "ILumraUI.h"

namespace lumra {

class CSysGrantDialog;

class CLumraSysGrantDialogImpl
    : public Aldrix::CObjectBaseImpl<CLumraSysGrantDialogImpl, ILumraSysGrantDialog> {
public:
    CLumraSysGrantDialogImpl();
    ~CLumraSysGrantDialogImpl() override;

    Aldrix::ErrorCode clearBundle() override;
    Aldrix::ErrorCode cloneBundle(Aldrix::IIntDataBundleBase* target, bool overwrite) override;
    Aldrix::ErrorCode hasBundleValue(long long key, bool& present) override;
    Aldrix::ErrorCode eraseBundleValue(long long key) override;
    Aldrix::ErrorCode getBundleValueType(long long key, Aldrix::VALUETYPE& type) override;
    Aldrix::ErrorCode putBundleValue(long long key, Aldrix::VALUETYPE type, const void* data,
                                     size_t length, bool overwrite) override;
    Aldrix::ErrorCode getBundleValue(long long key, Aldrix::VALUETYPE type, unsigned char* buffer,
                                     size_t* length) override;
    Aldrix::ErrorCode getBundleValueCount(size_t& count) override;
    Aldrix::ErrorCode getBundleKeyList(Aldrix::IIntBundleKeyList** list) override;

    Aldrix::ErrorCode showDialog() override;
    Aldrix::ErrorCode closeDialog() override;

    Aldrix::ErrorCode queryInterface(const char* name, void** out) override;

    // The console address as loaded ("" until it could be), and the rule that cuts it.
    static std::string consoleHost();
    static std::string cutConsoleAddress(const std::string& address);
    // The extension program's path under the applications root.
    static std::string extensionProgramPath(const std::string& applicationsRoot);

private:
    // The type under key 0: 0 when missing; `failed` when the read failed other than by size.
    int32_t _readType(bool* failed);
    std::string _readName();
    void _onOk();
    void _onCancel();

    Aldrix::IIntDataBundle* m_bundle = nullptr;
    // Touched on the user-interface thread only.
    CSysGrantDialog* m_window = nullptr;
};

// Creates a new service object answering `name`, with one reference in *out. 0xE0010002 when
// none can be made.
Aldrix::ErrorCode createSysGrantDialog(const char* name, void** out);

}  // namespace lumra
