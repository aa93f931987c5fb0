// Small animated widgets of the user interface: a label with a still or animated picture in
// front of its text, a push button drawn as a navigation tile or as a plain button with a
// picture (with a selection bar that grows when it becomes checked), and a widget that plays
// a grid of frames from one image. User-interface thread only.
#pragma once

#include <QImage>
#include <QLabel>
#include <QMargins>
#include <QPixmap>
#include <QPushButton>
#include <QRect>
#include <QString>
#include <QTimer>
#include <memory>

class QStateMachine;

namespace lumra {

class MyLabelWithPixmap : public QLabel {
public:
    explicit MyLabelWithPixmap(QWidget* parent);

    // Plays the frame strip at `path` (frames of frameWidth x frameHeight, side by side).
    void setAnimation(const QString& path, int frameWidth, int frameHeight, int intervalMs);
    void setStillImage(const QString& path);
    // Back to the text alone, with the margins of construction.
    void clearImage();

    int mode() const { return m_mode; }
    int currentFrame() const { return m_currentFrame; }
    int frameCount() const { return m_frameCount; }
    bool animating() const { return m_timer.isActive(); }
    // Moves the animation on by one frame, as its timer does.
    void advanceFrame();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect m_pictureRect{QPoint(2, 5), QPoint(15, 18)};
    QPixmap m_picture;
    QTimer m_timer;
    QMargins m_savedMargins;
    int m_mode = 2;  // 0 animation, 1 still picture, 2 no picture
    int m_frameWidth = 0;
    int m_frameHeight = 0;
    int m_currentFrame = 0;
    int m_frameCount = 0;
};

class QPushButtonPanel : public QPushButton {
    Q_OBJECT
public:
    QPushButtonPanel(bool panelStyle, QWidget* parent);

    void setImages(const QString& image, const QString& hoverImage, const QString& checkedImage,
                   int xOffset, int yOffset);
    // Builds the selection bar and its state machine; once, after setImages.
    void initIndicator();

    // The selection bar (null before initIndicator).
    QWidget* indicator() const { return m_bar; }
    QStateMachine* stateMachine() const { return m_machine; }
    bool hovered() const { return m_hovered; }

signals:
    void stateChecked();
    void stateUnChecked();

public slots:
    void setChecked(bool checked);

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QStateMachine* m_machine = nullptr;
    QWidget* m_bar = nullptr;
    QString m_image;
    QString m_hoverImage;
    QString m_checkedImage;
    bool m_panelStyle;
    bool m_hovered = false;
    int m_xOffset = 0;
    int m_yOffset = 0;
};

// Plays the frames of one image laid out in `columns` x `rows` cells of frameWidth x
// frameHeight, one every `intervalMs` while shown, scaled to the widget. Without `endless` it
// reports the end (sigStopAniTimer) after the last frame, which stops it.
class CFrameAniWidget : public QWidget {
    Q_OBJECT
public:
    CFrameAniWidget(const QString& imagePath, int frameWidth, int frameHeight, int columns,
                    int rows, int intervalMs, bool endless, QWidget* parent);
    ~CFrameAniWidget() override;

    int currentColumn() const { return m_column; }
    int currentRow() const { return m_row; }
    bool running() const { return m_timer.isActive(); }

signals:
    void sigStopAniTimer();

private slots:
    void slotStopAniTimer();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer m_timer;
    std::unique_ptr<QImage> m_image;
    int m_interval;
    int m_frameWidth;
    int m_frameHeight;
    int m_columns;
    int m_rows;
    int m_column = 0;
    int m_row = 0;
    int m_endless;
};

}  // namespace lumra
