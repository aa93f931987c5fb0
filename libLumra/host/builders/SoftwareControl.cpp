// Type 8: the software-control notice.
#include "host/CLumraHostWindow.h"
#include "host/CLumraPlaceholderDialog.h"

namespace lumra {

void CLumraHostWindow::_showSoftwareControl(const SWarnDialogParam& param,
                                            CActionTrigger* trigger) {
    // Its content is the tip text.
    SWarnDialogParam texts = param;
    texts.text = param.tipText != nullptr ? param.tipText : "";
    if (texts.title == nullptr) {
        texts.title = "";
    }
    auto* dialog =
        new CLumraPlaceholderDialog("softwareControl", texts, QStringLiteral("确定"), false);
    dialog->setTrigger(trigger);
    _hold(kSoftwareControl, dialog, dialog);
    _present(dialog);
}

}  // namespace lumra
