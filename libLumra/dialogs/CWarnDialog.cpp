/*
 * Shows a threat warning or a tip and turns whatever ends it into one number. The owner lays the
 * dialog out with setDialogType, fills it through the signals and shows it. The buttons, the title
 * bar's close and Escape go through _answer, which stores the number and closes; closeEvent then
 * passes it on, both as sigClose and through finishSynk. In types 1 to 3 a timer can end the
 * dialog too, and of these only type 2 then answers something other than cancel.
 */
#include "dialogs/CWarnDialog.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLayoutItem>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>

#include "widgets/CWarnDialogTitleBar.h"

namespace lumra {
namespace {

// Where a dialog `length` long starts in an area from `start` `span` long: centred when the
// area is larger, else at the area's start.
int centred(int start, int span, int length) {
    // In a span of 1920 a length of 480 starts 720 past the start. Without the test, a dialog
    // longer than the area would begin before it, with its left or top edge cut off.
    return span > length ? start + (span - length) / 2 : start;
}

}  // namespace

CWarnDialog::CWarnDialog(QWidget* parent) : CLumraQDialogBase(parent), m_parent(parent) {
    m_timer.setInterval(1000);
    m_ui.setupUi(this);
    m_ui.warningInfoText->setWordWrap(true);
    m_ui.titleBar->setTargetWindow(this);
    addDropShadow(m_ui.window);
    // While disabled, the browser takes no clicks, keys or selection and serves as a plain text
    // panel.
    m_ui.tipInfoTextDetail->setEnabled(false);
    m_ui.btnQuarantineNow->setCursor(QCursor(Qt::ArrowCursor));
    setWindowModality(Qt::NonModal);

    connect(m_ui.titleBar, &CWarnDialogTitleBar::OnCloseClicked, this,
            [this] { _answer(kCancel); });
    const struct {
        QPushButton* button;
        int action;
    } buttons[] = {{m_ui.btnAddTrust, kAddTrust},
                   {m_ui.btnQuarantineNow, kQuarantineNow},
                   {m_ui.btnCleanNow, kCleanNow},
                   {m_ui.btnIKnow, kIKnow},
                   {m_ui.btnOk, kOk},
                   {m_ui.btnCancel, kCancel}};
    for (const auto& b : buttons) {
        // Copied out of the table because the lambda runs long after this local array is gone.
        const int action = b.action;
        connect(b.button, &QPushButton::clicked, this, [this, action] { _answer(action); });
    }
    connect(&m_timer, &QTimer::timeout, this, &CWarnDialog::_tick);
    // Emitted on the dialog's own thread, these signals run their slots before the emit returns,
    // so a text pointer need only stay valid for the emit.
    connect(this, &CWarnDialog::sigSetTitle, this, &CWarnDialog::slotSetTitle);
    connect(this, &CWarnDialog::sigSetTipInfoText, this, &CWarnDialog::slotSetTipInfoText);
    connect(this, &CWarnDialog::sigAddWarningDetail, this, &CWarnDialog::slotAddWarningDetail);
    connect(this, &CWarnDialog::sigSetWarningText, this, &CWarnDialog::slotSetWarningText);
    connect(this, &CWarnDialog::sigSetCancelButtonText, this,
            &CWarnDialog::slotSetCancelButtonText);
    connect(this, &CWarnDialog::sigSetOkButtonText, this, &CWarnDialog::slotSetOkButtonText);
    connect(this, &CWarnDialog::sigCountDownButtonText, this,
            &CWarnDialog::slotCountDownButtonText);
    connect(this, &CWarnDialog::sigCountDown, this, &CWarnDialog::slotCountDown);
}

CWarnDialog::~CWarnDialog() {
    m_timer.stop();
}

// The one place that changes m_action, so the number closeEvent reports and the held one stay
// equal.
void CWarnDialog::_setAction(int action) {
    m_action = action;
    // What a caller gets should the dialog be destroyed before it closed.
    setHeldAnswer(action);
}

// The number must be stored first, since close() runs closeEvent at once and that sends m_action
// out.
void CWarnDialog::_answer(int action) {
    _setAction(action);
    close();
}

// The countdown of types 1 to 3 starts here and not on showing, so time the event loop runs before
// the dialog appears counts too. A sigCountDown must come after this call, or the 20 or 10 set
// here replaces its value.
void CWarnDialog::setDialogType(int type) {
    m_type = type;
    switch (type) {
        // Type 1 keeps btnCleanNow and type 2 keeps btnQuarantineNow; the rest of the layout is
        // shared.
        case 1:
        case 2:
            setMinimumWidth(480);
            setMaximumWidth(540);
            m_ui.tipInfo->hide();
            (type == 1 ? m_ui.btnQuarantineNow : m_ui.btnCleanNow)->hide();
            m_ui.countDownButtonArea->hide();
            m_ui.warningInfoBanner->setFixedHeight(65);
            m_ui.titleBar->setCloseToolTip("忽略");
            m_remaining = 20;
            m_timer.start();
            break;
        case 3:
            setMaximumWidth(309);
            m_ui.tipInfo->hide();
            m_ui.warningInfoTitle->hide();
            m_ui.warningInfoButtonArea->hide();
            m_ui.verticalLayout_2->setContentsMargins(15, 13, 15, 0);
            m_ui.warningInfoBanner->setMinimumHeight(37);
            m_remaining = 10;
            m_timer.start();
            break;
        // Starts no timer, so this type stays until it is closed.
        case 4:
            setMaximumWidth(364);
            m_ui.warningInfo->hide();
            m_ui.titleBar->setTitle("提示");
            break;
        default:
            break;
    }
}

// Read by _place on showing; a change while the dialog is visible moves nothing until the next
// show.
void CWarnDialog::setPosition(int code) {
    m_position = code;
}

// One step of the countdown. From 10, the first nine ticks show 9 down to 1 and the tenth closes,
// so 0 is never displayed. A start value of 0 or 1 closes at the first tick.
void CWarnDialog::_tick() {
    const int before = m_remaining--;
    if (before <= 1) {
        m_timer.stop();
        // Type 2 answers quarantine when time runs out. The others keep the cancel that showEvent
        // stored.
        if (m_type == 2) {
            _setAction(kQuarantineNow);
        }
        close();
        return;
    }
    // The number is added to this saved text and not to the button's current one, which would grow
    // to "text (9) (8)". Set the button text before the first tick, as each tick writes it anew
    // from the saved copy.
    if (!m_haveCountDownBase) {
        m_countDownBase = m_ui.btnIKnow->text();
        m_haveCountDownBase = true;
    }
    m_ui.btnIKnow->setText(QStringLiteral("%1 (%2)").arg(m_countDownBase).arg(m_remaining));
    if (m_type == 2) {
        m_ui.btnQuarantineNow->setText(QStringLiteral("立即隔离 (%1)").arg(m_remaining));
    }
}

void CWarnDialog::slotSetTitle(const char* utf8Text) {
    if (utf8Text != nullptr) {
        m_ui.titleBar->setTitle(utf8Text);
    }
}

void CWarnDialog::slotAddWarningDetail(const char* detailKey, const char* detailValue) {
    // Both parts are required because keys and values sit in two separate columns; adding just one
    // would shift the rows against each other.
    if (detailKey == nullptr || detailValue == nullptr) {
        return;
    }
    const QString key = QString::fromUtf8(detailKey);
    const QString value = QString::fromUtf8(detailValue);
    auto* keyLabel = new QLabel(key, m_ui.warningInfoDetailArea);
    keyLabel->setToolTip(key);
    keyLabel->setStyleSheet(
        QStringLiteral("*{ font:400 12px 'Microsoft Yahei'; color: #656572; }"));
    keyLabel->setAlignment(Qt::AlignTop);
    m_ui.detailKeyVBox->addWidget(keyLabel);
    auto* valueLabel = new QLabel(value, m_ui.warningInfoDetailArea);
    // The tool tip holds the whole value. resizeEvent cuts the visible text afresh from it, so
    // widening the dialog brings back what narrowing removed.
    valueLabel->setToolTip(value);
    valueLabel->setStyleSheet(
        QStringLiteral("*{ font:400 12px 'Microsoft Yahei'; color: #3C4044; }"));
    valueLabel->setAlignment(Qt::AlignTop);
    if (m_type == 3) {
        valueLabel->setWordWrap(true);
    }
    m_ui.detailValVBox->addWidget(valueLabel);
}

void CWarnDialog::slotSetWarningText(const char* utf8Text) {
    if (utf8Text != nullptr) {
        setElidedText(m_ui.warningInfoText, QString::fromUtf8(utf8Text), 500);
    }
}

void CWarnDialog::slotSetCancelButtonText(const char* text) {
    if (text == nullptr) {
        return;
    }
    // An empty text removes the button, while null leaves it as it is.
    if (text[0] == '\0') {
        m_ui.btnCancel->hide();
        m_ui.btnCancel->setEnabled(false);
        return;
    }
    m_ui.btnCancel->setText(QString::fromUtf8(text));
}

void CWarnDialog::slotSetOkButtonText(const char* text) {
    if (text != nullptr) {
        m_ui.btnOk->setText(QString::fromUtf8(text));
    }
}

void CWarnDialog::slotCountDownButtonText(const char* text) {
    if (text != nullptr) {
        m_ui.btnIKnow->setText(QString::fromUtf8(text));
    }
}

// Replaces the seconds left without starting the timer. Negative values are ignored, and 0 closes
// a running countdown at its next tick.
void CWarnDialog::slotCountDown(int countDown) {
    if (countDown >= 0) {
        m_remaining = countDown;
    }
}

void CWarnDialog::slotSetTipInfoText(const char* u8title, const char* u8detail) {
    if (u8title != nullptr) {
        m_ui.tipInfoTextTitle->setText(QString::fromUtf8(u8title));
    }
    if (u8detail != nullptr) {
        const QString detail = QString::fromUtf8(u8detail);
        QTextBrowser* browser = m_ui.tipInfoTextDetail;
        // Applies the style sheet now, so the metrics below measure with the font that will be
        // drawn.
        browser->style()->polish(browser);
        browser->setPlainText(browser->fontMetrics().elidedText(detail, Qt::ElideMiddle, 480));
        setWrappedToolTip(browser, detail);
    }
}

void CWarnDialog::showEvent(QShowEvent* event) {
    // Once shown, any close that does not go through a button, such as one from the window system,
    // reports cancel. Showing again also drops an earlier answer.
    _setAction(kCancel);
    adjustSize();
    CLumraQDialogBase::showEvent(event);
    // Needs the size adjustSize settled above, since the placement is worked out from size().
    _place();
    m_ui.tipInfoTextDetail->setFixedHeight(
        static_cast<int>(m_ui.tipInfoTextDetail->document()->size().height()));
    m_ui.tipInfoTextArea->adjustSize();
    m_ui.titleBar->updateLogo();
}

void CWarnDialog::_place() {
    QScreen* screen = QGuiApplication::primaryScreen();
    // Code 10 leaves the position alone.
    if (screen == nullptr || m_position == 10) {
        return;
    }
    QRect area = screen->availableGeometry();
    int code = m_position;
    if (code == 9) {
        if (m_parent != nullptr) {
            area = m_parent->geometry();
            // A child widget's geometry is relative to its parent, so it is mapped to screen
            // coordinates; a window's already is in them.
            if (!m_parent->isWindow() && m_parent->parentWidget() != nullptr) {
                area.moveTopLeft(m_parent->parentWidget()->mapToGlobal(area.topLeft()));
            }
        }
        code = 8;
    }
    move(placement(area, size(), code));
}

// Codes run clockwise from 0 at the left middle, with 8 in the centre; code 1 and unknown ones
// take the top-left default. For a 480 by 300 dialog in a 1920 by 1080 area at the origin, code 5
// gives (1439, 779) and code 8 gives (720, 390).
QPoint CWarnDialog::placement(const QRect& area, const QSize& size, int code) {
    // Right and bottom are the area's last pixel column and row.
    const int left = area.left();
    const int top = area.top();
    const int right = area.right() - size.width();
    const int bottom = area.bottom() - size.height();
    const int midX = centred(area.left(), area.width(), size.width());
    const int midY = centred(area.top(), area.height(), size.height());
    switch (code) {
        case 0:
            return QPoint(left, midY);
        case 2:
            return QPoint(midX, top);
        case 3:
            return QPoint(right, top);
        case 4:
            return QPoint(right, midY);
        case 5:
            return QPoint(right, bottom);
        case 6:
            return QPoint(midX, bottom);
        case 7:
            return QPoint(left, bottom);
        case 8:
            return QPoint(midX, midY);
        default:
            return QPoint(left, top);
    }
}

void CWarnDialog::resizeEvent(QResizeEvent* event) {
    for (int i = 0; i < m_ui.detailValVBox->count(); ++i) {
        auto* label = qobject_cast<QLabel*>(m_ui.detailValVBox->itemAt(i)->widget());
        if (label == nullptr) {
            continue;
        }
        label->setText(label->fontMetrics().elidedText(label->toolTip(), Qt::ElideMiddle,
                                                       label->width(), Qt::TextSingleLine));
    }
    CLumraQDialogBase::resizeEvent(event);
}

void CWarnDialog::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        // Goes through _answer because QDialog's own handling rejects the dialog, which would
        // bypass the stored answer.
        case Qt::Key_Escape:
            _answer(kCancel);
            return;
        // Swallowed, as QDialog would otherwise click its default button and so give an answer.
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return;
        default:
            CLumraQDialogBase::keyPressEvent(event);
    }
}

void CWarnDialog::closeEvent(QCloseEvent* event) {
    emit sigClose(m_action);
    // Stopped so that a closed dialog does not tick on and close a second time.
    m_timer.stop();
    CLumraQDialogBase::closeEvent(event);
    // Kept last, so nothing here touches the dialog once the answer is handed over.
    finishSynk(m_action);
}

}  // namespace lumra
