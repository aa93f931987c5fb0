// The network-isolation notice (dialog type 6): a red banner with the administrator's title and
// text, on top of every window until the host takes it down; it has no buttons and gives no
// answer. And the quarantine-restore confirmation (dialog type 5): replace the file in the
// target (7), keep both (8) or cancel the restore (2).
#pragma once

#include <QString>

#include "widgets/LumraWidgets.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace lumra {

class CMainUITitleBar;
class CWarnDialogTitleBar;

class quarantineTerminalWindow : public CLumraQDialogBase, public CSynkWindowBase {
    Q_OBJECT

public:
    explicit quarantineTerminalWindow(QWidget* parent);

signals:
    void signalSetTitle(QString title);
    void signalSetContent(QString content);

public slots:
    void slotSetTitle(QString title);
    void slotSetContent(QString content);

protected:
    // The user cannot dismiss the notice: Escape is swallowed like every other key that would
    // close a dialog.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void setupUi();

    QWidget* m_mainWindow = nullptr;
    CWarnDialogTitleBar* m_titleBar = nullptr;
    QLabel* m_warn = nullptr;
    QLabel* m_textTitle = nullptr;
    QLabel* m_textContent = nullptr;
    QLabel* m_bottomPic = nullptr;
};

class CQuarantineRestoreConfirmDialog : public CLumraQDialogBase, public CSynkWindowBase {
    Q_OBJECT

public:
    // Answers.
    enum Answer { kClosed = 0, kCancel = 2, kReplace = 7, kKeepBoth = 8 };

    explicit CQuarantineRestoreConfirmDialog(QWidget* parent);

    int result() const { return m_answer; }
    const QString& targetPath() const { return m_targetPath; }
    const QString& targetFileName() const { return m_targetFileName; }

signals:
    void sigSetTargetPath(const char* targetPath);
    void sigSetTargetFileName(const char* targetFileName);
    void sigSetTitle(const char* title);

private slots:
    void slotSetTargetPath(const char* targetPath);
    void slotSetTargetFileName(const char* targetFileName);
    void slotSetTitle(const char* title);

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void setupUi();
    void _answer(int answer);

    QWidget* m_window = nullptr;
    CMainUITitleBar* m_titleBar = nullptr;
    QLabel* m_label = nullptr;
    QPushButton* m_openTargetPath = nullptr;
    QLabel* m_detail = nullptr;
    QPushButton* m_replace = nullptr;
    QPushButton* m_keepBoth = nullptr;
    QPushButton* m_cancel = nullptr;

    int m_answer = kClosed;
    QString m_targetPath;
    QString m_targetFileName;
};

}  // namespace lumra
