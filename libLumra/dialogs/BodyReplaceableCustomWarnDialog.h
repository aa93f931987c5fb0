// The administrator's notice (dialog type 10): a 400 x 240 panel in the bottom-right corner
// with a title bar, a body and one or two buttons. For issued notices the body is an
// IssueNoticeWidget, which shows the text and, when there is one, the link its confirm button
// opens as the console user. Answers 0 (closed without a button), 1 (confirm), 2 (cancel).
#pragma once

#include <QString>
#include <string>

#include "ILumraUI.h"
#include "widgets/LumraWidgets.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QSpacerItem;
class QVBoxLayout;

namespace lumra {

class CWarnDialogTitleBar;

class BodyReplaceableCustomWarnDialog : public CLumraQDialogBase, public CSynkWindowBase {
    Q_OBJECT

public:
    // Answers.
    enum Answer { kClosed = 0, kConfirm = 1, kCancel = 2 };

    // `param` is only borrowed until applySettings.
    BodyReplaceableCustomWarnDialog(const SWarnDialogParam* param, QWidget* parent);

    void setTitle(const std::string& title) { m_title = title; }
    // `replace` 1: the body becomes an IssueNoticeWidget; the second argument is not used.
    void setBodyMode(int replace, int /*unused*/) { m_bodyMode = replace; }
    // Mode 0: one button (confirm); 1: two, the text split at its first ";".
    void setButtons(int mode, const char* utf8Text);
    // Applies shadow, title, buttons and body; once, after the setters and before showing.
    void applySettings();
    int result() const { return m_answer; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void _setupUi();
    void _answer(int answer);

    const SWarnDialogParam* m_param = nullptr;
    int m_bodyMode = 0;
    int m_buttonMode = 0;
    int m_shadow = 1;
    int m_answer = kClosed;
    std::string m_title;
    QString m_buttonText;

    QHBoxLayout* m_horizontalLayout_2 = nullptr;
    QWidget* m_mainWindow = nullptr;
    QVBoxLayout* m_verticalLayout = nullptr;
    CWarnDialogTitleBar* m_titleBar = nullptr;
    QWidget* m_body = nullptr;
    QWidget* m_buttonBox = nullptr;
    QHBoxLayout* m_horizontalLayout = nullptr;
    QPushButton* m_cancelBtn = nullptr;
    QPushButton* m_okBtn = nullptr;
};

// The issued notice's body: the text in a scrollable area, and the link when there is one.
class IssueNoticeWidget : public EmbedWidgetControl {
    Q_OBJECT

public:
    IssueNoticeWidget() : EmbedWidgetControl(nullptr) {}

    void initFromParam(const SWarnDialogParam* param) override;
    // Opens the link as the console user; nothing without one.
    void onConfirm() override;
    const std::string& link() const { return m_link; }

protected:
    // Escape is the notice's to handle, never a silent hide of the body.
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::string m_link;
};

}  // namespace lumra
