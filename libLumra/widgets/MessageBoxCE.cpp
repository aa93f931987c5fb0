/*
 * Lays out a message box of fixed size, fills it from the caller's record and remembers which
 * button closed it. The constructor builds the form, connects the buttons, registers the icons and
 * then applies the record, in an order where later steps use what earlier ones made. Each button
 * slot stores its answer before closing, and the caller reads it with result() once exec() has
 * returned. Closing in another way, such as with Escape, leaves the answer at kNone.
 */
#include "widgets/MessageBoxCE.h"

#include <QFontMetrics>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "core/CLumraCore.h"

namespace lumra {

namespace {
// Widest the text column may get, in pixels; apply() also measures the main tip against it and
// against twice its value.
constexpr int kMainTipWidth = 240;
}

// The record is read during construction and its texts and logo are copied into the labels, so the
// caller may drop it afterwards. Without a record or a logo, the form keeps its placeholder texts
// and both buttons.
MessageBoxCE::MessageBoxCE(const SMessageBoxParam* param, QWidget* parent) : QDialog(parent) {
    buildForm();
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::Tool);
    setAttribute(Qt::WA_TranslucentBackground);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setOffset(0, 0);
    shadow->setColor(QColor(0, 0, 0, 100));
    shadow->setBlurRadius(10);
    setGraphicsEffect(shadow);
    connect(m_closeButton, &QPushButton::clicked, this, &MessageBoxCE::slotCloseClicked);
    connect(m_cancelButton, &QPushButton::clicked, this, &MessageBoxCE::slotCancelClicked);
    connect(m_okButton, &QPushButton::clicked, this, &MessageBoxCE::slotOKClicked);
    // The keys are the values of `iconKind`. An unknown kind finds no path in apply() and leaves
    // the icon blank.
    m_icons.insert(0, QStringLiteral(":/messagebox/resource/mbInfor.png"));
    m_icons.insert(1, QStringLiteral(":/messagebox/resource/mbOK.png"));
    m_icons.insert(2, QStringLiteral(":/messagebox/resource/mbWarn.png"));
    if (param != nullptr && param->logo != nullptr) {
        apply(*param);
    }
}

