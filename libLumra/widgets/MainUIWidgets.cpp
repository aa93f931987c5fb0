/*
 * Builds the main window's title bar and popup menu, and starts a program after its signature has
 * been checked. The title bar takes no action on a click: its buttons raise signals that the owner
 * connects, and its visibility mask is applied through its own sigUpdate signal. The menu makes
 * its buttons from the UI manager's list when it is constructed. A click sends the item's text
 * through a signal mapper to MenuBtnClicked, which searches the list again and passes the entry
 * and its parameters to startSignedProgram.
 */
#include "widgets/MainUIWidgets.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QSignalMapper>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "AldrixClientLog.h"
#include "ISignVerify.h"
#include "core/CLumraCore.h"
#include "manager/CLumraUIManager.h"
#include "packages/os/IProcessThreadUtils.h"
#include "widgets/AnimatedWidgets.h"

namespace lumra {

namespace {

QPushButton* titleButton(QWidget* parent, const char* name, const char* image,
                         const char* hoverImage) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setFixedSize(23, 23);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(QStringLiteral("QPushButton{border-image: url(%1);}"
                                         "QPushButton:hover{border-image: url(%2);}")
                              .arg(QLatin1String(image), QLatin1String(hoverImage)));
    return button;
}

// ASCII case folding only, as the menu compares its texts.
bool equalsAsciiCaseFolded(const std::string& a, const std::string& b) {
    // Equal lengths are a precondition of the loop, which indexes both strings with one counter.
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        const unsigned char x = static_cast<unsigned char>(a[i]);
        const unsigned char y = static_cast<unsigned char>(b[i]);
        // 'Q' (81) becomes 113, the same as 'q'. Bytes above 127, as in UTF-8 Chinese text, fall
        // outside the range and must match exactly.
        const unsigned char lx = (x >= 'A' && x <= 'Z') ? static_cast<unsigned char>(x + 32) : x;
        const unsigned char ly = (y >= 'A' && y <= 'Z') ? static_cast<unsigned char>(y + 32) : y;
        if (lx != ly) {
            return false;
        }
    }
    return true;
}

// A missing key reads as an empty string, so callers cannot tell it from an empty value. The
// lookup never inserts into the map.
std::string valueOf(const UIAttributes& attributes, const char* key) {
    auto it = attributes.find(key);
    return it != attributes.end() ? it->second : std::string();
}

}  // namespace

bool startSignedProgram(const std::string& program, const std::string& arguments,
                        const char* failureText) {
    CLumraCore* core = CLumraCore::instance();
    bool mine = false;
    // Starts as a failure, with `mine` false, so that a missing verifier ends in the refusal below
    // instead of a start.
    Aldrix::ErrorCode rc = Aldrix::ERR_NO_INTERFACE;
    if (Aldrix::ISignVerify* verifier = core->getSignVerify()) {
        rc = program.empty() ? Aldrix::ERR_INVALID_ARG
                             : verifier->smartIsMyCompanyFileA(program.c_str(), mine);
        verifier->release();
    }
    // Both tests are needed: the check itself can succeed and still report that the file is not
    // the maker's.
    if (rc != Aldrix::ALDRIX_OK || !mine) {
        ZQ_LOG_ERROR << "校验程序签名失败，错误码[0x" << std::hex << rc << "]，无法启动进程["
                     << program << "]";
        return false;
    }
    Aldrix::os::IProcessThreadUtils* utils = core->getProcessThreadUtils();
    rc = utils != nullptr
             ? utils->launchProcess(program.c_str(), arguments.c_str(), nullptr, nullptr, false, 0)
             : Aldrix::ERR_NO_INTERFACE;
    if (rc != Aldrix::ALDRIX_OK) {
        // The code is appended directly in hexadecimal, so `failureText` should end with "0x", as
        // the menu's text does.
        ZQ_LOG_ERROR << failureText << std::hex << rc;
        return false;
    }
    return true;
}

