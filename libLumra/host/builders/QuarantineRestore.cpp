// Type 5: the quarantine-restore confirmation.
#include "host/CLumraHostWindow.h"
#include "host/CLumraPlaceholderDialog.h"

namespace lumra {

void CLumraHostWindow::_showQuarantineRestore(const SWarnDialogParam& param,
                                              CActionTrigger* trigger) {
    auto* dialog =
        new CLumraPlaceholderDialog("quarantineRestore", param, QStringLiteral("确定"), false);
    dialog->setTrigger(trigger);
    _hold(kQuarantineRestore, dialog, dialog);
    _present(dialog);
}

}  // namespace lumra
