// Type 5: the quarantine-restore confirmation.
#include "dialogs/QuarantineDialogs.h"
#include "host/CLumraHostWindow.h"

namespace lumra {

// The texts travel through the dialog's own signals, after the trigger is set and the dialog is
// given to _hold(). _present() comes last, when everything has been sent.
void CLumraHostWindow::_showQuarantineRestore(const SWarnDialogParam& param,
                                              CActionTrigger* trigger) {
    auto* dialog = new CQuarantineRestoreConfirmDialog(nullptr);
    dialog->setTrigger(trigger);
    _hold(kQuarantineRestore, dialog, dialog);
    emit dialog->sigSetTitle(param.title);
    emit dialog->sigSetTargetPath(param.targetPath);
    emit dialog->sigSetTargetFileName(param.targetFileName);
    _present(dialog);
}

}  // namespace lumra
