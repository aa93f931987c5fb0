/*
 * Paints pictures and frame animations for three widgets, driven by timers and paint events. The
 * label's timer advances a frame index and asks for a repaint, which cuts that frame out of the
 * strip. The grid widget works the other way round: its timer just requests repaints, and painting
 * moves it on to the next cell. The button paints from its hover flag and checked state, while its
 * selection bar is a child widget moved by a state machine that listens to stateChecked and
 * stateUnChecked.
 */
#include "widgets/AnimatedWidgets.h"

#include <QAbstractTransition>
#include <QEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QSignalTransition>
#include <QState>
#include <QStateMachine>
#include <QStyle>
#include <QStyleOption>

namespace lumra {

MyLabelWithPixmap::MyLabelWithPixmap(QWidget* parent) : QLabel(parent) {
    // Saved before setAnimation or setStillImage can change the margins, so that clearImage can
    // restore them.
    m_savedMargins = contentsMargins();
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { advanceFrame(); });
}

void MyLabelWithPixmap::advanceFrame() {
    // Wraps to 0 after the last frame: with 4 frames, 2 goes to 3 and 3 goes to 0. With no frames
    // the test fails for index 0, which stays 0.
    m_currentFrame = m_currentFrame < m_frameCount - 1 ? m_currentFrame + 1 : 0;
    update();
}

void MyLabelWithPixmap::setAnimation(const QString& path, int frameWidth, int frameHeight,
                                     int intervalMs) {
    m_timer.stop();
    // Keeps the text clear of the picture, which covers x 2 to 15.
    setContentsMargins(23, 0, 0, 0);
    m_mode = 0;
    // The frame count is rounded up from the loaded width: a 100 pixel strip with 30 pixel frames
    // gives (100 + 29) / 30 = 4, the last frame having 10 pixels of picture. A width of zero or
    // less gives 0 instead of dividing by it.
    m_picture.load(path);
    m_frameWidth = frameWidth;
    m_frameHeight = frameHeight;
    // A strip that is not a whole number of frames ends in a partly empty frame.
    m_frameCount = frameWidth > 0 ? (m_picture.width() + frameWidth - 1) / frameWidth : 0;
    m_timer.start(intervalMs);
}

void MyLabelWithPixmap::setStillImage(const QString& path) {
    m_timer.stop();
    m_picture.load(path);
    m_mode = 1;
    setContentsMargins(23, 0, 0, 0);
}

void MyLabelWithPixmap::clearImage() {
    m_timer.stop();
    // The loaded picture is kept, but this mode makes paintEvent stop after the text.
    m_mode = 2;
    setContentsMargins(m_savedMargins);
}

void MyLabelWithPixmap::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    if (m_mode == 2) {
        return;
    }
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // A still picture is scaled whole into the 14 x 14 rectangle. An animation takes one frame as
    // its source: frame 2 of 30 pixel frames starts at x 60.
    if (m_mode == 1) {
        painter.drawPixmap(m_pictureRect, m_picture);
    } else {
        painter.drawPixmap(m_pictureRect, m_picture,
                           QRect(m_currentFrame * m_frameWidth, 0, m_frameWidth, m_frameHeight));
    }
}

QPushButtonPanel::QPushButtonPanel(bool panelStyle, QWidget* parent)
    : QPushButton(parent), m_panelStyle(panelStyle) {}

void QPushButtonPanel::setImages(const QString& image, const QString& hoverImage,
                                 const QString& checkedImage, int xOffset, int yOffset) {
    // Only the paths are kept; paintEvent loads the pictures from them.
    m_image = image;
    m_hoverImage = hoverImage;
    m_checkedImage = checkedImage;
    m_xOffset = xOffset;
    m_yOffset = yOffset;
    update();
}

void QPushButtonPanel::initIndicator() {
    // A second call would add another bar and connect clicked again, so each click would be
    // signalled twice.
    if (m_machine != nullptr) {
        return;
    }
    m_bar = new QWidget(this);
    // The fixed width wins over the width of 10 in the rectangles below, so the bar stays 4 pixels
    // wide.
    m_bar->setFixedWidth(4);
    m_bar->setStyleSheet(QStringLiteral("background:red;"));
    // The bar's rectangles are computed once from the present height, so the button should have
    // its final size by now. With a height of 45, u is 4: the bar starts at y 16, 8 high, and
    // grows to the full 45.
    const int h = height();
    const int u = h / 10;

    m_machine = new QStateMachine(this);
    auto* unchecked = new QState(m_machine);
    auto* checked = new QState(m_machine);
    // Zero height makes the bar invisible while unchecked.
    unchecked->assignProperty(m_bar, "geometry", QRect(0, 4 * u, 10, 0));
    checked->assignProperty(m_bar, "geometry", QRect(0, 0, 10, h));

    QSignalTransition* grow =
        unchecked->addTransition(this, &QPushButtonPanel::stateChecked, checked);
    auto* growing = new QPropertyAnimation(m_bar, "geometry", m_machine);
    growing->setDuration(50);
    growing->setEasingCurve(QEasingCurve::Linear);
    growing->setStartValue(QRect(0, 4 * u, 10, 2 * u));
    growing->setEndValue(QRect(0, 0, 10, h));
    grow->addAnimation(growing);

    QSignalTransition* shrink =
        checked->addTransition(this, &QPushButtonPanel::stateUnChecked, unchecked);
    auto* vanishing = new QPropertyAnimation(m_bar, "geometry", m_machine);
    // With no duration the bar disappears at once; only its appearance is animated.
    vanishing->setDuration(0);
    vanishing->setStartValue(QRect());
    vanishing->setEndValue(QRect());
    shrink->addAnimation(vanishing);

    // A button already checked starts with the full bar, without the growing animation. The
    // machine enters this state once the event loop runs, and reacts to the two signals from then
    // on.
    m_machine->setInitialState(isChecked() ? checked : unchecked);
    m_machine->start();

    // The button has already toggled when clicked is emitted, so isChecked() gives the new state
    // here. A change made in code emits no clicked, which is why setChecked emits the signals
    // itself.
    QObject::connect(this, &QPushButton::clicked, this, [this] {
        if (isChecked()) {
            emit stateChecked();
        } else {
            emit stateUnChecked();
        }
    });
}

