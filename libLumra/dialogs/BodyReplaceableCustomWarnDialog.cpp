/*
 * Shows a frameless notice panel in the bottom-right corner of the screen and reports which button
 * ended it. The constructor lays out the panel and connects its buttons, the setters only store
 * values, and applySettings turns those values into widgets, so it has to run after them and
 * before the dialog is shown. Both buttons, the title bar's close and Escape meet in _answer,
 * which stores the answer and closes; closeEvent then reports it. For issued notices an
 * IssueNoticeWidget takes the body's place and opens its link once the confirm click has been
 * answered.
 */
#include "dialogs/BodyReplaceableCustomWarnDialog.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QStyle>
#include <QVBoxLayout>

#include "widgets/CWarnDialogTitleBar.h"
#include "widgets/UrlOpener.h"
#include "widgets/WindowNative.h"

namespace lumra {

BodyReplaceableCustomWarnDialog::BodyReplaceableCustomWarnDialog(const SWarnDialogParam* param,
                                                                 QWidget* parent)
    : CLumraQDialogBase(parent), m_param(param) {
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setWindowFlags(windowFlags() | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMinimizeButtonHint);
    // Makes the dialog's own surface see-through; the white panel comes from m_mainWindow's style
    // sheet.
    setAttribute(Qt::WA_TranslucentBackground);
    _setupUi();
    m_titleBar->setTargetWindow(this);
    setWindowModality(Qt::NonModal);

    connect(m_titleBar, &CWarnDialogTitleBar::OnCloseClicked, this, [this] { _answer(kClosed); });
    connect(m_okBtn, &QPushButton::clicked, this, [this] { _answer(kConfirm); });
    connect(m_cancelBtn, &QPushButton::clicked, this, [this] { _answer(kCancel); });

    // With no margins around the panel, adjustSize takes the dialog from the 410 x 250 of _setupUi
    // down to the panel's fixed 400 x 240.
    m_horizontalLayout_2->setContentsMargins(0, 0, 0, 0);
    adjustSize();
    // The bottom-right corner of the available area, 20 pixels in from both edges.
    if (QScreen* s = screen()) {
        // QRect::right() is left + width - 1. For an available area of 1440 x 875 at (0, 25) the
        // panel goes to x = 1439 - 400 - 20 = 1019 and y = 899 - 240 - 20 = 639.
        const QRect area = s->availableGeometry();
        move(area.right() - m_mainWindow->width() - 20,
             area.bottom() - m_mainWindow->height() - 20);
    }

    const SMacTitleButtons buttons{{{true, true, 12, 12, 11, 11},
                                    {true, false, 30, 12, 29, 11},
                                    {true, false, 48, 12, 47, 11}}};
    setupMacTitleBar(this, &buttons);
    // The label is found by its object name; without such a child the title bar is left as it is.
    if (auto* title = m_titleBar->findChild<QLabel*>(QStringLiteral("titleText"))) {
        title->setAlignment(Qt::AlignCenter);
        title->setFixedWidth(330);
    }
}

void BodyReplaceableCustomWarnDialog::_setupUi() {
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("BodyReplaceableCustomWarnDialogClass"));
    }
    resize(410, 250);
    setMaximumSize(QSize(410, 450));
    setWindowTitle(QStringLiteral("BodyReplaceableCustomWarnDialog"));
    m_horizontalLayout_2 = new QHBoxLayout(this);
    m_horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    m_horizontalLayout_2->setSpacing(0);

    m_mainWindow = new QWidget(this);
    m_mainWindow->setObjectName(QStringLiteral("mainWindow"));
    // The fixed heights of the three rows add up to the panel's: 38 (title bar) + 146 (body) + 56
    // (buttons) = 240. A change to one row has to be matched here.
    m_mainWindow->setFixedSize(400, 240);
    m_mainWindow->setStyleSheet(QStringLiteral("#mainWindow{background-color:#FFFFFF;}"));
    m_verticalLayout = new QVBoxLayout(m_mainWindow);
    m_verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    m_verticalLayout->setSpacing(0);
    m_verticalLayout->setContentsMargins(0, 0, 0, 0);

    m_titleBar = new CWarnDialogTitleBar(m_mainWindow);
    m_titleBar->setObjectName(QStringLiteral("titleBar"));
    m_titleBar->setFixedSize(400, 38);
    m_verticalLayout->addWidget(m_titleBar);

    m_body = new QWidget(m_mainWindow);
    m_body->setObjectName(QStringLiteral("body"));
    m_body->setFixedSize(400, 146);
    m_verticalLayout->addWidget(m_body);

    m_buttonBox = new QWidget(m_mainWindow);
    m_buttonBox->setObjectName(QStringLiteral("ButtonBox"));
    m_buttonBox->setFixedSize(400, 56);
    m_horizontalLayout = new QHBoxLayout(m_buttonBox);
    m_horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    m_horizontalLayout->setSpacing(15);
    m_horizontalLayout->setContentsMargins(0, 0, 20, 0);
    // Takes up all spare width, which pushes the buttons to the right edge.
    m_horizontalLayout->addItem(
        new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    const QString font = QStringLiteral(
        "font-family:\"Microsoft YaHei\";font-size:12px;font-weight:400;line-height:16px;"
        "padding-left:16px;padding-right:16px;border-radius:4px;");
    m_cancelBtn = new QPushButton(m_buttonBox);
    m_cancelBtn->setObjectName(QStringLiteral("cancelBtn"));
    m_cancelBtn->setFixedHeight(24);
    m_cancelBtn->setText(QStringLiteral("取消"));
    m_cancelBtn->setStyleSheet(
        QStringLiteral("QPushButton{color:#656572;border:1px solid #C0C4CF;background:#FFFFFF;") +
        font +
        QStringLiteral("}QPushButton:hover{color:#3C4044;background:#F4F6F9;}"
                       "QPushButton:disabled{color:#C0C4CF;background:#F4F6F9;}"));
    m_horizontalLayout->addWidget(m_cancelBtn);
    m_okBtn = new QPushButton(m_buttonBox);
    m_okBtn->setObjectName(QStringLiteral("okBtn"));
    m_okBtn->setFixedHeight(24);
    m_okBtn->setText(QStringLiteral("确定"));
    m_okBtn->setStyleSheet(
        QStringLiteral("QPushButton{color:#FFFFFF;border:none;background:#EA3A3A;") + font +
        QStringLiteral("}QPushButton:hover{background:#FF5454;}"));
    m_horizontalLayout->addWidget(m_okBtn);
    m_verticalLayout->addWidget(m_buttonBox);

    m_horizontalLayout_2->addWidget(m_mainWindow);
}

