/*
 * Shows a notice that slides in at the bottom right of the screen and closes itself after a
 * countdown. The constructor builds the panel and parks the dialog at the right edge; the first
 * show animates it into place, and the end of that animation starts a one-second timer. The title
 * bar's close button, the dialog's own button and the end of the countdown all lead to
 * _stopAndClose, and closeEvent then calls finishSynk. The texts arrive through signals connected
 * to the dialog's own slots.
 */
#include "dialogs/notifyDialog.h"

#include <QCloseEvent>
#include <QEasingCurve>
#include <QFontMetricsF>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "widgets/CWarnDialogTitleBar.h"

namespace lumra {

namespace {

const char kBlocked[] = "运行已被阻止";
// The panel sits at (2, 10) in the transparent dialog, which is only as large as the panel
// and its shadow: a larger transparent window would still take the pointer's clicks on a
// desktop without a compositor.
constexpr int kPanelX = 2;
constexpr int kPanelY = 10;
constexpr int kShadowMargin = 24;
// Between the panel and the bottom and right edges of the available area.
constexpr int kEdgeGap = 20;

// The available area of `widget`'s screen, or an empty rectangle without a screen.
QRect availableArea(const QWidget* widget) {
    // An empty QRect has -1 as its right and bottom, so callers still get usable numbers: the
    // constructor would then move to (-1, -261) with a panel 240 high.
    QScreen* screen = widget->screen();
    return screen != nullptr ? screen->availableGeometry() : QRect();
}

}  // namespace

notifyDialog::notifyDialog(QWidget* parent) : CLumraQDialogBase(parent) {
    setupUi();
    m_titleBar->setTargetWindow(this);
    // The flags are set before the first show, since changing them on a visible window hides it.
    // On Windows the translucent background below also depends on the frameless flag.
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint | Qt::Tool);
    setAttribute(Qt::WA_TranslucentBackground);
    setModal(false);
    addDropShadow(m_window);

    // Only created here; it starts when the slide has ended. Closing earlier is fine, because
    // stopping an idle timer does nothing.
    m_timer = new QTimer(this);
    connect(m_titleBar, &CWarnDialogTitleBar::OnCloseClicked, this, &notifyDialog::_stopAndClose);
    connect(m_button, &QPushButton::clicked, this, &notifyDialog::_stopAndClose);
    // The signals go to slots of the same object. With Qt's automatic connection type, a signal
    // emitted in another thread runs its slot in the dialog's thread, where widgets may be
    // touched.
    connect(this, &notifyDialog::sigSetTargetPath, this, &notifyDialog::slotSetTargetPath);
    connect(this, &notifyDialog::sigSetTitle, this, &notifyDialog::slotSetTitle);
    connect(this, &notifyDialog::sigSetContent, this, &notifyDialog::slotSetContent);
    connect(this, &notifyDialog::sigSetMainTip, this, &notifyDialog::slotSetMainTip);
    connect(this, &notifyDialog::sigSetImpl, this, &notifyDialog::slotSetImpl);

    // Only the first pixel column inside the area: the show slides it in from there.
    const QRect area = availableArea(this);
    // With an available area of 1920 by 1040 at the origin, right is 1919 and bottom 1039, so the
    // dialog goes to (1919, 779).
    move(area.right(), area.bottom() - m_window->height() - kEdgeGap);
}

