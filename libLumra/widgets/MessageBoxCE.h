// The frameless message box of the user interface: title bar with logo and product name, an
// icon, a main tip, an explanation and up to two buttons. Run with exec(); its answer says
// which button closed it.
#pragma once

#include <QDialog>
#include <QMap>
#include <QPoint>
#include <QString>
#include <cstdint>

class QLabel;
class QPixmap;
class QPushButton;
class QWidget;

namespace lumra {

// What the caller fills and lends for the construction.
struct SMessageBoxParam {
    int64_t reserved = 0;  // not read
    QString mainTip;       // rich text allowed
    QString implTip;
    int32_t iconKind = 0;  // 0 information, 1 success, 2 warning
    uint32_t buttons = 0;  // 1 OK, 2 Cancel, 4 OK reading "立即重启", 8 Cancel reading "暂不重启"
    const QPixmap* logo = nullptr;  // null: the record is not applied at all
};

class MessageBoxCE : public QDialog {
    Q_OBJECT
public:
    enum Answer { kNone = 0, kOk = 1, kCancel = 2, kClose = 3 };

    MessageBoxCE(const SMessageBoxParam* param, QWidget* parent);
    int result() const { return m_answer; }

public slots:
    void slotCloseClicked();
    void slotOKClicked();
    void slotCancelClicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void buildForm();
    void apply(const SMessageBoxParam& param);

    QWidget* m_widgetMain = nullptr;
    QWidget* m_titleBar = nullptr;
    QLabel* m_titleLogo = nullptr;
    QLabel* m_titleDesc = nullptr;
    QPushButton* m_closeButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QPushButton* m_okButton = nullptr;
    QWidget* m_tipWidget = nullptr;
    QLabel* m_icon = nullptr;
    QWidget* m_textColumn = nullptr;
    QLabel* m_mainTip = nullptr;
    QLabel* m_implTip = nullptr;
    QLabel* m_buttonLabel = nullptr;
    int m_answer = 0;
    bool m_dragging = false;
    QPoint m_pressPosition;
    QPoint m_windowPosition;
    QMap<int32_t, QString> m_icons;
};

}  // namespace lumra
