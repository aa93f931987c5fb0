#include "host/CLumraHostWindow.h"

#include <QIcon>
#include <QMetaType>

#include "AldrixClientLog.h"
#include "core/CLumraCore.h"
#include "host/CActionTrigger.h"
#include "host/CWarnDialogRequest.h"
#include "widgets/LumraWidgets.h"

namespace lumra {

CLumraHostWindow::CLumraHostWindow() : CHostBaseUI(nullptr) {
    // The request crosses threads as a queued argument pair.
    qRegisterMetaType<lumra::SWarnDialogParam*>("lumra::SWarnDialogParam*");
    qRegisterMetaType<lumra::CActionTrigger*>("lumra::CActionTrigger*");
    connect(this, &CLumraHostWindow::sigShowWarnDialog, this, &CLumraHostWindow::slotShowWarnDialog,
            Qt::AutoConnection);
}

CLumraHostWindow::~CLumraHostWindow() {
    for (int kind = 0; kind < kDialogKinds; ++kind) {
        _drop(static_cast<DialogKind>(kind));
    }
}

void CLumraHostWindow::showEvent(QShowEvent* /*event*/) {
    // Never meant to be seen.
    setGeometry(QRect(0, 0, 0, 0));
}

SWarnDialogParam* CLumraHostWindow::adoptRequest(std::unique_ptr<CWarnDialogRequest> request) {
    SWarnDialogParam* param = request->param();
    std::lock_guard<std::mutex> hold(m_requestsLock);
    m_requests.emplace(param, std::move(request));
    return param;
}

void CLumraHostWindow::forgetRequest(const SWarnDialogParam* param) {
    std::lock_guard<std::mutex> hold(m_requestsLock);
    m_requests.erase(param);
}

void CLumraHostWindow::slotShowWarnDialog(SWarnDialogParam* param, CActionTrigger* trigger) {
    // Runs from the event loop, which no exception may reach; a waiting caller whose dialog
    // could not be built hears so at once instead of waiting for the end of the loop.
    try {
        _buildDialog(param, trigger);
    } catch (...) {
        ZQ_LOG_ERROR << "创建弹窗失败，弹窗类型[" << (param != nullptr ? param->type : 0u) << "]";
        if (trigger != nullptr) {
            trigger->fail();
        }
    }
}

void CLumraHostWindow::_buildDialog(SWarnDialogParam* param, CActionTrigger* trigger) {
    CLumraCore::instance()->reloadLogo();
    if (param == nullptr) {
        return;
    }
    // A copy the host made is kept until the dialog is built from it, and freed after.
    std::unique_ptr<CWarnDialogRequest> owned;
    {
        std::lock_guard<std::mutex> hold(m_requestsLock);
        auto found = m_requests.find(param);
        if (found != m_requests.end()) {
            owned = std::move(found->second);
            m_requests.erase(found);
        }
    }
    switch (param->type) {
        case 5:
            _showQuarantineRestore(*param, trigger);
            break;
        case 6:
            _showIsolationNotice(*param, trigger);
            break;
        case 8:
            _showSoftwareControl(*param, trigger);
            break;
        case 9:
            _showTipNotice(*param, trigger);
            break;
        case 10:
            _showIssuedNotice(*param, trigger);
            break;
        default:
            _showThreatWarning(*param, trigger);
            break;
    }
}

void CLumraHostWindow::_hold(DialogKind kind, QWidget* dialog, CSynkWindowBase* synk) {
    _drop(kind);
    m_held[kind].widget = dialog;
    m_held[kind].synk = synk;
}

void CLumraHostWindow::_drop(DialogKind kind) {
    Held held = m_held[kind];
    m_held[kind] = Held();
    if (held.widget.isNull()) {
        return;
    }
    // Replaced, not closed: the dialog never answers by itself, so its caller gets the answer
    // it holds now. Destroyed later, out of any handler of its own that may be running.
    if (held.synk != nullptr) {
        held.synk->finishSynk(held.synk->heldAnswer());
    }
    held.widget->hide();
    held.widget->deleteLater();
}

void CLumraHostWindow::_present(QWidget* dialog, bool activate) {
    dialog->setWindowIcon(QIcon(QString::fromUtf8(CLumraCore::instance()->getLogoPath())));
    dialog->show();
    if (activate) {
        dialog->activateWindow();
    }
}

}  // namespace lumra