void notifyDialog::setupUi() {
    setObjectName(QStringLiteral("softwareControlDialogClass"));
    setWindowTitle(QStringLiteral("softwareControlDialog"));

    m_window = new QWidget(this);
    m_window->setObjectName(QStringLiteral("window"));
    // The dialog itself has no layout, so the panel stays exactly where this puts it; only the
    // inside of the panel is laid out.
    m_window->setGeometry(kPanelX, kPanelY, 426, 240);
    m_window->setFixedSize(426, 240);
    m_window->setAttribute(Qt::WA_StyledBackground);
    m_window->setStyleSheet(QStringLiteral("#window{background:white;border:1px solid #C0C0C0;}"));
    auto* column = new QVBoxLayout(m_window);
    column->setObjectName(QStringLiteral("verticalLayout_2"));
    column->setSpacing(0);
    // One pixel is left free at the top and sides for the panel's border, which is why the title
    // bar is 424 wide in a panel of 426.
    column->setContentsMargins(1, 1, 1, 0);

    m_titleBar = new CWarnDialogTitleBar(m_window);
    m_titleBar->setObjectName(QStringLiteral("titleBar"));
    m_titleBar->setFixedSize(424, 38);
    m_titleBar->setStyleSheet(
        QStringLiteral("#titleBar{border:2px solid #E4E6EB;background:rgb(244,246,249);}"));
    column->addWidget(m_titleBar);

    m_widget5 = new QWidget(m_window);
    m_widget5->setObjectName(QStringLiteral("widget_5"));
    m_widget5->setFixedHeight(140);
    m_widget5Layout = new QHBoxLayout(m_widget5);
    m_widget5Layout->setObjectName(QStringLiteral("horizontalLayout_6"));
    m_widget5Layout->setSpacing(20);
    m_widget5Layout->setContentsMargins(9, 9, 0, 9);
    m_widget5Layout->addItem(new QSpacerItem(10, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    m_warnIcon = new QWidget(m_widget5);
    m_warnIcon->setObjectName(QStringLiteral("warnIcon"));
    m_warnIcon->setFixedSize(50, 50);
    m_warnIcon->setAttribute(Qt::WA_StyledBackground);
    m_warnIcon->setStyleSheet(
        QStringLiteral("#warnIcon{background-image:url(:/softwareControlDialog/softwareCtrlDialog/"
                       "saftwareWarn.png);}"));
    m_widget5Layout->addWidget(m_warnIcon);

    m_widgetTip = new QWidget(m_widget5);
    m_widgetTip->setObjectName(QStringLiteral("widgetTip"));
    m_widgetTip->setMaximumSize(296, 116);
    m_widgetTip->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* tip = new QVBoxLayout(m_widgetTip);
    tip->setObjectName(QStringLiteral("verticalLayout_4"));
    tip->setSpacing(8);
    tip->setContentsMargins(0, 0, 0, 0);
    // This spacer and its twin below the labels share the free height and keep the text centred.
    tip->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Expanding));
    // Adds each label to the column at once, so the order of the calls is the order on screen.
    auto label = [&](const char* name, const char* style) {
        auto* l = new QLabel(m_widgetTip);
        l->setObjectName(QLatin1String(name));
        // Paths and texts come from outside: never read as markup.
        l->setTextFormat(Qt::PlainText);
        l->setStyleSheet(QLatin1String(style));
        tip->addWidget(l);
        return l;
    };
    m_labelMainTip = label("labelMainTip",
                           "font-family:\"Microsoft YaHei\";font-size:14px;font-weight:bold;"
                           "color:#EA3A3A;");
    // slotSetTargetPath reads this limit back to work out how much of a path fits.
    m_labelMainTip->setMaximumWidth(294);
    m_labelMemo = label("labelMemo",
                        "font-family:\"Microsoft YaHei\";font-size:12px;font-weight:400;"
                        "color:#656572;");
    m_labelMemo->setWordWrap(true);
    m_labelMemo->setText(QStringLiteral("该程序可能存在安全风险或违反企业规定被限制运行"));
    m_labelImpl = label("labelImpl",
                        "font-family:\"Microsoft YaHei\";font-size:12px;font-weight:400;"
                        "color:#9FA3AC;");
    m_labelImpl->setText(QStringLiteral("如有疑问，请联系企业安全管理员"));
    tip->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Expanding));
    m_widget5Layout->addWidget(m_widgetTip, 1);
    column->addWidget(m_widget5);

    auto* buttonArea = new QWidget(m_window);
    buttonArea->setObjectName(QStringLiteral("BurronArea"));
    buttonArea->setMinimumHeight(44);
    auto* buttons = new QHBoxLayout(buttonArea);
    buttons->setObjectName(QStringLiteral("horizontalLayout_3"));
    buttons->setSpacing(6);
    buttons->setContentsMargins(9, 6, 20, 16);
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    // The 30 is only the caption before the first tick; after that the number comes from
    // m_remaining.
    m_button = new QPushButton(QStringLiteral("我知道了(30)"), buttonArea);
    m_button->setObjectName(QStringLiteral("pushButtonIK"));
    m_button->setFixedSize(103, 24);
    m_button->setFocusPolicy(Qt::NoFocus);
    m_button->setStyleSheet(QStringLiteral(
        "QPushButton{color:#656572;border:1px solid #C0C4CF;border-radius:4px;font-size:12px;"
        "font-family:\"Microsoft YaHei\";background:#FFFFFF;}"
        "QPushButton:hover{color:#3C4044;background:#F4F6F9;}"
        "QPushButton:disabled{color:#C0C4CF;background:#F4F6F9;}"));
    buttons->addWidget(m_button);
    column->addWidget(buttonArea);

    // The line is placed by hand and belongs to no layout, so a change of the panel's width has to
    // adjust it separately.
    m_line = new QFrame(m_window);
    m_line->setObjectName(QStringLiteral("line"));
    m_line->setGeometry(20, 194, 386, 1);
    m_line->setStyleSheet(QStringLiteral("border-top:1px solid #E9EBEF;\n"));

    // For the full panel this gives 2 + 426 + 24 = 452 by 10 + 240 + 24 = 274.
    setFixedSize(kPanelX + m_window->width() + kShadowMargin,
                 kPanelY + m_window->height() + kShadowMargin);
}

