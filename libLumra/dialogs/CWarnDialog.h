// The threat warning (dialog types 1 to 4 and every type no other dialog takes): a red banner
// with the warning, detail rows, action buttons and a countdown, or the tip panel alone. It
// answers with the button the user chose (1 to 6), 2 for any other close once shown.
#pragma once

#include <QString>
#include <QTimer>

#include "dialogs/WarnDialogForm.h"
#include "widgets/LumraWidgets.h"

namespace lumra {

class CWarnDialog : public CLumraQDialogBase, public CSynkWindowBase {
    Q_OBJECT

public:
    // Answers.
    enum Action {
        kOk = 1,
        kCancel = 2,
        kIKnow = 3,
        kAddTrust = 4,
        kQuarantineNow = 5,
        kCleanNow = 6,
    };

    explicit CWarnDialog(QWidget* parent);
    ~CWarnDialog() override;

    // Records the type and lays the dialog out for it; once, before the texts.
    void setDialogType(int type);
    // The placement code used when the dialog is shown (0 to 10; others: top-left).
    void setPosition(int code);
    int dialogType() const { return m_type; }
    int action() const { return m_action; }
    // Seconds left on the countdown.
    int remaining() const { return m_remaining; }
    // Where a dialog of `size` starts in `area` under placement code `code` (not 9 or 10).
    static QPoint placement(const QRect& area, const QSize& size, int code);
    // The countdown's tick interval; a second unless a test shortens it.
    void setTickInterval(int ms) { m_timer.setInterval(ms); }

signals:
    void sigSetTitle(const char* utf8Text);
    void sigSetTipInfoText(const char* u8title = nullptr, const char* u8content = nullptr);
    void sigAddWarningDetail(const char* detailKey, const char* detailValue);
    void sigSetWarningText(const char* utf8Text);
    void sigSetCancelButtonText(const char* text);
    void sigSetOkButtonText(const char* text);
    void sigClose(int result);
    void sigCountDownButtonText(const char* text);
    void sigCountDown(int countDown);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private slots:
    void slotSetTitle(const char* utf8Text);
    void slotSetTipInfoText(const char* u8title, const char* u8detail);
    void slotAddWarningDetail(const char* detailKey, const char* detailValue);
    void slotSetWarningText(const char* utf8Text);
    void slotSetCancelButtonText(const char* text);
    void slotSetOkButtonText(const char* text);
    void slotCountDownButtonText(const char* text);
    void slotCountDown(int countDown);

private:
    void _setAction(int action);
    void _answer(int action);
    void _tick();
    void _place();

    int m_action = 0;
    int m_type = 4;
    int m_position = 9;
    QTimer m_timer;
    int m_remaining = 10;
    QWidget* m_parent = nullptr;
    // The countdown button's text at the first tick, kept for the dialog's life.
    QString m_countDownBase;
    bool m_haveCountDownBase = false;
    WarnDialogForm m_ui;
};

}  // namespace lumra
