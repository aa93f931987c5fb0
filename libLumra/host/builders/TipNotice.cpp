// Type 9: the compact tip notice, titled "提示".
#include "host/CLumraHostWindow.h"
#include "host/CLumraPlaceholderDialog.h"

namespace lumra {

void CLumraHostWindow::_showTipNotice(const SWarnDialogParam& param, CActionTrigger* trigger) {
    SWarnDialogParam texts = param;
    texts.title = "提示";
    if (texts.text == nullptr) {
        texts.text = "";
    }
    auto* dialog = new CLumraPlaceholderDialog("tipNotice", texts, QStringLiteral("确定"), false);
    dialog->setTrigger(trigger);
    _hold(kTipNotice, dialog, dialog);
    _present(dialog);
}

}  // namespace lumra