// Nothing visible changes until applySettings. A null text keeps the stored one, and while that is
// empty the buttons keep their labels from _setupUi.
void BodyReplaceableCustomWarnDialog::setButtons(int mode, const char* utf8Text) {
    m_buttonMode = mode;
    if (utf8Text != nullptr) {
        m_buttonText = QString::fromUtf8(utf8Text);
    }
}

void BodyReplaceableCustomWarnDialog::applySettings() {
    if (m_shadow == 1) {
        addDropShadow(m_mainWindow);
    }
    if (!m_title.empty()) {
        m_titleBar->setTitle(m_title.c_str());
    }
    // A mode other than 0 and 1 matches neither branch: both buttons stay, with their labels from
    // _setupUi.
    if (m_buttonMode == 1) {
        if (!m_buttonText.isEmpty()) {
            // "Open;Later" splits at index 4 into "Open" for confirm and "Later" for cancel. Only
            // the first ";" counts, so "A;B;C" gives "A" and "B;C"; a text without one goes on
            // both buttons.
            const int split = m_buttonText.indexOf(QLatin1Char(';'));
            m_okBtn->setText(split < 0 ? m_buttonText : m_buttonText.left(split));
            m_cancelBtn->setText(split < 0 ? m_buttonText : m_buttonText.mid(split + 1));
        }
        m_okBtn->setFocusPolicy(Qt::NoFocus);
        m_cancelBtn->setFocusPolicy(Qt::NoFocus);
    } else if (m_buttonMode == 0) {
        // A hidden widget takes no room in its layout, so the confirm button moves to the right
        // end.
        m_cancelBtn->hide();
        if (!m_buttonText.isEmpty()) {
            m_okBtn->setText(m_buttonText);
        }
        m_okBtn->setFocusPolicy(Qt::NoFocus);
    }
    if (m_bodyMode != 0) {
        // Created without a parent; replaceWidget below makes it a child of the panel. It has the
        // same fixed 400 x 146 as the old body, so the panel keeps its height.
        auto* notice = new IssueNoticeWidget();
        notice->initFromParam(m_param);
        // After the answer's connection: a click answers and closes first, then opens the link.
        connect(m_okBtn, &QPushButton::clicked, notice, &IssueNoticeWidget::onConfirm);
        // replaceWidget hands back the layout item that held m_body, and the caller owns it: the
        // delete frees that item, not the widget. m_body remains a child of the panel, outside the
        // layout, and has to be hidden or it could still be drawn there.
        delete m_verticalLayout->replaceWidget(m_body, notice, Qt::FindChildrenRecursively);
        m_body->hide();
    }
    // Read only while building.
    m_param = nullptr;
}

