// Type 8: the software-control notice.
#include "dialogs/notifyDialog.h"
#include "host/CLumraHostWindow.h"

namespace lumra {

// The content comes from tipText; param.text is not read for this type. A null tipText or
// targetPath becomes an empty QString. Content, path and title are all passed on before _present()
// is called.
void CLumraHostWindow::_showSoftwareControl(const SWarnDialogParam& param,
                                            CActionTrigger* trigger) {
    auto* dialog = new notifyDialog(nullptr);
    dialog->setTrigger(trigger);
    _hold(kSoftwareControl, dialog, dialog);
    dialog->slotSetContent(param.tipText != nullptr ? QString::fromUtf8(param.tipText) : QString());
    emit dialog->sigSetTargetPath(param.targetPath != nullptr ? QString::fromUtf8(param.targetPath)
                                                              : QString());
    emit dialog->sigSetTitle(param.title);
    _present(dialog);
}

}  // namespace lumra
