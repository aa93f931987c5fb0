// The permission guidance dialog: the "WarnDialog" form with only its title bar and its tip
// section in view (logo and title, banner with icon, bold line and instructions, two
// buttons). Its owner creates it on the user-interface thread, fills and shows it through the
// signals, hears the buttons through two callbacks and finally closes and deletes it; the
// buttons never close it. Escape still rejects it as any dialog, which only hides it and tells
// nobody.
#pragma once

#include <functional>

#include "dialogs/WarnDialogForm.h"
#include "widgets/LumraWidgets.h"

namespace lumra {

class CSysGrantDialog : public CLumraQDialogBase {
    Q_OBJECT

public:
    using Callback = std::function<void()>;

    explicit CSysGrantDialog(QWidget* parent);

    void setOkCallback(Callback callback) { m_okCallback = std::move(callback); }
    void setCancelCallback(Callback callback) { m_cancelCallback = std::move(callback); }

    // Texts are UTF-8 and only read during the call. Connected blocking queued: emitted from
    // another thread, each returns once its slot ran on the user-interface thread (emitting
    // them on that thread would dead-lock).
signals:
    void sigSetTitle(const char* utf8Text);
    void sigSetTipInfoText(const char* u8title, const char* u8content);
    void sigSetOkButtonText(const char* text);
    void sigSetCancelButtonText(const char* text);
    void sigShow();
    void sigClose();

public slots:
    void slotSetTitle(const char* utf8Text);
    void slotSetOkButtonText(const char* text);
    void slotSetCancelButtonText(const char* text);
    void slotSetTipInfoText(const char* u8title, const char* u8detail);
    void slotOkButtonClicked(bool checked);
    void slotCancelButtonClicked(bool checked);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _hideTitleBarClose();
    void _fitDetail();

    bool m_centred = false;
    Callback m_okCallback;
    Callback m_cancelCallback;
    WarnDialogForm m_ui;
};

}  // namespace lumra
