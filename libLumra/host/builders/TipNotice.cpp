// Type 9: the compact tip notice, titled "提示", for 60 seconds.
#include "dialogs/notifyDialog.h"
#include "host/CLumraHostWindow.h"

namespace lumra {

// param.title is not read, as the title is fixed. tipText goes to sigSetImpl and text to
// sigSetMainTip, null ones as empty strings. The layout is applied before the time and texts are
// set.
void CLumraHostWindow::_showTipNotice(const SWarnDialogParam& param, CActionTrigger* trigger) {
    auto* dialog = new notifyDialog(nullptr);
    _hold(kTipNotice, dialog, dialog);
    dialog->applyTipLayout();
    dialog->setRemaining(60);
    dialog->setTrigger(trigger);
    auto text = [](const char* utf8) {
        return utf8 != nullptr ? QString::fromUtf8(utf8) : QString();
    };
    emit dialog->sigSetImpl(text(param.tipText));
    emit dialog->sigSetMainTip(text(param.text));
    emit dialog->sigSetTitle("提示");
    _present(dialog);
}

}  // namespace lumra
