// The main window's title bar with logo, title and four buttons whose parts a bit mask shows,
// and the main menu: a frameless popup with one button per configured menu item that starts
// the item's program once its signature is the maker's.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>

#include "widgets/LumraWidgets.h"

class QLabel;
class QPushButton;
class QSignalMapper;
class QVBoxLayout;

namespace lumra {

class CMainUITitleBar : public CAbstractTitleBar {
    Q_OBJECT
public:
    // Visibility mask bits: a set bit shows the part.
    enum : int32_t {
        kClose = 1,
        kMinimize = 2,
        kMainMenu = 4,
        kGoBack = 8,
        kLogo = 16,
        kTitle = 32,
    };

    explicit CMainUITitleBar(QWidget* parent);
    void setVisibleMask(int mask);
    int visibleMask() const { return m_mask; }
    // The title, and the target window's title when there is a target.
    void setTitle(const char* utf8Title);
    // Puts the core's current logo into "logo".
    void applyLogo();

signals:
    void sigOnGoBackClicked();
    void sigOnMinimizeClicked();
    void sigOnMenuClicked();
    void sigOnCloseClicked();
    void sigUpdate();

private slots:
    void _slotUpdate();

private:
    int32_t m_mask = 7;
    QLabel* m_logo = nullptr;
    QLabel* m_title = nullptr;
    QPushButton* m_goBack = nullptr;
    QPushButton* m_mainMenu = nullptr;
    QPushButton* m_minimize = nullptr;
    QPushButton* m_close = nullptr;
};

class CAgentMainUIMenu : public QWidget {
    Q_OBJECT
public:
    explicit CAgentMainUIMenu(QWidget* parent);

public slots:
    // Runs the first menu item whose "Text" equals `paramKey` (ASCII case folded).
    void MenuBtnClicked(const QString& paramKey);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QSignalMapper* m_mapper = nullptr;
    QWidget* m_container = nullptr;
};

// Starts `program` with `arguments` once the core's signature service says it is the maker's;
// logs the refusal or the start failure with `failureText` and the code. Whether it started.
bool startSignedProgram(const std::string& program, const std::string& arguments,
                        const char* failureText);

}  // namespace lumra
