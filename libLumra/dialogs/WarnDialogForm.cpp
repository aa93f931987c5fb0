/*
 * Builds the widget tree of a warning dialog in code and fills it with default texts. setupUi
 * works from the outside in: the dialog holds a bordered panel, the panel holds a title bar over a
 * content area, and the content area stacks a warning section on a tip section. Small helpers
 * create the named widgets, layouts and buttons, and the names matter because the style sheets
 * select by them. Each widget gets a Qt parent for ownership and is also added to a layout for its
 * geometry. The texts are set last, once every label and button they touch exists.
 */
#include "dialogs/WarnDialogForm.h"

#include <QCoreApplication>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSpacerItem>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "widgets/CWarnDialogTitleBar.h"

namespace lumra {
namespace {

// The name must match the "#name" selector of a style sheet meant for this widget, since those
// rules find their target by object name alone. Qt::NoFocus keeps containers out of the tab order.
QWidget* plain(QWidget* parent, const char* name) {
    auto* w = new QWidget(parent);
    w->setObjectName(QLatin1String(name));
    w->setFocusPolicy(Qt::NoFocus);
    return w;
}

// Constructing the layout with `owner` installs it on that widget, so an owner can be passed only
// once. The margins follow Qt's order of left, top, right, bottom, after the spacing.
template <typename Layout>
Layout* layoutOf(QWidget* owner, const char* name, int spacing, int left, int top, int right,
                 int bottom) {
    auto* layout = new Layout(owner);
    layout->setObjectName(QLatin1String(name));
    // A negative spacing leaves the layout on the spacing of the current style; 0 is a real value
    // and packs the items without a gap.
    if (spacing >= 0) {
        layout->setSpacing(spacing);
    }
    layout->setContentsMargins(left, top, right, bottom);
    return layout;
}

// `style` carries selectors with the same "#name" as `name`, including the hover state, so
// renaming a button means changing both arguments. The text is set later, in retranslateUi.
QPushButton* button(QWidget* parent, const char* name, const char* style) {
    auto* b = new QPushButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setFocusPolicy(Qt::NoFocus);
    b->setStyleSheet(QString::fromUtf8(style));
    return b;
}

}  // namespace

// Must run before any member is used, because the pointers are null until then. Several stretch
// calls below address items by index, counted in the order of the add calls, so inserting or
// moving a row means checking those indices too.
void WarnDialogForm::setupUi(QDialog* dialog) {
    // A dialog that already has a name keeps it, and the "#WarnDialog" rule below then does not
    // apply to it.
    if (dialog->objectName().isEmpty()) {
        dialog->setObjectName(QStringLiteral("WarnDialog"));
    }
    dialog->resize(423, 714);
    // The width limits follow from the panel's: 383 plus the 20 pixel margins on both sides gives
    // 423, and 480 plus 40 gives 520. Change both pairs together.
    dialog->setMinimumSize(QSize(423, 0));
    dialog->setMaximumSize(QSize(520, 19999));
    // The "*" rule removes the border from every widget below the dialog. Widgets that want one,
    // such as the banners, bring it back with a more specific "#name" rule in their own style
    // sheet.
    dialog->setStyleSheet(QStringLiteral(
        "#WarnDialog {\n\tborder: 1px solid gray;\n\tbackground-color: white;\n}\n* {\nborder:0px "
        "solid red;\n}"));

    verticalLayout_9 = new QVBoxLayout(dialog);
    verticalLayout_9->setObjectName(QStringLiteral("verticalLayout_9"));
    verticalLayout_9->setSpacing(0);
    verticalLayout_9->setContentsMargins(20, 20, 20, 20);

    window = plain(dialog, "window");
    window->setMinimumSize(QSize(383, 0));
    // 16777215 is Qt's largest widget size, so it means no limit; here only the width is capped.
    window->setMaximumSize(QSize(480, 16777215));
    window->setStyleSheet(
        QStringLiteral("#window {\nbackground-color: white;\nborder: 1px solid #C0C0C0;\n}"));
    verticalLayout_8 = layoutOf<QVBoxLayout>(window, "verticalLayout_8", 0, 0, 0, 0, 0);

    titleBar = new CWarnDialogTitleBar(window);
    titleBar->setObjectName(QStringLiteral("titleBar"));
    // The bar takes all the width it can get, while its height stays at its size hint, held
    // between 36 and 40 pixels by the limits below.
    QSizePolicy barPolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    titleBar->setSizePolicy(barPolicy);
    titleBar->setMinimumSize(QSize(0, 36));
    titleBar->setMaximumSize(QSize(16777215, 40));
    titleBar->setFocusPolicy(Qt::NoFocus);
    titleBar->setStyleSheet(QString());
    verticalLayout_8->addWidget(titleBar);

    mainContent = plain(window, "mainContent");
    mainContent->setStyleSheet(QString());
    // Both sections go into this layout, warningInfo first and tipInfo below it. Nothing in this
    // method hides either one.
    verticalLayout_7 = layoutOf<QVBoxLayout>(mainContent, "verticalLayout_7", 0, 0, 0, 0, 0);

    // The warning section.
    warningInfo = plain(mainContent, "warningInfo");
    // The items are added as 0 banner area, 1 detail area, 2 spacer, 3 button row and 4 countdown
    // row; the stretch call at the end of the section relies on that order.
    verticalLayout = layoutOf<QVBoxLayout>(warningInfo, "verticalLayout", 0, 0, 0, 0, 0);

    warningInfoArea = plain(warningInfo, "warningInfoArea");
    warningInfoArea->setMaximumSize(QSize(16777215, 16777215));
    warningInfoArea->setStyleSheet(QString());
    verticalLayout_2 = layoutOf<QVBoxLayout>(warningInfoArea, "verticalLayout_2", 0, 15, 10, 15, 0);
    warningInfoBanner = plain(warningInfoArea, "warningInfoBanner");
    warningInfoBanner->setMinimumSize(QSize(200, 100));
    warningInfoBanner->setAutoFillBackground(false);
    warningInfoBanner->setStyleSheet(
        QStringLiteral("#warningInfoBanner {\n\tborder: 1px solid #FFD1D1;\n\tborder-radius: "
                       "5px;\n\tbackground-color: #FFF3F3;\n\tpadding: 15px;\n}"));
    horizontalLayout = layoutOf<QHBoxLayout>(warningInfoBanner, "horizontalLayout", 0, 0, 0, 0, 0);
    redExcalmationArea = plain(warningInfoBanner, "redExcalmationArea");
    // At the full 58 pixels, the side margins of 12 and 6 leave 40 for the icon, which is 34 wide.
    redExcalmationArea->setMaximumSize(QSize(58, 16777215));
    gridLayout_3 = new QGridLayout(redExcalmationArea);
    gridLayout_3->setObjectName(QStringLiteral("gridLayout_3"));
    gridLayout_3->setContentsMargins(12, 0, 6, 0);
    redExcalmation = new QLabel(redExcalmationArea);
    redExcalmation->setObjectName(QStringLiteral("redExcalmation"));
    redExcalmation->setFixedSize(QSize(34, 25));
    redExcalmation->setFocusPolicy(Qt::NoFocus);
    redExcalmation->setStyleSheet(QStringLiteral("#redExcalmation {\n\tcolor:transparent;\n}"));
    redExcalmation->setPixmap(
        QPixmap(QStringLiteral(":/WarnDialog/WarnDialog/red_excalmation.png")));
    // The image is scaled to the label's fixed 34 by 25, so the size of the picture file does not
    // affect the layout.
    redExcalmation->setScaledContents(true);
    gridLayout_3->addWidget(redExcalmation, 0, 0, 1, 1);
    horizontalLayout->addWidget(redExcalmationArea);
    warningInfoTextArea = plain(warningInfoBanner, "warningInfoTextArea");
    verticalLayout_3 =
        layoutOf<QVBoxLayout>(warningInfoTextArea, "verticalLayout_3", 7, 0, 11, 10, 11);
    warningInfoTitle = new QLabel(warningInfoTextArea);
    warningInfoTitle->setObjectName(QStringLiteral("warningInfoTitle"));
    warningInfoTitle->setFocusPolicy(Qt::NoFocus);
    // The title is shown character by character; tags in it are not read as markup.
    warningInfoTitle->setTextFormat(Qt::PlainText);
    warningInfoTitle->setStyleSheet(QStringLiteral(
        "#warningInfoTitle {\n\tfont: 700 14px \"Microsoft YaHei\";\n\tcolor: #D31A1A;\n}"));
    verticalLayout_3->addWidget(warningInfoTitle);
    warningInfoText = new QLabel(warningInfoTextArea);
    warningInfoText->setObjectName(QStringLiteral("warningInfoText"));
    warningInfoText->setFocusPolicy(Qt::NoFocus);
    // Wrapping lets a long message grow downwards, as the panel cannot become wider than 480.
    warningInfoText->setWordWrap(true);
    warningInfoText->setStyleSheet(QStringLiteral(
        "#warningInfoText {\n\tfont: 14px \"Microsoft YaHei\";\n\tcolor: #3C4044;\n}"));
    verticalLayout_3->addWidget(warningInfoText);
    horizontalLayout->addWidget(warningInfoTextArea);
    verticalLayout_2->addWidget(warningInfoBanner);
    verticalLayout->addWidget(warningInfoArea);

    warningInfoDetailArea = plain(warningInfo, "warningInfoDetailArea");
    warningInfoDetailArea->setMinimumSize(QSize(0, 0));
    horizontalLayout_2 = new QHBoxLayout(warningInfoDetailArea);
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    {
        int left = 0;
        int top = 0;
        int right = 0;
        int bottom = 0;
        // Three margins are replaced, and the bottom one is read back first so that it stays at
        // the style's default. setContentsMargins takes all four at once, so the old value has to
        // be fetched.
        horizontalLayout_2->getContentsMargins(&left, &top, &right, &bottom);
        horizontalLayout_2->setContentsMargins(26, 15, 26, bottom);
    }
    // Keys and values live in two separate columns, both empty here. The equal spacing of 10 lets
    // a key and its value sit side by side if both are added at the same position and have the
    // same height.
    detailKeyVBox = new QVBoxLayout();
    detailKeyVBox->setObjectName(QStringLiteral("detailKeyVBox"));
    detailKeyVBox->setSpacing(10);
    horizontalLayout_2->addLayout(detailKeyVBox);
    detailValVBox = new QVBoxLayout();
    detailValVBox->setObjectName(QStringLiteral("detailValVBox"));
    detailValVBox->setSpacing(10);
    horizontalLayout_2->addLayout(detailValVBox);
    // Index 1 is the value column: spare width goes to the values, and the keys stay as narrow as
    // their text allows.
    horizontalLayout_2->setStretch(1, 1);
    verticalLayout->addWidget(warningInfoDetailArea);

    // A spacer is no QObject and has no parent; the layout owns it once addItem has taken it, and
    // deletes it.
    verticalSpacer = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
    verticalLayout->addItem(verticalSpacer);

    warningInfoButtonArea = plain(warningInfo, "warningInfoButtonArea");
    // The 50 pixels are used up exactly: no top margin, a 30 pixel button and a bottom margin of
    // 20. A taller button needs a higher limit.
    warningInfoButtonArea->setMaximumSize(QSize(16777215, 50));
    horizontalLayout_3 =
        layoutOf<QHBoxLayout>(warningInfoButtonArea, "horizontalLayout_3", 15, 0, 0, 15, 20);
    // The expanding spacer comes before the buttons and so pushes them to the right edge, up to
    // the margin of 15.
    horizontalSpacer = new QSpacerItem(138, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout_3->addItem(horizontalSpacer);
    btnAddTrust = button(warningInfoButtonArea, "btnAddTrust",
                         "#btnAddTrust {\nborder-image: "
                         "url(:/WarnDialog/WarnDialog/addTrust_normal.png);\n}\n#btnAddTrust:hover "
                         "{\nborder-image: url(:/WarnDialog/WarnDialog/addTrust_hover.png);\n}");
    // A border-image is stretched over the whole button, so the fixed size also decides how large
    // the picture appears.
    btnAddTrust->setFixedSize(QSize(99, 30));
    horizontalLayout_3->addWidget(btnAddTrust);
    btnQuarantineNow = button(warningInfoButtonArea, "btnQuarantineNow",
                              "#btnQuarantineNow {\nbackground-color: rgb(234,58,58);\nfont: 400 "
                              "12px 'Microsoft Yahei';\ncolor: rgb(254,251,251);\nborder-radius: "
                              "4px;\n}\n#btnQuarantineNow:hover {\nbackground-color: "
                              "rgb(255,84,84);\nfont: 400 12px 'Microsoft Yahei';\n}");
    btnQuarantineNow->setFixedSize(QSize(90, 30));
    btnQuarantineNow->setCursor(QCursor(Qt::UpArrowCursor));
    horizontalLayout_3->addWidget(btnQuarantineNow);
    btnCleanNow = button(warningInfoButtonArea, "btnCleanNow",
                         "#btnCleanNow {\nborder-image: "
                         "url(:/WarnDialog/WarnDialog/cleanNow_normal.png);\n}\n#btnCleanNow:hover "
                         "{\nborder-image: url(:/WarnDialog/WarnDialog/cleanNow_hover.png);\n}");
    btnCleanNow->setFixedSize(QSize(90, 30));
    horizontalLayout_3->addWidget(btnCleanNow);
    verticalLayout->addWidget(warningInfoButtonArea);

    countDownButtonArea = plain(warningInfo, "countDownButtonArea");
    countDownButtonArea->setMaximumSize(QSize(16777215, 50));
    // Same measures as the row above, 30 plus 20 pixels, but in a container of its own, so that
    // either row can be shown or hidden without the other.
    horizontalLayout_6 =
        layoutOf<QHBoxLayout>(countDownButtonArea, "horizontalLayout_6", 15, 0, 0, 15, 20);
    horizontalSpacer_2 = new QSpacerItem(102, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout_6->addItem(horizontalSpacer_2);
    btnIKnow = button(countDownButtonArea, "btnIKnow",
                      "#btnIKnow {\ncolor: #3C4044;\nbackground-color: transparent;\nfont:400 12px "
                      "'Microsoft Yahei';\n}\n#btnIKnow:hover {\ncolor: #FFFFFF;\nfont:400 12px "
                      "'Microsoft Yahei';\n\tborder-image: "
                      "url(:/WarnDialog/WarnDialog/iknow_btn_hover.png);\n}");
    btnIKnow->setFixedSize(QSize(99, 30));
    horizontalLayout_6->addWidget(btnIKnow);
    verticalLayout->addWidget(countDownButtonArea);
    // Index 4 is countDownButtonArea, whose own maximum still holds it to 50 pixels.
    verticalLayout->setStretch(4, 1);
    verticalLayout_7->addWidget(warningInfo);

    // The tip section.
    tipInfo = plain(mainContent, "tipInfo");
    verticalLayout_6 = layoutOf<QVBoxLayout>(tipInfo, "verticalLayout_6", 0, 0, 0, 0, 0);
    tipInfoArea = plain(tipInfo, "tipInfoArea");
    verticalLayout_4 = layoutOf<QVBoxLayout>(tipInfoArea, "verticalLayout_4", 0, 15, 15, 15, 20);
    tipInfoBanner = plain(tipInfoArea, "tipInfoBanner");
    tipInfoBanner->setMinimumSize(QSize(0, 91));
    tipInfoBanner->setStyleSheet(
        QStringLiteral("#tipInfoBanner {\nborder: 1px solid #EBEEF4;\nborder-radius: "
                       "5px;\nbackground-color: #FAFAFA;\n}"));
    // The icon becomes item 0 and the text area item 1; the stretch set further down gives all
    // spare width to the text.
    horizontalLayout_4 = layoutOf<QHBoxLayout>(tipInfoBanner, "horizontalLayout_4", 0, 20, 0, 0, 0);
    tipInfoIcon = new QLabel(tipInfoBanner);
    tipInfoIcon->setObjectName(QStringLiteral("tipInfoIcon"));
    tipInfoIcon->setFixedSize(QSize(32, 32));
    tipInfoIcon->setFocusPolicy(Qt::NoFocus);
    tipInfoIcon->setStyleSheet(QStringLiteral("#tipInfoIcon {\ncolor: transparent;\n\n}"));
    tipInfoIcon->setPixmap(
        QPixmap(QStringLiteral(":/WarnDialog/WarnDialog/rounded_exclamation.png")));
    tipInfoIcon->setScaledContents(true);
    horizontalLayout_4->addWidget(tipInfoIcon);
    tipInfoTextArea = plain(tipInfoBanner, "tipInfoTextArea");
    tipInfoTextArea->setSizePolicy(
        QSizePolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding));
    // The column will hold spacer, title, detail and spacer as items 0 to 3.
    verticalLayout_5 =
        layoutOf<QVBoxLayout>(tipInfoTextArea, "verticalLayout_5", 0, 15, 25, 15, 25);
    verticalSpacer_2 = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
    verticalLayout_5->addItem(verticalSpacer_2);
    tipInfoTextTitle = new QLabel(tipInfoTextArea);
    tipInfoTextTitle->setObjectName(QStringLiteral("tipInfoTextTitle"));
    tipInfoTextTitle->setFocusPolicy(Qt::NoFocus);
    tipInfoTextTitle->setStyleSheet(
        QStringLiteral("#tipInfoTextTitle {\ncolor: #3C4044;\nfont: 700 14px 'Microsoft "
                       "Yahei';\npadding-left: 1px;\n}"));
    verticalLayout_5->addWidget(tipInfoTextTitle);
    tipInfoTextDetail = new QTextBrowser(tipInfoTextArea);
    tipInfoTextDetail->setObjectName(QStringLiteral("tipInfoTextDetail"));
    tipInfoTextDetail->setSizePolicy(
        QSizePolicy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding));
    // The detail gets at most 50 pixels of height. With both scroll bars switched off and lines
    // wrapped at the widget's width, a text has to fit into that height to be seen whole.
    tipInfoTextDetail->setMaximumSize(QSize(16777215, 50));
    tipInfoTextDetail->setAutoFillBackground(false);
    // The transparent background lets the banner's grey show through, where a text browser would
    // otherwise paint its own base colour.
    tipInfoTextDetail->setStyleSheet(
        QStringLiteral("QTextBrowser {\nbackground: transparent;\nfont: 400 12px 'Microsoft "
                       "Yahei';\ncolor: #656572;\n}\n"));
    tipInfoTextDetail->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tipInfoTextDetail->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tipInfoTextDetail->setLineWrapMode(QTextEdit::WidgetWidth);
    verticalLayout_5->addWidget(tipInfoTextDetail);
    verticalSpacer_3 = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
    verticalLayout_5->addItem(verticalSpacer_3);
    // Items 0 and 3 are the two spacers. Equal stretch shares the free height between them, which
    // centres title and detail vertically.
    verticalLayout_5->setStretch(0, 1);
    verticalLayout_5->setStretch(3, 1);
    horizontalLayout_4->addWidget(tipInfoTextArea);
    horizontalLayout_4->setStretch(1, 1);
    verticalLayout_4->addWidget(tipInfoBanner);
    verticalLayout_6->addWidget(tipInfoArea);

    tipInfoButtonArea = plain(tipInfo, "tipInfoButtonArea");
    tipInfoButtonArea->setMaximumSize(QSize(16777215, 50));
    horizontalLayout_5 =
        layoutOf<QHBoxLayout>(tipInfoButtonArea, "horizontalLayout_5", 15, 0, 0, 15, 20);
    horizontalSpacer_3 = new QSpacerItem(138, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout_5->addItem(horizontalSpacer_3);
    btnCancel = button(tipInfoButtonArea, "btnCancel",
                       "#btnCancel {\ncolor:#535362;\nbackground-color:#FFFFFF;\nborder: 1px solid "
                       "#9FA3AC;\nborder-radius: 4px;\nfont: 400 12px 'Microsoft "
                       "Yahei';\npadding-left: 18px;\npadding-right: 18px;\n}\n#btnCancel:hover "
                       "{\ncolor: #3C4044;\nbackground-color:#F2F4F6;\nborder: 1px solid "
                       "#535362;\nborder-radius: 4px;\nfont: 400 12px 'Microsoft Yahei';\n}");
    // The height is fixed at 30 by equal limits, while the width follows the translated text and
    // its 18 pixel padding on both sides, up to 150.
    btnCancel->setMinimumSize(QSize(0, 30));
    btnCancel->setMaximumSize(QSize(150, 30));
    horizontalLayout_5->addWidget(btnCancel);
    btnOk = button(tipInfoButtonArea, "btnOk",
                   "#btnOk {\ncolor:#FFFFFF;\nborder-radius: 4px;\nbackground-color: "
                   "#EA3A3A;\nfont: 400 12px 'Microsoft Yahei';\npadding-left: "
                   "18px;\npadding-right: 18px;\n}\n#btnOk:hover {\ncolor:#FFFFFF;\nborder-radius: "
                   "4px;\nbackground-color: #FF5454;\nfont: 400 12px 'Microsoft "
                   "Yahei';\npadding-left: 18px;\npadding-right: 18px;\n}");
    // The minimum of 60 keeps a very short caption from making the button too narrow to hit.
    btnOk->setMinimumSize(QSize(60, 30));
    btnOk->setMaximumSize(QSize(150, 30));
    horizontalLayout_5->addWidget(btnOk);
    // Index 0 is the spacer, so both buttons stay on the right whatever the length of their
    // captions.
    horizontalLayout_5->setStretch(0, 1);
    verticalLayout_6->addWidget(tipInfoButtonArea);
    verticalLayout_6->setStretch(1, 1);
    verticalLayout_7->addWidget(tipInfo);

    verticalLayout_8->addWidget(mainContent);
    verticalLayout_9->addWidget(window);

    // Comes after the whole tree is built, because it dereferences the labels and buttons without
    // checking them for null.
    retranslateUi(dialog);
    // Looks through the dialog's children for slots named on_<object name>_<signal>. It has to
    // follow the naming of the widgets, and renaming one silently breaks such a connection.
    QMetaObject::connectSlotsByName(dialog);
}

// Overwrites whatever texts the dialog has been given since, so a caller has to set its own texts
// again afterwards. setupUi must have run before.
void WarnDialogForm::retranslateUi(QDialog* dialog) {
    // Looks the text up under the context "WarnDialog", which translation files must use too.
    // Without a matching translation the source text itself comes back.
    auto tr = [](const char* text) { return QCoreApplication::translate("WarnDialog", text); };
    dialog->setWindowTitle(tr("Dialog"));
    redExcalmation->setText(QString());
    tipInfoIcon->setText(QString());
    // These two buttons get no caption; their face is the border-image of their style sheet.
    btnAddTrust->setText(QString());
    btnCleanNow->setText(QString());
    warningInfoTitle->setText(tr("警告!"));
    warningInfoText->setText(tr("检测到恶意进程执行操作，建议将其立即清除"));
    btnQuarantineNow->setText(tr("立即隔离"));
    btnIKnow->setText(tr("我知道了"));
    tipInfoTextTitle->setText(tr("您确定要恢复选择的文件吗？"));
    // The detail is set as HTML with its own font size: the 9.6pt on the span wins over the 12px
    // on the body. At 96 dpi that is 12.8 pixels.
    tipInfoTextDetail->setHtml(
        tr("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" "
           "\"http://www.w3.org/TR/REC-html40/strict.dtd\">\n<html><head><meta "
           "name=\"qrichtext\" content=\"1\" /><style type=\"text/css\">\np, li { white-space: "
           "pre-wrap; }\n</style></head><body style=\" font-family:'Microsoft Yahei'; "
           "font-size:12px; font-weight:400; font-style:normal;\">\n<p style=\" margin-top:0px; "
           "margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; "
           "text-indent:0px;\"><span style=\" "
           "font-size:9.6pt;\">您确定要恢复选择的文件吗？</span></p></body></html>"));
    btnCancel->setText(tr("取消"));
    btnOk->setText(tr("确定"));
}

}  // namespace lumra
