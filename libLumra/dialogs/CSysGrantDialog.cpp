/*
 * Shows a window of instructions that another thread fills in, shows and closes through signals.
 * Each of those signals blocks its sender until the slot has run on the dialog's thread, while
 * button clicks run the stored callbacks on the dialog's own thread. The buttons start hidden and
 * appear once they get a text. Clicking one does not close the dialog by itself.
 */
#include "dialogs/CSysGrantDialog.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>
#include <QTextDocument>

#include "widgets/CWarnDialogTitleBar.h"

namespace lumra {

CSysGrantDialog::CSysGrantDialog(QWidget* parent) : CLumraQDialogBase(parent) {
    m_ui.setupUi(this);
    addDropShadow(m_ui.window);
    // The instructions are read, not selected or scrolled.
    m_ui.tipInfoTextDetail->setEnabled(false);
    setWindowModality(Qt::NonModal);
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    m_ui.warningInfoText->setWordWrap(true);
    m_ui.titleBar->setTargetWindow(this);
    _hideTitleBarClose();
    m_ui.btnOk->hide();
    m_ui.btnCancel->hide();
    m_ui.warningInfo->hide();
    setMaximumWidth(450);

    // The sender waits for the slot, so the text pointers need to live only as long as the emit.
    // These signals must come from another thread while this one runs its event loop: emitted on
    // the dialog's own thread, the callbacks included, they would deadlock.
    connect(this, &CSysGrantDialog::sigSetTitle, this, &CSysGrantDialog::slotSetTitle,
            Qt::BlockingQueuedConnection);
    connect(this, &CSysGrantDialog::sigSetOkButtonText, this, &CSysGrantDialog::slotSetOkButtonText,
            Qt::BlockingQueuedConnection);
    connect(this, &CSysGrantDialog::sigSetCancelButtonText, this,
            &CSysGrantDialog::slotSetCancelButtonText, Qt::BlockingQueuedConnection);
    connect(this, &CSysGrantDialog::sigSetTipInfoText, this, &CSysGrantDialog::slotSetTipInfoText,
            Qt::BlockingQueuedConnection);
    connect(this, &CSysGrantDialog::sigShow, this, &QWidget::show, Qt::BlockingQueuedConnection);
    connect(this, &CSysGrantDialog::sigClose, this, &QWidget::close, Qt::BlockingQueuedConnection);
    connect(m_ui.btnOk, &QPushButton::clicked, this, &CSysGrantDialog::slotOkButtonClicked);
    connect(m_ui.btnCancel, &QPushButton::clicked, this, &CSysGrantDialog::slotCancelButtonClicked);
}

void CSysGrantDialog::_hideTitleBarClose() {
    if (auto* close =
            m_ui.titleBar->findChild<QPushButton*>(QStringLiteral("titleBarCloseButton"))) {
        close->hide();
    }
}

void CSysGrantDialog::slotSetTitle(const char* utf8Text) {
    if (utf8Text != nullptr) {
        m_ui.titleBar->setTitle(utf8Text);
    }
}

// Null hides the button again; an empty text shows it without a label.
void CSysGrantDialog::slotSetOkButtonText(const char* text) {
    if (text == nullptr) {
        m_ui.btnOk->hide();
        return;
    }
    m_ui.btnOk->setText(QString::fromUtf8(text));
    m_ui.btnOk->show();
}

void CSysGrantDialog::slotSetCancelButtonText(const char* text) {
    if (text == nullptr) {
        m_ui.btnCancel->hide();
        return;
    }
    m_ui.btnCancel->setText(QString::fromUtf8(text));
    m_ui.btnCancel->show();
}

// A null argument leaves that part unchanged.
void CSysGrantDialog::slotSetTipInfoText(const char* u8title, const char* u8detail) {
    if (u8title != nullptr) {
        m_ui.tipInfoTextTitle->setText(QString::fromUtf8(u8title));
    }
    if (u8detail != nullptr) {
        QTextBrowser* browser = m_ui.tipInfoTextDetail;
        browser->setPlainText(QString::fromUtf8(u8detail));
        // As tall as the whole text: the reader never scrolls.
        browser->document()->adjustSize();
        browser->adjustSize();
        browser->setFixedHeight(static_cast<int>(browser->document()->size().height()));
    }
}

void CSysGrantDialog::_fitDetail() {
    // The text wraps at the width the laid-out dialog gives the browser, known only now.
    QTextBrowser* browser = m_ui.tipInfoTextDetail;
    // Wrapping decides the number of lines, so the width has to be set before the height is read.
    browser->document()->setTextWidth(browser->viewport()->width());
    browser->setFixedHeight(static_cast<int>(browser->document()->size().height()));
}

void CSysGrantDialog::slotOkButtonClicked(bool /*checked*/) {
    // The system settings window the callback opens must not end up behind the dialog.
    if (windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
        // Changing the flags of a visible window hides it, hence the show() below. That runs
        // showEvent again, where m_centred keeps the dialog where the user left it.
        setWindowFlags(windowFlags() & ~Qt::WindowStaysOnTopHint);
        if (!isVisible()) {
            show();
        }
    }
    if (m_okCallback) {
        m_okCallback();
    }
}

void CSysGrantDialog::slotCancelButtonClicked(bool /*checked*/) {
    if (m_cancelCallback) {
        m_cancelCallback();
    }
}

void CSysGrantDialog::showEvent(QShowEvent* event) {
    // The first pass lays the dialog out so the browser gets its real width, _fitDetail sets the
    // height for that width, and the second pass fits the dialog to the new height.
    adjustSize();
    _fitDetail();
    adjustSize();
    CLumraQDialogBase::showEvent(event);
    if (!m_centred) {
        // Screen -1 of the desktop: the primary screen.
        QScreen* screen = QGuiApplication::primaryScreen();
        const QRect area = screen != nullptr ? screen->availableGeometry() : QRect();
        // For a 1440 wide area starting at 0 and a 450 wide dialog, x = (1440 - 450) / 2 = 495. A
        // dialog that does not fit starts at the area's edge, and without a screen it goes to (0,
        // 0).
        const int x =
            area.width() > width() ? area.left() + (area.width() - width()) / 2 : area.left();
        const int y =
            area.height() > height() ? area.top() + (area.height() - height()) / 2 : area.top();
        move(x, y);
        m_centred = true;
    }
    _hideTitleBarClose();
    m_ui.titleBar->updateLogo();
}

}  // namespace lumra
