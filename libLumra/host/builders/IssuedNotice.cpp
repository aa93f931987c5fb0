// Type 10: the notice issued by the administrator; only for a caller that waits for it.
#include "dialogs/BodyReplaceableCustomWarnDialog.h"
#include "host/CLumraHostWindow.h"

namespace lumra {

void CLumraHostWindow::_showIssuedNotice(const SWarnDialogParam& param, CActionTrigger* trigger) {
    if (trigger == nullptr) {
        return;
    }
    const char* confirm =
        param.tipText != nullptr && param.tipText[0] != '\0' ? "前往查看" : "确定";
    auto* dialog = new BodyReplaceableCustomWarnDialog(&param, nullptr);
    dialog->setTitle(param.title != nullptr ? param.title : "");
    dialog->setButtons(0, confirm);
    dialog->setBodyMode(1, 0);
    dialog->applySettings();
    dialog->setTrigger(trigger);
    _hold(kIssuedNotice, dialog, dialog);
    // Shown as every dialog is, but with no icon of its own.
    dialog->show();
    dialog->activateWindow();
}

}  // namespace lumra
