// Type 6: the network-isolation notice. It never answers; an empty title takes it down.
#include "host/CLumraHostWindow.h"
#include "host/CLumraPlaceholderDialog.h"

namespace lumra {

void CLumraHostWindow::_showIsolationNotice(const SWarnDialogParam& param) {
    if (param.title == nullptr || param.title[0] == '\0') {
        _drop(kIsolationNotice);
        return;
    }
    SWarnDialogParam texts = param;
    if (texts.text == nullptr) {
        texts.text = "";
    }
    auto* dialog =
        new CLumraPlaceholderDialog("isolationNotice", texts, QStringLiteral("确定"), false);
    _hold(kIsolationNotice, dialog, dialog);
    _present(dialog, false);
}

}  // namespace lumra
