// Type 10: the notice issued by the administrator; only for a caller that waits for it.
#include "host/CLumraHostWindow.h"
#include "host/CLumraPlaceholderDialog.h"

namespace lumra {

void CLumraHostWindow::_showIssuedNotice(const SWarnDialogParam& param, CActionTrigger* trigger) {
    if (trigger == nullptr) {
        return;
    }
    const QString confirm = param.tipText != nullptr && param.tipText[0] != '\0'
                                ? QStringLiteral("前往查看")
                                : QStringLiteral("确定");
    auto* dialog = new CLumraPlaceholderDialog("issuedNotice", param, confirm, false);
    dialog->setTrigger(trigger);
    _hold(kIssuedNotice, dialog, dialog);
    _present(dialog);
}

}  // namespace lumra
