/*
 * Builds a title bar whose visible part is the title text, and keeps that text and the target
 * window's title the same. The constructor first creates all the widgets through setupUi, then
 * replaces the placeholder title with the product name and hides the logo and close button.
 * Dragging comes from the base class, which moves the parent given here.
 */
#include "widgets/CWarnDialogTitleBar.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "core/CLumraCore.h"

namespace lumra {

CWarnDialogTitleBar::CWarnDialogTitleBar(QWidget* parent) : CAbstractTitleBar(parent) {
    setWindowFlags(Qt::FramelessWindowHint);
    setupUi();
    // Markup in a title is shown as typed, not interpreted.
    m_title->setTextFormat(Qt::PlainText);
    setTitle(CLumraCore::instance()->getProductName());
    // A click is passed on as a signal; nothing here closes the window.
    connect(m_close, &QPushButton::clicked, this, &CWarnDialogTitleBar::OnCloseClicked);
    CLumraCore::instance()->setLogoPixmap(m_logo);
    // Only the title shows: the dialogs close through their own buttons, keys or countdowns.
    m_logo->hide();
    m_close->hide();
    // The spacer no longer has to push the close button to the right, so it gives its room to the
    // title.
    m_spacer->changeSize(1, 1, QSizePolicy::Fixed, QSizePolicy::Fixed);
    // A layout doesn't notice changeSize on its spacer, so it must be told to recompute.
    m_row->invalidate();
}

void CWarnDialogTitleBar::setupUi() {
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("warnDialogTitleBar"));
    }
    resize(509, 40);
    setWindowTitle(QStringLiteral("Form"));
    m_outer = new QVBoxLayout(this);
    m_outer->setSpacing(0);
    m_outer->setContentsMargins(0, 0, 0, 0);

    m_bar = new QWidget(this);
    m_bar->setObjectName(QStringLiteral("titleBar"));
    m_bar->setMinimumHeight(40);
    m_bar->setStyleSheet(QStringLiteral("#titleBar{background:#F8F9FA;border:1px solid #E4E6EB;}"));
    m_row = new QHBoxLayout(m_bar);
    m_row->setSpacing(6);
    m_row->setContentsMargins(12, 8, 15, 8);

    m_logo = new QLabel(m_bar);
    m_logo->setObjectName(QStringLiteral("titleBarLogo"));
    m_logo->setFixedSize(20, 20);
    m_logo->setScaledContents(true);
    m_logo->setPixmap(QPixmap(QStringLiteral(":/WarnDialogTitleBar/agentLogo.png")));
    m_row->addWidget(m_logo);

    m_title = new QLabel(m_bar);
    m_title->setObjectName(QStringLiteral("titleText"));
    QFont font(QStringLiteral("Microsoft YaHei"));
    font.setWeight(QFont::Normal);
    m_title->setFont(font);
    m_title->setStyleSheet(QStringLiteral("font: 400 12px;color:#656572;margin-top:2px;"));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(false);
    m_title->setMargin(0);
    m_title->setText(QStringLiteral("关于 Korvane Agent"));
    m_row->addWidget(m_title);

    m_spacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    m_row->addItem(m_spacer);

    m_close = new QPushButton(m_bar);
    m_close->setObjectName(QStringLiteral("titleBarCloseButton"));
    m_close->setFixedSize(23, 23);
    m_close->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_close->setFocusPolicy(Qt::NoFocus);
    m_close->setStyleSheet(QStringLiteral(
        "QPushButton{border-image:url(:/WarnDialogTitleBar/closeButton.png);}"
        "QPushButton:hover{border-image:url(:/WarnDialogTitleBar/closeButton_hover.png);}"));
    m_row->addWidget(m_close);

    m_outer->addWidget(m_bar);
    // Takes up any extra height, so the bar stays at the top.
    m_outer->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
}

void CWarnDialogTitleBar::setTitle(const char* utf8Title) {
    if (utf8Title == nullptr) {
        return;
    }
    const QString title = QString::fromUtf8(utf8Title);
    m_title->setText(title);
    // Without a parent there is no target window, and just the label changes.
    if (targetWindow() != nullptr) {
        targetWindow()->setWindowTitle(title);
    }
}

void CWarnDialogTitleBar::setCloseToolTip(const char* utf8Text) {
    // Unlike in setTitle, null has an effect here: it clears the tool tip.
    m_close->setToolTip(utf8Text != nullptr ? QString::fromUtf8(utf8Text) : QString());
}

void CWarnDialogTitleBar::updateLogo() {
    CLumraCore::instance()->setLogoPixmap(m_logo);
}

void CWarnDialogTitleBar::showEvent(QShowEvent* event) {
    CAbstractTitleBar::showEvent(event);
}

}  // namespace lumra
