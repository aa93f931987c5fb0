// The widget tree "WarnDialog" shared by the threat warning and the permission dialog: a title
// bar, the warning section (banner, detail rows, two button rows) and the tip section (banner
// with icon, title and detail, cancel and OK). Built whole on a dialog, which then shows or
// hides its sections; the dialog owns the widgets through Qt's parent chain.
#pragma once

class QDialog;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QSpacerItem;
class QTextBrowser;
class QVBoxLayout;
class QWidget;

namespace lumra {

class CWarnDialogTitleBar;

struct WarnDialogForm {
    QVBoxLayout* verticalLayout_9 = nullptr;
    QWidget* window = nullptr;
    QVBoxLayout* verticalLayout_8 = nullptr;
    CWarnDialogTitleBar* titleBar = nullptr;
    QWidget* mainContent = nullptr;
    QVBoxLayout* verticalLayout_7 = nullptr;
    QWidget* warningInfo = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QWidget* warningInfoArea = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QWidget* warningInfoBanner = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QWidget* redExcalmationArea = nullptr;
    QGridLayout* gridLayout_3 = nullptr;
    QLabel* redExcalmation = nullptr;
    QWidget* warningInfoTextArea = nullptr;
    QVBoxLayout* verticalLayout_3 = nullptr;
    QLabel* warningInfoTitle = nullptr;
    QLabel* warningInfoText = nullptr;
    QWidget* warningInfoDetailArea = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QVBoxLayout* detailKeyVBox = nullptr;
    QVBoxLayout* detailValVBox = nullptr;
    QSpacerItem* verticalSpacer = nullptr;
    QWidget* warningInfoButtonArea = nullptr;
    QHBoxLayout* horizontalLayout_3 = nullptr;
    QSpacerItem* horizontalSpacer = nullptr;
    QPushButton* btnAddTrust = nullptr;
    QPushButton* btnQuarantineNow = nullptr;
    QPushButton* btnCleanNow = nullptr;
    QWidget* countDownButtonArea = nullptr;
    QHBoxLayout* horizontalLayout_6 = nullptr;
    QSpacerItem* horizontalSpacer_2 = nullptr;
    QPushButton* btnIKnow = nullptr;
    QWidget* tipInfo = nullptr;
    QVBoxLayout* verticalLayout_6 = nullptr;
    QWidget* tipInfoArea = nullptr;
    QVBoxLayout* verticalLayout_4 = nullptr;
    QWidget* tipInfoBanner = nullptr;
    QHBoxLayout* horizontalLayout_4 = nullptr;
    QLabel* tipInfoIcon = nullptr;
    QWidget* tipInfoTextArea = nullptr;
    QVBoxLayout* verticalLayout_5 = nullptr;
    QSpacerItem* verticalSpacer_2 = nullptr;
    QLabel* tipInfoTextTitle = nullptr;
    QTextBrowser* tipInfoTextDetail = nullptr;
    QSpacerItem* verticalSpacer_3 = nullptr;
    QWidget* tipInfoButtonArea = nullptr;
    QHBoxLayout* horizontalLayout_5 = nullptr;
    QSpacerItem* horizontalSpacer_3 = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnOk = nullptr;

    // Builds the tree on `dialog`, sets the default texts and connects slots by name.
    void setupUi(QDialog* dialog);
    // Sets the default texts again.
    void retranslateUi(QDialog* dialog);
};

}  // namespace lumra