void MessageBoxCE::buildForm() {
    setObjectName(QStringLiteral("MessageBoxCEClass"));
    resize(420, 270);
    setWindowTitle(QStringLiteral("MessageBoxCE"));

    m_widgetMain = new QWidget(this);
    m_widgetMain->setObjectName(QStringLiteral("widgetMain"));
    // The 420 by 270 window keeps a 10-pixel transparent rim around this 400 by 250 panel, where
    // the shadow with its blur radius of 10 is drawn.
    m_widgetMain->setGeometry(10, 10, 400, 250);
    m_widgetMain->setStyleSheet(
        QStringLiteral("#widgetMain{background:#FFFFFF;border:1px solid #C0C0C0;}"));

    m_titleBar = new QWidget(m_widgetMain);
    m_titleBar->setObjectName(QStringLiteral("widgetTitleBar"));
    m_titleBar->setGeometry(1, 1, 398, 38);
    m_titleBar->setStyleSheet(
        QStringLiteral("#widgetTitleBar{background:rgb(244,246,249);border:1px solid #E4E6EB;}"));

    m_titleLogo = new QLabel(m_titleBar);
    m_titleLogo->setObjectName(QStringLiteral("labelTitleBarLogo"));
    m_titleLogo->setGeometry(10, 10, 20, 20);
    m_titleLogo->setStyleSheet(QStringLiteral("background:transparent;border:none;"));

    m_titleDesc = new QLabel(m_titleBar);
    m_titleDesc->setObjectName(QStringLiteral("labelTitleBarDesc"));
    m_titleDesc->setGeometry(42, 12, 300, 16);
    m_titleDesc->setStyleSheet(
        QStringLiteral("font-family:\"Microsoft YaHei\";font-size:12px;font-weight:400;"
                       "color:#656572;background:transparent;"));

    m_closeButton = new QPushButton(m_titleBar);
    m_closeButton->setObjectName(QStringLiteral("pushButtonTitleBarClose"));
    m_closeButton->setGeometry(360, 8, 23, 23);
    m_closeButton->setStyleSheet(QStringLiteral(
        "QPushButton{border-image:url(:/messagebox/resource/closeBtn.png);}"
        "QPushButton:hover{border-image:url(:/messagebox/resource/closeBtn_hover.png);}"));

    m_cancelButton = new QPushButton(QStringLiteral("取消"), m_widgetMain);
    m_cancelButton->setObjectName(QStringLiteral("pushButtonCancel"));
    // Cancel spans 235 to 300 and OK starts at 315. The positions are fixed, so hiding one button
    // does not move the other.
    m_cancelButton->setGeometry(235, 206, 65, 24);
    m_cancelButton->setStyleSheet(
        QStringLiteral("QPushButton{color:#656572;border:1px solid #C0C4CF;border-radius:4px;"
                       "background:#FFFFFF;}QPushButton:hover{color:#3C4044;background:#F4F6F9;}"));

    m_okButton = new QPushButton(QStringLiteral("确定"), m_widgetMain);
    m_okButton->setObjectName(QStringLiteral("pushButtonOK"));
    m_okButton->setGeometry(315, 206, 65, 24);
    m_okButton->setStyleSheet(QStringLiteral(
        "QPushButton{color:#FFFFFF;background:#EA3A3A;border:none;border-radius:4px;}"));

    m_tipWidget = new QWidget(m_widgetMain);
    m_tipWidget->setObjectName(QStringLiteral("tipWidget"));
    m_tipWidget->setGeometry(10, 70, 381, 108);
    auto* row = new QHBoxLayout(m_tipWidget);
    row->setObjectName(QStringLiteral("horizontalLayout"));
    row->setSpacing(20);
    row->setContentsMargins(11, 11, 11, 11);
    // This spacer and its twin at the end of the row share the spare width, which centres the icon
    // and the text between them.
    row->addSpacerItem(new QSpacerItem(10, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_icon = new QLabel(QStringLiteral("logo"), m_tipWidget);
    m_icon->setObjectName(QStringLiteral("icon"));
    m_icon->setFixedSize(50, 50);
    m_icon->setStyleSheet(QStringLiteral("border: 0px;"));
    row->addWidget(m_icon);
    m_textColumn = new QWidget(m_tipWidget);
    m_textColumn->setObjectName(QStringLiteral("widget"));
    m_textColumn->setMaximumWidth(kMainTipWidth);
    row->addWidget(m_textColumn);
    row->addSpacerItem(new QSpacerItem(10, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

    auto* column = new QVBoxLayout(m_textColumn);
    column->setSpacing(6);
    column->setContentsMargins(0, 0, 0, 0);
    m_mainTip = new QLabel(QStringLiteral("main"), m_textColumn);
    m_mainTip->setObjectName(QStringLiteral("mainTip"));
    m_mainTip->setMaximumSize(kMainTipWidth, 100);
    m_mainTip->setStyleSheet(
        QStringLiteral("QLabel{font-family:\"Microsoft YaHei\";font-size:16px;font-weight:bold;"
                       "font-style:normal;color:#3C4044;}"));
    // The main tip is always read as markup, so a literal "<" or "&" in it has to arrive escaped.
    m_mainTip->setTextFormat(Qt::RichText);
    m_mainTip->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    m_mainTip->setWordWrap(true);
    column->addWidget(m_mainTip);
    auto* line = new QWidget(m_textColumn);
    line->setObjectName(QStringLiteral("widget1"));
    auto* lineLayout = new QHBoxLayout(line);
    lineLayout->setSpacing(0);
    lineLayout->setContentsMargins(0, 0, 0, 0);
    m_implTip = new QLabel(QStringLiteral("impl"), line);
    m_implTip->setObjectName(QStringLiteral("implTip"));
    m_implTip->setStyleSheet(QStringLiteral("color:#656572;"));
    m_implTip->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lineLayout->addWidget(m_implTip);
    m_buttonLabel = new QLabel(line);
    m_buttonLabel->setObjectName(QStringLiteral("buttonLabel"));
    m_buttonLabel->setStyleSheet(QStringLiteral("color:#3F81E4;"));
    m_buttonLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lineLayout->addWidget(m_buttonLabel, 1);
    column->addWidget(line);
}

// Needs a non-null `param.logo`, which the constructor has checked, because it is dereferenced
// here.
void MessageBoxCE::apply(const SMessageBoxParam& param) {
    QString product = QString::fromUtf8(CLumraCore::instance()->getProductName());
    if (product.isEmpty()) {
        product = QStringLiteral("Agent");
    }
    m_titleDesc->setText(product + QStringLiteral(" - 提示"));

    // For example, 12 = 4 + 8 shows both buttons with the restart texts, and 1 shows OK alone.
    // With 0 both are hidden and the title bar's close button remains. The restart variants reuse
    // the same buttons, so their answers are still kOk and kCancel.
    m_okButton->setVisible((param.buttons & (1u | 4u)) != 0);
    m_cancelButton->setVisible((param.buttons & (2u | 8u)) != 0);
    if ((param.buttons & 4u) != 0) {
        m_okButton->setText(QStringLiteral("立即重启"));
    }
    if ((param.buttons & 8u) != 0) {
        m_cancelButton->setText(QStringLiteral("暂不重启"));
    }

    m_titleLogo->setScaledContents(true);
    m_titleLogo->setPixmap(*param.logo);
    m_icon->setScaledContents(true);
    m_icon->setPixmap(QPixmap(m_icons.value(param.iconKind)));

    // The style sheet's font reaches the label when it is polished, normally at its first show.
    // Without this call the width would be measured in the wrong font.
    m_mainTip->ensurePolished();
    const int width = QFontMetrics(m_mainTip->font()).horizontalAdvance(param.mainTip);
    if (width > kMainTipWidth) {
        // Measured as one line at 16 pixels: a tip of 300 keeps its size and wraps, while one of
        // 500 exceeds 480 and drops to 14 pixels, which brings it to about 437.
        if (width > 2 * kMainTipWidth) {
            m_mainTip->setStyleSheet(QStringLiteral(
                "QLabel{font-family:\"Microsoft YaHei\";font-size:14px;font-weight:bold;"
                "font-style:normal;color:#3C4044;}"));
        }
        // The form set just a maximum; fixing the width makes the text wrap at the full 240 pixels
        // instead of in a narrower column.
        m_textColumn->setFixedWidth(kMainTipWidth);
        m_mainTip->setFixedWidth(kMainTipWidth);
        m_mainTip->setWordWrap(true);
    }
    m_mainTip->setText(param.mainTip);
    m_implTip->setText(param.implTip);
}

void MessageBoxCE::slotCloseClicked() {
    // Stored before close(), which ends exec(). Closing counts as a rejection whichever button was
    // used, so exec()'s own return value does not tell the answers apart.
    m_answer = kClose;
    close();
}

void MessageBoxCE::slotOKClicked() {
    m_answer = kOk;
    close();
}

void MessageBoxCE::slotCancelClicked() {
    m_answer = kCancel;
    close();
}

void MessageBoxCE::mousePressEvent(QMouseEvent* event) {
    // The title bar ends 49 pixels down the window, so the drag zone reaches slightly below it.
    // Presses on the close button are consumed by that button and start no drag.
    if (event->button() == Qt::LeftButton && std::lround(event->localPos().y()) <= 54) {
        m_dragging = true;
        m_pressPosition = event->globalPos();
        m_windowPosition = frameGeometry().topLeft();
    }
    QDialog::mousePressEvent(event);
}

void MessageBoxCE::mouseMoveEvent(QMouseEvent* event) {
    if (m_dragging && (event->buttons() & Qt::LeftButton)) {
        // Computed from the press, not from the last move, so errors do not add up. With the
        // window at (100, 100), a press at (150, 120) and the cursor now at (180, 125), it moves
        // to (130, 105).
        move(m_windowPosition + event->globalPos() - m_pressPosition);
    }
    QDialog::mouseMoveEvent(event);
}

void MessageBoxCE::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing another button during a drag does not end it.
    if (event->button() == Qt::LeftButton) {
        m_dragging = false;
    }
    QDialog::mouseReleaseEvent(event);
}

}  // namespace lumra
