// The title bar of the warning, notice and isolation dialogs and of the about dialog: the
// window's title, draggable; its logo and close button are built but hidden.
#pragma once

#include "widgets/LumraWidgets.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QSpacerItem;
class QVBoxLayout;

namespace lumra {

class CWarnDialogTitleBar : public CAbstractTitleBar {
    Q_OBJECT

public:
    explicit CWarnDialogTitleBar(QWidget* parent);

    // Shows `utf8Title` and makes it the target window's title; null does nothing.
    void setTitle(const char* utf8Title);
    // Tool tip of the close button.
    void setCloseToolTip(const char* utf8Text);
    // Loads the current logo into "titleBarLogo".
    void updateLogo();

signals:
    void OnCloseClicked();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setupUi();

    QVBoxLayout* m_outer = nullptr;
    QWidget* m_bar = nullptr;
    QHBoxLayout* m_row = nullptr;
    QLabel* m_logo = nullptr;
    QLabel* m_title = nullptr;
    QSpacerItem* m_spacer = nullptr;
    QPushButton* m_close = nullptr;
};

}  // namespace lumra
