// Type 6: the network-isolation notice. It never answers; an empty title takes it down, and a
// caller that handed a trigger all the same is released when the notice goes.
#include "dialogs/QuarantineDialogs.h"
#include "host/CLumraHostWindow.h"

namespace lumra {

void CLumraHostWindow::_showIsolationNotice(const SWarnDialogParam& param,
                                            CActionTrigger* trigger) {
    if (param.title == nullptr || param.title[0] == '\0') {
        _drop(kIsolationNotice);
        return;
    }
    auto* window = new quarantineTerminalWindow(nullptr);
    window->setTrigger(trigger);
    _hold(kIsolationNotice, window, window);
    emit window->signalSetTitle(QString::fromUtf8(param.title));
    emit window->signalSetContent(param.text != nullptr ? QString::fromUtf8(param.text)
                                                        : QString());
    _present(window, false);
}

}  // namespace lumra
