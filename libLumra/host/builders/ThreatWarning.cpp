// Types 1 to 4 and every unknown type: the threat warning.
#include "dialogs/CWarnDialog.h"
#include "host/CLumraHostWindow.h"

namespace lumra {

void CLumraHostWindow::_showThreatWarning(const SWarnDialogParam& param, CActionTrigger* trigger) {
    auto* dialog = new CWarnDialog(nullptr);
    dialog->setTrigger(trigger);
    _hold(kThreatWarning, dialog, dialog);
    dialog->setDialogType(static_cast<int>(param.type));
    dialog->setPosition(static_cast<int>(param.position));
    emit dialog->sigSetTitle(param.title);
    emit dialog->sigSetWarningText(param.text);
    emit dialog->sigSetTipInfoText(param.tipTitle, param.tipText);
    emit dialog->sigSetOkButtonText(param.okText);
    emit dialog->sigSetCancelButtonText(param.cancelText);
    emit dialog->sigCountDownButtonText(param.countDownText);
    // Counts above INT_MAX would wrap negative and be ignored; they mean "long" all the same.
    emit dialog->sigCountDown(param.countDown > 0x7FFFFFFFu ? 0x7FFFFFFF
                                                            : static_cast<int>(param.countDown));
    dialog->setWindowFlags(dialog->windowFlags() | Qt::WindowStaysOnTopHint);
    if (param.detailKeys != nullptr && param.detailValues != nullptr) {
        for (uint64_t i = 0; i < param.detailCount; ++i) {
            emit dialog->sigAddWarningDetail(param.detailKeys[i], param.detailValues[i]);
        }
    }
    _present(dialog);
}

}  // namespace lumra
