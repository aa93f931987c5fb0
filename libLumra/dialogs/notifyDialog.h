// The notice that slides in at the bottom-right corner of the screen, counts down and closes by
// itself: the software-control notice (dialog type 8: a blocked program, 30 seconds) and, in a
// narrower layout, the tip (dialog type 9: titled "提示", 60 seconds). Whatever closes it, it
// answers 0.
#pragma once

#include <QString>

#include "widgets/LumraWidgets.h"

class QFrame;
class QHBoxLayout;
class QLabel;
class QPropertyAnimation;
class QPushButton;
class QTimer;

namespace lumra {

class CWarnDialogTitleBar;

class notifyDialog : public CLumraQDialogBase, public CSynkWindowBase {
    Q_OBJECT

public:
    explicit notifyDialog(QWidget* parent);

    // The narrower tip layout: no explanation line, a 400-pixel panel.
    void applyTipLayout();
    // Seconds the countdown starts from (30 after construction).
    void setRemaining(int seconds) { m_remaining = seconds; }
    int remaining() const { return m_remaining; }
    // The slide-in, null before the first show.
    QPropertyAnimation* slideAnimation() const { return m_animation; }
    QTimer* countDownTimer() const { return m_timer; }
    // The panel that shows; the dialog around it is transparent.
    QWidget* panel() const { return m_window; }

signals:
    void sigSetTargetPath(QString targetPath);
    void sigSetTitle(const char* target);
    void sigSetContent(QString title);
    void sigSetMainTip(QString title);
    void sigSetImpl(QString title);

public slots:
    void slotSetTargetPath(QString targetPath);
    void slotSetTitle(const char* target);
    void slotSetContent(QString title);
    void slotSetMainTip(QString mainTip);
    void slotSetImpl(QString impl);
    void slotStartTimer();

private slots:
    void _countDownTick();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void setupUi();
    void _stopAndClose();

    int m_remaining = 30;
    QPropertyAnimation* m_animation = nullptr;
    QTimer* m_timer = nullptr;

    QWidget* m_window = nullptr;
    CWarnDialogTitleBar* m_titleBar = nullptr;
    QWidget* m_widget5 = nullptr;
    QHBoxLayout* m_widget5Layout = nullptr;
    QWidget* m_warnIcon = nullptr;
    QWidget* m_widgetTip = nullptr;
    QLabel* m_labelMainTip = nullptr;
    QLabel* m_labelMemo = nullptr;
    QLabel* m_labelImpl = nullptr;
    QPushButton* m_button = nullptr;
    QFrame* m_line = nullptr;
};

}  // namespace lumra