// Hides the non-virtual QPushButton::setChecked, so a call through a base class pointer changes
// the state without moving the bar. The signal goes out before the state changes, so a directly
// connected slot still reads the old isChecked(). Repeating the same value emits again, but the
// machine has no transition for it and the bar stays as it is.
void QPushButtonPanel::setChecked(bool checked) {
    if (checked) {
        emit stateChecked();
    } else {
        emit stateUnChecked();
    }
    QPushButton::setChecked(checked);
}

void QPushButtonPanel::enterEvent(QEvent* event) {
    m_hovered = true;
    update();
    QPushButton::enterEvent(event);
}

void QPushButtonPanel::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QPushButton::leaveEvent(event);
}

void QPushButtonPanel::paintEvent(QPaintEvent* event) {
    // The plain button lets QPushButton draw first and adds its picture afterwards; a panel tile
    // is drawn entirely below.
    if (!m_panelStyle) {
        QPushButton::paintEvent(event);
    }
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (m_panelStyle) {
        painter.setPen(Qt::NoPen);
        painter.fillRect(rect(),
                         (isChecked() || m_hovered) ? QColor(231, 231, 235) : QColor(0, 0, 0, 0));
        const QPixmap picture(isChecked() ? m_checkedImage : m_image);
        // The text is placed by the height of the unchecked picture, so it doesn't jump when the
        // checked picture has another height. A 24 pixel picture puts the top of the text at y 45.
        const QPixmap plain(m_image);
        painter.drawPixmap((width() - picture.width()) / 2, 10, picture);
        painter.setPen(QColor(isChecked() ? "#3C4044" : "#656572"));
        painter.setFont(font());
        painter.drawText(QRect(QPoint(0, plain.height() + 21), QPoint(width() - 1, height() + 6)),
                         Qt::AlignHCenter, text());
        return;
    }
    const QPixmap picture(m_hovered ? m_hoverImage : m_image);
    painter.drawPixmap(10 + m_xOffset, (height() - picture.height()) / 2 + m_yOffset, picture);
}

CFrameAniWidget::CFrameAniWidget(const QString& imagePath, int frameWidth, int frameHeight,
                                 int columns, int rows, int intervalMs, bool endless,
                                 QWidget* parent)
    : QWidget(parent),
      m_interval(intervalMs),
      m_frameWidth(frameWidth),
      m_frameHeight(frameHeight),
      m_columns(columns > 0 ? columns : 1),
      m_rows(rows > 0 ? rows : 1),
      m_endless(endless ? 1 : 0) {
    // If the image can't be loaded, m_image stays null and paintEvent neither draws nor advances.
    QImage image(imagePath);
    if (!image.isNull()) {
        m_image = std::make_unique<QImage>(std::move(image));
    }
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { update(); });
    // The widget stops its own timer through its public signal, so listeners hear of the same
    // event that ends the animation.
    QObject::connect(this, &CFrameAniWidget::sigStopAniTimer, this,
                     &CFrameAniWidget::slotStopAniTimer);
}

CFrameAniWidget::~CFrameAniWidget() = default;

void CFrameAniWidget::slotStopAniTimer() {
    m_timer.stop();
}

void CFrameAniWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Playback resumes at the current cell; showing doesn't go back to the first one.
    m_timer.start(m_interval);
}

void CFrameAniWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Listeners therefore get this signal on hiding too, not just after the last frame.
    emit sigStopAniTimer();
}

void CFrameAniWidget::paintEvent(QPaintEvent*) {
    if (!m_image) {
        return;
    }
    QPainter painter(this);
    painter.drawImage(
        QRect(0, 0, width(), height()), *m_image,
        QRect(m_column * m_frameWidth, m_row * m_frameHeight, m_frameWidth, m_frameHeight));
    // Any repaint advances by one cell, along the row first. With 3 columns and 2 rows the sixth
    // paint returns both indexes to 0, and without endless it then emits the stop signal from
    // inside the paint event.
    if (++m_column < m_columns) {
        return;
    }
    m_column = 0;
    if (++m_row < m_rows) {
        return;
    }
    m_row = 0;
    if (m_endless == 0) {
        emit sigStopAniTimer();
    }
}

}  // namespace lumra