void notifyDialog::applyTipLayout() {
    m_labelMemo->hide();
    m_widgetTip->setMaximumHeight(50);
    m_window->setFixedWidth(400);
    m_titleBar->setFixedWidth(398);
    m_line->setMaximumWidth(360);
    m_widget5Layout->setContentsMargins(20, 9, 0, 9);
    m_labelMainTip->setStyleSheet(QStringLiteral(
        "font-family: Microsoft YaHei;font-size: 14px;font-weight: 700;line-height: 24px;"
        "letter-spacing: 0px;text-align: left;color:#3C4044;"));
    m_labelImpl->setStyleSheet(QStringLiteral(
        "font-family: Microsoft YaHei;font-size: 12px;font-weight: 400;line-height: 20px;"
        "letter-spacing: 0px;text-align: left;color:#656572;"));
    setFixedWidth(kPanelX + m_window->width() + kShadowMargin);
}

void notifyDialog::slotSetTargetPath(QString targetPath) {
    // Measured in the label's own font, which its style sheet sets.
    m_labelMainTip->style()->polish(m_labelMainTip);
    const QFontMetricsF metrics(m_labelMainTip->font());
    const QString blocked = QString::fromUtf8(kBlocked);
    // The path gets what the fixed ending and a reserve of 60 leave. If the ending measured 84
    // pixels, 294 - 84 - 60 would leave 150. Eliding in the middle keeps the start of the path and
    // the file name at its end.
    const int width =
        static_cast<int>(m_labelMainTip->maximumWidth() - metrics.horizontalAdvance(blocked) - 60);
    m_labelMainTip->setText(metrics.elidedText(targetPath, Qt::ElideMiddle, width) + blocked);
    m_labelMainTip->repaint();
}

void notifyDialog::slotSetTitle(const char* target) {
    m_titleBar->setTitle(target);
}

// Replaces the default memo text. After applyTipLayout the label is hidden, so the text is stored
// but not seen.
void notifyDialog::slotSetContent(QString title) {
    m_labelMemo->setText(title);
    m_labelMemo->repaint();
}

// Writes to the same label as slotSetTargetPath, so the later call wins; here the text is neither
// shortened nor given an ending.
void notifyDialog::slotSetMainTip(QString mainTip) {
    m_labelMainTip->setText(mainTip);
}

void notifyDialog::slotSetImpl(QString impl) {
    m_labelImpl->setText(impl);
}

void notifyDialog::showEvent(QShowEvent* event) {
    CLumraQDialogBase::showEvent(event);
    // Only the first show slides in; the animation object doubles as the mark that this has
    // happened.
    if (m_animation != nullptr) {
        return;
    }
    const QRect area = availableArea(this);
    const int y = area.bottom() - m_window->height() - kEdgeGap;
    m_animation = new QPropertyAnimation(this, "geometry", this);
    // Start and end differ only in x. With right at 1919, a panel of 426 moves the dialog from
    // 1919 to 1919 - 426 - 20 = 1473. No duration is set, so Qt's default of 250 ms applies.
    m_animation->setStartValue(QRect(area.right(), y, width(), height()));
    m_animation->setEndValue(
        QRect(area.right() - m_window->width() - kEdgeGap, y, width(), height()));
    m_animation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_animation, &QPropertyAnimation::finished, this, &notifyDialog::slotStartTimer);
    // KeepWhenStopped keeps the object alive after the slide; deleting it would leave m_animation
    // dangling, and the check above relies on that pointer.
    m_animation->start(QAbstractAnimation::KeepWhenStopped);
}

void notifyDialog::slotStartTimer() {
    // UniqueConnection refuses a second identical connection, so calling this slot again cannot
    // make each timeout count twice.
    connect(m_timer, &QTimer::timeout, this, &notifyDialog::_countDownTick, Qt::UniqueConnection);
    m_timer->start(1000);
}

// Shows the current number first and lowers it afterwards. Starting from 2, the first tick shows
// 2, and the second shows 1 and closes. A start value of 0 or less closes on the first tick.
void notifyDialog::_countDownTick() {
    m_button->setText(QStringLiteral("我知道了(%1)").arg(m_remaining));
    const int before = m_remaining--;
    if (before <= 1) {
        _stopAndClose();
    }
}

void notifyDialog::_stopAndClose() {
    m_timer->stop();
    close();
}

// Runs for the button, the title bar and the expired countdown alike, and passes 0 each time, so
// the value does not tell how the notice was closed.
void notifyDialog::closeEvent(QCloseEvent* event) {
    finishSynk(0);
    CLumraQDialogBase::closeEvent(event);
}

}  // namespace lumra
