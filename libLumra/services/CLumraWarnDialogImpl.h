// The dialog service ("lumra.ILumraWarnDialog"): any thread's dialog request, forwarded to the
// core. One per process, never freed.
#pragma once

#include "AldrixObject.h"
#include "ILumraUI.h"

namespace lumra {

class CLumraWarnDialogImpl : public Aldrix::CObjectBaseImpl<CLumraWarnDialogImpl, ILumraWarnDialog>,
                             public Aldrix::singleton_object {
public:
    // Has the core make its host window when there is none yet.
    CLumraWarnDialogImpl();

    Aldrix::ErrorCode reserved() override { return Aldrix::ALDRIX_OK; }
    Aldrix::ErrorCode showWarnDialog(SWarnDialogParam* param, int* answer) override;
    Aldrix::ErrorCode queryInterface(const char* name, void** out) override;
};

}  // namespace lumra
