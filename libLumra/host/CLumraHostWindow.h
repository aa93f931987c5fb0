// The hidden host window of dialog requests: other threads reach the user-interface thread
// through its queued signal, and it keeps at most one live dialog of each kind.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <map>
#include <memory>
#include <mutex>

#include "ILumraUI.h"
#include "host/CActionTrigger.h"

namespace lumra {

class CSynkWindowBase;
class CWarnDialogRequest;

// A main window with a meta object of its own and nothing else.
class CHostBaseUI : public QMainWindow {
    Q_OBJECT

public:
    explicit CHostBaseUI(QWidget* parent = nullptr) : QMainWindow(parent) {}
};

class CLumraHostWindow : public CHostBaseUI {
    Q_OBJECT

public:
    // The kinds of dialog the host keeps one of.
    enum DialogKind {
        kThreatWarning,
        kQuarantineRestore,
        kIsolationNotice,
        kSoftwareControl,
        kTipNotice,
        kIssuedNotice,
        kDialogKinds
    };

    CLumraHostWindow();
    ~CLumraHostWindow() override;

    // Keeps a request copy until the dialog built from it exists; its record's address.
    SWarnDialogParam* adoptRequest(std::unique_ptr<CWarnDialogRequest> request);
    // Frees a kept copy that will never reach the slot.
    void forgetRequest(const SWarnDialogParam* param);

    // The dialog of `kind` held now, or null.
    QWidget* heldDialog(DialogKind kind) const { return m_held[kind].widget.data(); }

signals:
    void sigShowWarnDialog(lumra::SWarnDialogParam* param, lumra::CActionTrigger* synker = nullptr);

public slots:
    void slotShowWarnDialog(lumra::SWarnDialogParam* param,
                            lumra::CActionTrigger* synker = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    // One builder per kind; each replaces the kind's held dialog with the one it builds.
    // The slot's work: builds the dialog of `param` and hands it the trigger.
    void _buildDialog(SWarnDialogParam* param, CActionTrigger* trigger);
    void _showThreatWarning(const SWarnDialogParam& param, CActionTrigger* trigger);
    void _showQuarantineRestore(const SWarnDialogParam& param, CActionTrigger* trigger);
    void _showIsolationNotice(const SWarnDialogParam& param, CActionTrigger* trigger);
    void _showSoftwareControl(const SWarnDialogParam& param, CActionTrigger* trigger);
    void _showTipNotice(const SWarnDialogParam& param, CActionTrigger* trigger);
    void _showIssuedNotice(const SWarnDialogParam& param, CActionTrigger* trigger);

    // Takes `dialog` as the held one of `kind`. The one held before is hidden and destroyed;
    // its waiting caller first gets the answer that dialog holds.
    void _hold(DialogKind kind, QWidget* dialog, CSynkWindowBase* synk);
    void _drop(DialogKind kind);
    // The window icon every dialog gets, and "show": shown and activated.
    static void _present(QWidget* dialog, bool activate = true);

    struct Held {
        QPointer<QWidget> widget;
        CSynkWindowBase* synk = nullptr;
    };
    Held m_held[kDialogKinds];

    std::mutex m_requestsLock;
    std::map<const SWarnDialogParam*, std::unique_ptr<CWarnDialogRequest>> m_requests;
};

}  // namespace lumra

Q_DECLARE_METATYPE(lumra::SWarnDialogParam*)
Q_DECLARE_METATYPE(lumra::CActionTrigger*)