// The answer must be stored before close(), because closeEvent runs inside that call and reports
// m_answer.
void BodyReplaceableCustomWarnDialog::_answer(int answer) {
    m_answer = answer;
    setHeldAnswer(answer);
    close();
}

// A close that came through none of the buttons reports the initial kClosed (0).
void BodyReplaceableCustomWarnDialog::closeEvent(QCloseEvent* event) {
    CLumraQDialogBase::closeEvent(event);
    finishSynk(m_answer);
}

void BodyReplaceableCustomWarnDialog::showEvent(QShowEvent* event) {
    CLumraQDialogBase::showEvent(event);
}

void BodyReplaceableCustomWarnDialog::resizeEvent(QResizeEvent* event) {
    CLumraQDialogBase::resizeEvent(event);
}

void BodyReplaceableCustomWarnDialog::keyPressEvent(QKeyEvent* event) {
    // Escape would hide the notice without a close, leaving its caller unanswered: it answers
    // 0 and closes instead.
    if (event->key() == Qt::Key_Escape) {
        _answer(kClosed);
        return;
    }
    CLumraQDialogBase::keyPressEvent(event);
}

// Copies what it needs from `param` (the label texts and m_link), so the record may go away
// afterwards. With a null record the widget is built with an empty text and no link line.
void IssueNoticeWidget::initFromParam(const SWarnDialogParam* param) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("noticeScrollArea"));
    scroll->setStyleSheet(QStringLiteral(
        "QScrollArea{border:0px;background: rgb(255, 255, 255);}QScrollArea QWidget{background: "
        "rgb(255, 255, 255);}"));
    scroll->verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical{width:4px;background:#EBEDF0;margin:0px;border:none;}"
        "QScrollBar::handle:vertical{background:#9FA3AC;border-radius:2px;min-height:20px;}"
        "QScrollBar::handle:vertical:hover{background:#80848C;}"
        "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height:0px;"
        "background:transparent;}"
        "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:transparent;}"));
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto* content = new QLabel(scroll);
    content->setObjectName(QStringLiteral("noticeContent"));
    content->setWordWrap(true);
    content->setFixedWidth(400);
    // Markup in the notice is shown literally instead of being rendered.
    content->setTextFormat(Qt::PlainText);
    content->setStyleSheet(QStringLiteral(
        "font-size:12px;font-family:\"Microsoft YaHei\";font-weight:400;line-height:20px;"
        "color:#3C4044;margin-top:20px;margin-left:20px;margin-right:20px;"));

    auto* linkLabel = new QLabel(this);
    linkLabel->setObjectName(QStringLiteral("noticeLink"));
    linkLabel->setMaximumWidth(400);
    linkLabel->setTextFormat(Qt::PlainText);
    linkLabel->setStyleSheet(QStringLiteral(
        "font-size:12px;font-family:\"Microsoft YaHei\";font-weight:400;line-height:20px;"
        "color:#4281DF;margin-left:20px;margin-right:20px;"));

    auto* firstSpacer = new QSpacerItem(400, 12, QSizePolicy::Minimum, QSizePolicy::Minimum);
    auto* secondSpacer = new QSpacerItem(400, 0, QSizePolicy::Minimum, QSizePolicy::Minimum);
    auto* line = new QFrame(this);
    line->setObjectName(QStringLiteral("noticeLine"));
    line->setStyleSheet(QStringLiteral("border:0px; border-bottom:1px solid #E9EBEF;"));
    // Placed by hand, not by the layout: the last pixel row (145) of the 146 high body, 20 pixels
    // in on both sides.
    line->setGeometry(20, 145, 360, 1);

    layout->addWidget(scroll);
    layout->addItem(firstSpacer);
    layout->addWidget(linkLabel);
    layout->addItem(secondSpacer);
    // Layout indexes: 0 text area, 1 first spacer, 2 link, 3 second spacer. Only the second spacer
    // stretches, so left-over height collects below the link.
    layout->setStretch(1, 0);
    layout->setStretch(3, 1);
    setFixedSize(400, 146);

    if (param != nullptr && param->text != nullptr) {
        content->setText(QString::fromUtf8(param->text));
    }
    // An empty but non-null link also lands here: its line keeps its place but stays blank, and
    // onConfirm does nothing.
    if (param != nullptr && param->tipText != nullptr) {
        scroll->setMaximumHeight(105);
        // The whole height, not just what the text needs: the link line stays in its place.
        scroll->setMinimumHeight(105);
        m_link = param->tipText;
        const QString link = QString::fromUtf8(param->tipText);
        // The style sheet's font applies only once the label is polished; without this the width
        // below could be measured with another font.
        linkLabel->style()->polish(linkLabel);
        // The 40 pixels are the label's left and right margins of 20 each, which leaves 360 for
        // the text. Only the label is shortened; the tooltip and m_link hold the whole link.
        linkLabel->setText(linkLabel->fontMetrics().elidedText(link, Qt::ElideRight,
                                                               linkLabel->maximumWidth() - 40));
        setWrappedToolTip(linkLabel, link);
    } else {
        // Without a link the text area grows from 105 to 140 of the 146 pixels, and the 12 pixel
        // gap above the link is dropped.
        linkLabel->hide();
        firstSpacer->changeSize(0, 0, QSizePolicy::Minimum, QSizePolicy::Minimum);
        scroll->setMaximumHeight(140);
        scroll->setMinimumHeight(140);
    }
    // As tall as its wrapped text: the area scrolls only when the text is longer than it.
    content->adjustSize();
    // The scroll area takes ownership of the label. It does not resize its widget by default,
    // which is why the label needs its final size first.
    scroll->setWidget(content);
    setStyleSheet(QStringLiteral("border:0px silid black;background: rgb(255, 255, 255);"));
}

void IssueNoticeWidget::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // An ignored key event goes on to the parent widget, so Escape reaches the dialog's
        // keyPressEvent, which answers and closes.
        event->ignore();
        return;
    }
    EmbedWidgetControl::keyPressEvent(event);
}

// Connected to the confirm button in applySettings; by the time it runs, the dialog has already
// been told to close.
void IssueNoticeWidget::onConfirm() {
    if (m_link.empty()) {
        return;
    }
    openUrlAsConsoleUser(m_link);
}

}  // namespace lumra
