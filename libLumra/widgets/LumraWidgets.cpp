/*
 * Provides the bases for frameless, translucent windows, a title bar that drags its parent, and
 * helpers for shadows, centring and tool tips. A window may also hold a trigger, through which
 * finishSynk hands an answer to whoever waits on it; destruction delivers the held answer if none
 * was given before. For long texts, setElidedText shortens the label and leaves the full text to
 * setWrappedToolTip, which uses breakPosition to choose its line breaks.
 */
#include "widgets/LumraWidgets.h"

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QStyle>
#include <QToolTip>
#include <algorithm>
#include <vector>

#include "host/CActionTrigger.h"

namespace lumra {

void applyToolTipFont() {
    // This font applies to the tool tips of the whole application, not just of one window.
    QToolTip::setFont(QFont(QStringLiteral("Microsoft Yahei"), 10, 400, false));
}

CLumraQDialogBase::CLumraQDialogBase(QWidget* parent) : QDialog(parent, Qt::WindowFlags()) {
    // Frameless, and a plain widget by type: shown without a parent it still becomes a
    // top-level window, but not a dialog the window system decorates.
    Qt::WindowFlags flags = windowFlags() | Qt::FramelessWindowHint;
    flags &= ~Qt::WindowFlags(Qt::Window | Qt::Dialog);
    setWindowFlags(flags);
    setAttribute(Qt::WA_TranslucentBackground);
    applyToolTipFont();
}

void CLumraQDialogBase::addShadow(QWidget* widget) {
    addDropShadow(widget);
}

void CLumraQDialogBase::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
}

CLumraQWidgetBase::CLumraQWidgetBase() : QMainWindow(nullptr, Qt::WindowFlags()) {
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    applyToolTipFont();
}

void CLumraQWidgetBase::showEvent(QShowEvent* /*event*/) {
    // Runs on each show event, so a window that was dragged elsewhere is centred again when it is
    // next shown.
    centerOnScreen(this);
}

CSynkWindowBase::~CSynkWindowBase() {
    // Keeps a waiter from being left without an answer when the window goes away. After an earlier
    // finishSynk the trigger is gone and this does nothing.
    finishSynk(m_heldAnswer);
}

void CSynkWindowBase::setTrigger(CActionTrigger* trigger) {
    // The trigger must already be owned by a shared_ptr, as shared_from_this requires. The window
    // then shares ownership, so the trigger lives at least until finishSynk lets go of it.
    m_trigger = trigger != nullptr ? trigger->shared_from_this() : nullptr;
}

void CSynkWindowBase::finishSynk(int action) {
    // Only the first answer counts, because the trigger is released below.
    if (!m_trigger) {
        return;
    }
    {
        // The lock ends with this block, before the notification, so a woken thread needn't wait
        // for it.
        std::lock_guard<std::mutex> hold(m_trigger->mutex);
        m_trigger->result = action;
    }
    m_trigger->cv.notify_all();
    m_trigger.reset();
}

CAbstractTitleBar::CAbstractTitleBar(QWidget* parent) : QWidget(parent), m_target(parent) {
    if (parent != nullptr) {
        parent->setAttribute(Qt::WA_MouseTracking);
    }
    setAttribute(Qt::WA_MouseTracking);
}

void CAbstractTitleBar::mousePressEvent(QMouseEvent* event) {
    if (m_target != nullptr && event->button() == Qt::LeftButton) {
        m_dragging = true;
        m_pressPosition = event->globalPos();
        m_windowPosition = m_target->frameGeometry().topLeft();
    }
    QWidget::mousePressEvent(event);
}

void CAbstractTitleBar::mouseMoveEvent(QMouseEvent* event) {
    if (m_target != nullptr && (event->buttons() & Qt::LeftButton) && m_dragging) {
        // Computed from the positions at the press, so rounding or skipped events can't add up. A
        // window at (100, 100), pressed at (150, 110) and dragged to (170, 115), moves to (120,
        // 105).
        m_target->move(m_windowPosition + event->globalPos() - m_pressPosition);
    }
    QWidget::mouseMoveEvent(event);
}