CMainUITitleBar::CMainUITitleBar(QWidget* parent) : CAbstractTitleBar(parent) {
    setWindowFlags(Qt::FramelessWindowHint);
    setObjectName(QStringLiteral("mainUITitleBar"));
    resize(508, 33);
    setMaximumSize(16777215, 16777215);
    setStyleSheet(QStringLiteral("font: 400 12px 'Microsoft Yahei'"));
    auto* row = new QHBoxLayout(this);
    row->setObjectName(QStringLiteral("horizontalLayout"));
    row->setSpacing(13);
    row->setContentsMargins(15, 10, 11, 0);
    m_logo = new QLabel(this);
    m_logo->setObjectName(QStringLiteral("logo"));
    m_logo->setFixedSize(20, 20);
    m_logo->setPixmap(QPixmap(QStringLiteral(":/mainUITitleBar/logo")));
    // Applies to later pixmaps too, so a logo of another size set by applyLogo still fills the 20
    // by 20 label.
    m_logo->setScaledContents(true);
    row->addWidget(m_logo);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setStyleSheet(QStringLiteral("QLabel {\n\tfont: 400 12px 'Microsoft Yahei';\n}"));
    row->addWidget(m_title);
    // The expanding spacer takes the spare width and so keeps the buttons at the right edge. The
    // layout skips hidden buttons, so those left move together without a gap.
    row->addSpacerItem(new QSpacerItem(324, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_goBack = titleButton(this, "goBackButton", ":/virusScanPanel/goBackButton.png",
                           ":/virusScanPanel/goBackButton_hover.png");
    m_goBack->setToolTip(QStringLiteral("返回"));
    m_mainMenu = titleButton(this, "mainMenuButton", ":/mainWindow/mainMenuButton.png",
                             ":/mainWindow/mainMenuButton_hover.png");
    m_minimize = titleButton(this, "minimizeButton", ":/mainWindow/minimizeButton.png",
                             ":/mainWindow/minimizeButton_hover.png");
    m_close = titleButton(this, "closeButton", ":/mainWindow/closeButton.png",
                          ":/mainWindow/closeButton_hover.png");
    for (QPushButton* b : {m_goBack, m_mainMenu, m_minimize, m_close}) {
        row->addWidget(b);
    }
    connect(m_close, &QPushButton::clicked, this, &CMainUITitleBar::sigOnCloseClicked);
    connect(m_goBack, &QPushButton::clicked, this, &CMainUITitleBar::sigOnGoBackClicked);
    connect(m_minimize, &QPushButton::clicked, this, &CMainUITitleBar::sigOnMinimizeClicked);
    connect(m_mainMenu, &QPushButton::clicked, this, [this] {
        emit sigOnMenuClicked();
        QPointer<QPushButton> button = m_mainMenu;
        // Runs 80 ms after the signal and makes the style sheet apply afresh to the button's
        // present state. The guarded pointer turns null if the button is destroyed before the
        // timer fires.
        QTimer::singleShot(80, this, [button] {
            if (button) {
                button->style()->unpolish(button);
                button->style()->polish(button);
            }
        });
    });
    connect(this, &CMainUITitleBar::sigUpdate, this, &CMainUITitleBar::_slotUpdate);
}

// Replaces the whole mask, so parts whose bits are missing get hidden. For example, 39 = 32 + 4 +
// 2 + 1 shows title, menu, minimize and close, and hides the logo and the back button.
void CMainUITitleBar::setVisibleMask(int mask) {
    m_mask = mask;
    emit sigUpdate();
}

void CMainUITitleBar::_slotUpdate() {
    m_logo->setVisible((m_mask & kLogo) != 0);
    m_title->setVisible((m_mask & kTitle) != 0);
    m_goBack->setVisible((m_mask & kGoBack) != 0);
    m_minimize->setVisible((m_mask & kMinimize) != 0);
    m_mainMenu->setVisible((m_mask & kMainMenu) != 0);
    m_close->setVisible((m_mask & kClose) != 0);
}

void CMainUITitleBar::setTitle(const char* utf8Title) {
    // Null keeps the present titles, while an empty string clears them.
    if (utf8Title == nullptr) {
        return;
    }
    m_title->setText(QString::fromUtf8(utf8Title));
    if (QWidget* target = targetWindow()) {
        target->setWindowTitle(QString::fromUtf8(utf8Title));
    }
}

void CMainUITitleBar::applyLogo() {
    CLumraCore::instance()->setLogoPixmap(m_logo);
}

CAgentMainUIMenu::CAgentMainUIMenu(QWidget* parent) : QWidget(parent) {
    setWindowFlags(windowFlags() | Qt::Popup | Qt::FramelessWindowHint |
                   Qt::NoDropShadowWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setObjectName(QStringLiteral("CAgentMainUIMenu"));
    setWindowTitle(QStringLiteral("CAgentMainUIMenu"));
    resize(153, 172);
    setMinimumSize(0, 0);
    auto* outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("verticalLayout_2"));
    outer->setSpacing(0);
    // The 20 transparent pixels on each side leave room for the container's drop shadow.
    // showEvent's offset depends on this margin, so change the two together.
    outer->setContentsMargins(20, 20, 20, 20);
    m_container = new QWidget(this);
    m_container->setObjectName(QStringLiteral("buttonContainer"));
    m_container->setMinimumWidth(98);
    m_container->setStyleSheet(QStringLiteral("#buttonContainer {\nbackground-color:white;\n}"));
    outer->addWidget(m_container);
    adjustSize();
    setAttribute(Qt::WA_TransparentForMouseEvents);
    addDropShadow(m_container);

    m_mapper = new QSignalMapper(this);
    auto* items = new QVBoxLayout(m_container);
    items->setObjectName(QStringLiteral("menuItemLayoutV"));
    items->setContentsMargins(0, 0, 0, 0);
    items->setSpacing(0);
    items->addSpacing(7);
    for (const UIAttributes& item : CLumraUIManager::instance()->menuList()) {
        const QString text = QString::fromStdString(valueOf(item, "Text"));
        const QString icon = QString::fromStdString(valueOf(item, "Icon"));
        auto* button = new QPushButtonPanel(false, m_container);
        button->setFixedSize(98, 24);
        button->setFlat(true);
        button->setWhatsThis(QStringLiteral("MenuItemBtn"));
        button->setImages(icon, icon, icon, 0, 0);
        button->setText(text);
        // The item's text is the key, not its position. Two items whose texts differ only in ASCII
        // case therefore both run the first of them.
        m_mapper->setMapping(button, text);
        // The cast picks the overload of map() without arguments, which finds the mapping by the
        // signal's sender.
        connect(button, &QPushButton::clicked, m_mapper,
                static_cast<void (QSignalMapper::*)()>(&QSignalMapper::map));
        items->addWidget(button);
    }
    items->addSpacing(7);
    connect(m_mapper, &QSignalMapper::mappedString, this, &CAgentMainUIMenu::MenuBtnClicked);
    setFocus();
    // The menu filters its own events, which is how eventFilter gets to see its activation
    // changes.
    installEventFilter(this);
    activateWindow();
}

// Searches the current list, not the one the buttons were made from, so a text that has since gone
// starts nothing. The search ends at the first match even if the start fails; startSignedProgram
// has logged that by then.
void CAgentMainUIMenu::MenuBtnClicked(const QString& paramKey) {
    const std::string key = paramKey.toUtf8().toStdString();
    for (const UIAttributes& item : CLumraUIManager::instance()->menuList()) {
        if (!equalsAsciiCaseFolded(valueOf(item, "Text"), key)) {
            continue;
        }
        startSignedProgram(valueOf(item, "Entry"), valueOf(item, "Param"),
                           "zqAgent.exe进程启动失败，错误码：0x");
        return;
    }
}

void CAgentMainUIMenu::showEvent(QShowEvent* event) {
    // With the cursor at (500, 300) the window goes to (482, 282). The 20-pixel margin then puts
    // the container's corner at (502, 302), just below and right of the cursor.
    move(QCursor::pos() - QPoint(18, 18));
    QWidget::showEvent(event);
}

void CAgentMainUIMenu::mousePressEvent(QMouseEvent* event) {
    const QPoint at(static_cast<int>(std::lround(event->localPos().x())),
                    static_cast<int>(std::lround(event->localPos().y())));
    // Both sides are in the menu's coordinates. A popup also receives presses outside its window,
    // so these close it, as does a press on the transparent margin.
    if (!m_container->geometry().contains(at)) {
        close();
    }
    QWidget::mousePressEvent(event);
}

bool CAgentMainUIMenu::eventFilter(QObject* watched, QEvent* event) {
    // The event comes on gaining activation as well as on losing it; the second test keeps the
    // menu open while it is the active window.
    if (event->type() == QEvent::ActivationChange && QApplication::activeWindow() != this) {
        close();
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace lumra
