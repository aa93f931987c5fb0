// Types 1 to 4 and every unknown type: the threat warning.
#include "host/CLumraHostWindow.h"
#include "host/CLumraPlaceholderDialog.h"

namespace lumra {

void CLumraHostWindow::_showThreatWarning(const SWarnDialogParam& param, CActionTrigger* trigger) {
    const QString ok = param.okText != nullptr && param.okText[0] != '\0'
                           ? QString::fromUtf8(param.okText)
                           : QStringLiteral("确定");
    auto* dialog = new CLumraPlaceholderDialog("threatWarning", param, ok, true);
    dialog->setTrigger(trigger);
    _hold(kThreatWarning, dialog, dialog);
    dialog->setWindowFlags(dialog->windowFlags() | Qt::WindowStaysOnTopHint);
    _present(dialog);
}

}  // namespace lumra