void CAbstractTitleBar::mouseReleaseEvent(QMouseEvent* event) {
    if (m_target != nullptr && event->button() == Qt::LeftButton) {
        m_dragging = false;
    }
    QWidget::mouseReleaseEvent(event);
}

void addDropShadow(QWidget* widget) {
    if (widget == nullptr) {
        return;
    }
    auto* shadow = new QGraphicsDropShadowEffect(widget);
    shadow->setOffset(0, 4);
    QColor color(QStringLiteral("#000000"));
    color.setAlpha(50);
    shadow->setColor(color);
    shadow->setBlurRadius(20);
    // The widget takes ownership and deletes any effect it had, so repeated calls leave a single
    // shadow.
    widget->setGraphicsEffect(shadow);
}

void centerOnScreen(QWidget* widget) {
    if (widget == nullptr || widget->screen() == nullptr) {
        return;
    }
    const QRect screen = widget->screen()->geometry();
    // The screen's own origin is added for desktops with several screens: on one 1280 wide that
    // begins at x 1920, a 400 wide widget goes to x 2360.
    widget->move(screen.x() + (screen.width() - widget->width()) / 2,
                 screen.y() + (screen.height() - widget->height()) / 2);
}

namespace {

// Where `escaped` may take a line break at or after `position`: never inside a character
// reference ("&amp;") nor inside a break put in before.
int breakPosition(const QString& escaped, int position, const std::vector<int>& breaks) {
    for (int start : breaks) {
        // A break put in at 10 fills 10 to 13, so positions 11 to 13 move to 14.
        if (position > start && position < start + 4) {
            return start + 4;
        }
    }
    // In "a&amp;b", position 3 lies between the ampersand at 1 and the semicolon at 5, so the
    // break moves to 6.
    const int amp = escaped.lastIndexOf(QLatin1Char('&'), position - 1);
    if (amp >= 0) {
        const int semicolon = escaped.indexOf(QLatin1Char(';'), amp);
        if (semicolon >= position) {
            return semicolon + 1;
        }
    }
    return position;
}

}  // namespace

void setWrappedToolTip(QWidget* widget, const QString& text) {
    if (widget == nullptr) {
        return;
    }
    const int width = widget->fontMetrics().horizontalAdvance(text);
    QString escaped = text.toHtmlEscaped();
    if (width > 400) {
        const float ratio = 400.0f / static_cast<float>(width);
        // Characters per line, estimated from the average width: 60 characters measuring 800
        // pixels give 30. At least 1, or the loop below would never advance.
        const int step = std::max(1, static_cast<int>(static_cast<float>(text.size()) * ratio));
        std::vector<int> breaks;
        // End of the latest break. No later break goes in before it, so the positions stored in
        // breaks stay valid as the text grows.
        int last = 0;
        for (int position = step; position < text.size(); position += step) {
            // Positions count in the escaped text as it grows, as they always have; one that
            // would split a unit moves behind it.
            const int at = breakPosition(escaped, std::max(position, last), breaks);
            if (at > escaped.size()) {
                break;
            }
            escaped.insert(at, QStringLiteral("<br>"));
            breaks.push_back(at);
            last = at + 4;
        }
    }
    // With nowrap, lines end only at the breaks put in above.
    widget->setToolTip(
        QStringLiteral("<style>p { margin: 0 0 0 0 }</style><p style='white-space:nowrap'>") +
        escaped + QStringLiteral("</p>"));
}

void setElidedText(QLabel* label, const QString& text, int maxWidth) {
    if (label == nullptr || maxWidth <= 0) {
        return;
    }
    // Polished first, so a font from a style sheet is the one that measures.
    label->style()->polish(label);
    // The middle is cut out, so both the start and the end of a path stay readable.
    label->setText(label->fontMetrics().elidedText(text, Qt::ElideMiddle, maxWidth));
    setWrappedToolTip(label, text);
}

}  // namespace lumra
