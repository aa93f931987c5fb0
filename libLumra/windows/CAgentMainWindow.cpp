/*
 * Builds the main window from the UI manager's items: page plugins and command buttons on the
 * left, further command buttons at the bottom. Clicks travel through two signal mappers,
 * m_pageMapper to leftBtnClicked, which shows one page and hides the others, and m_commandMapper
 * to BottomBtnClicked, which starts zqAgent with the button's parameter. m_pages ties each left
 * button to its page and is shared by building, switching and closing. The form and the mappers
 * must exist before the panels are built, and the event listener before the first page is shown,
 * because pages receive it when asked for their widget. Scan paths arriving over rpc or on the
 * command line are logged and refused.
 */
#include "windows/CAgentMainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QResource>
#include <QScreen>
#include <QSignalMapper>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <cmath>
#include <cstring>

#include "AldrixClientLog.h"
#include "core/CLumraCore.h"
#include "manager/CLumraUIManager.h"
#include "packages/os/ILoader.h"
#include "widgets/AnimatedWidgets.h"
#include "widgets/MainUIWidgets.h"
#include "widgets/MessageBoxCE.h"
#include "widgets/WindowNative.h"

namespace lumra {

using Aldrix::ErrorCode;

namespace {

// Set by the first polish request any main window of the process receives.
bool s_polishedOnce = false;

// A missing key and an empty value both give an empty string, so hasValue treats an attribute that
// is present but empty as absent.
std::string windowValueOf(const UIAttributes& attributes, const char* key) {
    auto it = attributes.find(key);
    return it != attributes.end() ? it->second : std::string();
}

bool hasValue(const UIAttributes& attributes, const char* key) {
    return !windowValueOf(attributes, key).empty();
}

bool equalsCaseFree(const std::string& a, const char* b) {
    return QString::fromStdString(a).compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

void putText(LumraUI::ILumraUIPlugin* page, const char* key, const std::string& text) {
    // The size counts the terminating zero: "abc" is passed with size 4.
    page->putBundleValue(key, Aldrix::VT_STRING, text.c_str(), text.size() + 1, true);
}

// The server "lumra" outlives any window: its callbacks may run until the process ends,
// and the window only logs what arrives.
class LumraServerCallback : public Aldrix::rpc::ISafeRpcServerCallback {
public:
    void OnAccept(Aldrix::rpc::ISafeRpcSessionHandler*) override {
        ZQ_LOG_TRACE << "L有client连接";
    }
    void OnReceiveData(Aldrix::rpc::ISafeRpcSessionHandler*, unsigned, const void* data,
                       unsigned long length) override {
        const char* text = static_cast<const char*>(data);
        // The data need not end in a zero: reading stops at the first zero or at `length`,
        // whichever comes first. Null data gives an empty path.
        const std::string path =
            text != nullptr ? std::string(text, strnlen(text, length)) : std::string();
        ZQ_LOG_TRACE << "rpc server[lumra]收到内容：" << path;
        // No received path is acted on; the message ends here.
        ZQ_LOG_ERROR << "通过鼠标右键传递的扫描路径[" << path << "]不合法，将拒绝处理";
    }
    void OnCloseSession(Aldrix::rpc::ISafeRpcSessionHandler*, ErrorCode) override {}
};

LumraServerCallback* serverCallback() {
    // Created on first use and never deleted, so the server can still call it after the window is
    // gone and while the process shuts down.
    static auto* s_callback = new LumraServerCallback();
    return s_callback;
}

}  // namespace

// Pages use this to ask for the window to close. An empty key is an invalid argument, and any
// other key or type is reported as not implemented.
ErrorCode EventListener::putBundleValue(const char* key, Aldrix::VALUETYPE type, const void*,
                                        size_t, bool) {
    if (key == nullptr || *key == '\0') {
        return Aldrix::ERR_INVALID_ARG;
    }
    // The key is compared without regard to case, and the type must match as well. The value is
    // never read, so sending 0 closes the window just as 1 does.
    if (QString::fromUtf8(key).compare(QLatin1String("hideAvScanFinish"), Qt::CaseInsensitive) !=
            0 ||
        type != Aldrix::VT_INT32) {
        return Aldrix::ERR_NOT_IMPL;
    }
    // A copy goes into the call below instead of `this`, since the listener may be released before
    // a queued call runs.
    QPointer<QWidget> window = m_window;
    if (window) {
        // Pages may tell from any thread; the window closes on its own.
        QMetaObject::invokeMethod(
            window,
            [window] {
                // Checked again because the window may have been deleted between queuing and
                // running. On the window's own thread the call is direct, so close() has run
                // before the page gets its answer.
                if (window) {
                    window->close();
                }
            },
            QThread::currentThread() == window->thread() ? Qt::DirectConnection
                                                         : Qt::QueuedConnection);
    }
    return Aldrix::ALDRIX_OK;
}

// For an unknown name `*out` is left untouched, so callers must look at the returned code and not
// at the pointer.
ErrorCode EventListener::queryInterface(const char* name, void** out) {
    if (name == nullptr || out == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    if (std::strcmp(name, "IEventListener") == 0 ||
        std::strcmp(name, "lumra.IEventListener") == 0) {
        *out = static_cast<LumraUI::IEventListener*>(this);
    } else if (std::strcmp(name, "IAldrixUnknown") == 0 ||
               std::strcmp(name, "aldrix.IAldrixUnknown") == 0) {
        *out = static_cast<Aldrix::IAldrixUnknown*>(static_cast<LumraUI::IEventListener*>(this));
    } else {
        return Aldrix::ERR_NO_INTERFACE;
    }
    // The returned pointer carries its own reference, which the receiver has to release.
    addRef();
    return Aldrix::ALDRIX_OK;
}

// `windowKey` is compared with the Desc of each page and picks the one shown first; without a
// match the first loaded page is shown.
CAgentMainWindow::CAgentMainWindow(const std::string& windowKey, QWidget* parent)
    : CLumraQDialogBase(parent), m_windowKey(windowKey) {
    CLumraCore* core = CLumraCore::instance();
    CLumraUIManager* manager = CLumraUIManager::instance();
    const std::string& line = manager->commandLine();

    setAttribute(Qt::WA_TranslucentBackground);
    // Creates every widget used below, with sizes that the constructor then replaces.
    buildForm();
    if (line.find("-hide") != std::string::npos) {
        setWindowFlags(windowFlags() | Qt::Tool | Qt::FramelessWindowHint);
    }
    // Overrides the 850 x 600 window and 840 x 590 container of buildForm. The frame moves from
    // (20, 20) to the origin, so its 800 x 550 fill the window exactly.
    setFixedSize(800, 550);
    m_mainWnd->setFixedSize(800, 550);
    m_mainFrame->move(0, 0);

    SMacTitleButtons buttons{{{true, true, 12, 12, 11, 11},
                              {true, true, 30, 12, 29, 11},
                              {true, false, 48, 12, 47, 11}}};
    setupMacTitleBar(this, &buttons);

    const QString product = QString::fromUtf8(core->getProductName());
    setWindowTitle(product + QStringLiteral(" - 主程序"));
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setOffset(0, 0);
    shadow->setColor(QColor(0, 0, 0, 100));
    shadow->setBlurRadius(10);
    setGraphicsEffect(shadow);

    QFile qss(QStringLiteral(":/qss/agentMainWnd.qss"));
    if (qss.open(QIODevice::ReadOnly)) {
        QByteArray text = qss.readAll();
        // The style text is cut at its first zero byte, so nothing after it reaches the style
        // parser.
        const int nul = text.indexOf('\0');
        if (nul >= 0) {
            text.truncate(nul);
        }
        setStyleSheet(QString::fromUtf8(text));
    }

    setWindowIcon(QIcon(QString::fromUtf8(core->getLogoPath())));
    core->setLogoPixmap(m_topLogo);
    m_topDesc->setText(product + QStringLiteral(" - ") +
                       QString::fromUtf8(core->getEnterpriseName()));
    // Both mappers must exist before the panels are built, because every button registers itself
    // with one of them.
    m_pageMapper = new QSignalMapper(this);
    m_commandMapper = new QSignalMapper(this);
    QRect desc = m_topDesc->geometry();
    // Moving an edge of a QRect keeps the opposite one: the left goes from 41 to 81 and the width
    // from 500 to 460, the top from 12 to 9 and the height from 16 to 19. The text then starts
    // right of the window buttons.
    desc.setLeft(desc.left() + 40);
    desc.setTop(desc.top() - 3);
    m_topDesc->setGeometry(desc);
    // Hidden but not removed: slotMessageBox still takes its pixmap for the message box.
    m_topLogo->hide();

    m_menuButton = new QPushButton(m_topTitleBar);
    // Puts the button at x 759. With its width of 25 it ends at 784, 14 pixels before the end of
    // the 798 wide title bar.
    m_menuButton->setGeometry(798 - 39, 6, 25, 25);
    m_menuButton->setStyleSheet(QStringLiteral(
        "QPushButton{border-image: url(:/mainWindow/mainMenuButton.png);}"
        "QPushButton::hover{border-image: url(:/mainWindow/mainMenuButton_hover.png);}"));
    m_menuButton->setToolTip(QStringLiteral("菜单"));
    m_menuButton->setFocusPolicy(Qt::NoFocus);
    connect(m_menuButton, &QPushButton::clicked, this, &CAgentMainWindow::slotOnMainMenuClicked);

    buildLeftPanel();
    buildBottomPanel();
    // Lets the creator of the window see whether at least one page was loaded. It is set before
    // leftBtnClicked, which may drop pages that have no widget.
    setProperty("init_success", !m_pages.empty());

    if (m_initialPage != nullptr) {
        auto* listener = new EventListener(this);
        void* p = nullptr;
        // Takes the reference that the destructor releases.
        if (listener->queryInterface("IEventListener", &p) == Aldrix::ALDRIX_OK) {
            m_listener = static_cast<LumraUI::IEventListener*>(p);
        }
        // The page pointer only travels as a QObject pointer to suit the slot; leftBtnClicked
        // casts it back. Called directly, as if the page's button had been clicked.
        leftBtnClicked(reinterpret_cast<QObject*>(m_initialPage));
    }

    connect(this, &CAgentMainWindow::signalLeftBtnClicked, this, &CAgentMainWindow::leftBtnClicked);
    connect(this, &CAgentMainWindow::signalMessageBox, this, &CAgentMainWindow::slotMessageBox);

    // A window started with "-hide" opens no server. If the server cannot be opened the error is
    // logged and the window works on without it.
    if (line.find("-hide") == std::string::npos) {
        Aldrix::rpc::ISafeRpcManager* rpc = core->getRpcManager();
        const ErrorCode rc = rpc != nullptr ? rpc->CreateRpcServer("lumra", serverCallback())
                                            : Aldrix::ERR_NO_INTERFACE;
        // A window built again in this process finds the server its first window opened.
        if (rc == Aldrix::ALDRIX_OK || rc == Aldrix::rpc::ERR_RPC_SERVER_EXISTS) {
            m_serving = true;
            ZQ_LOG_TRACE << "创建rpc server[lumra]成功";
        } else {
            ZQ_LOG_ERROR << "创建rpc server[lumra]失败，错误码[0x" << std::hex << rc << "]";
        }
    }

    if (QScreen* screen = m_mainWnd->screen()) {
        // Centred on the whole screen, not on the area free of menu bar and dock. On a 1440 x 900
        // screen at the origin this gives (320, 175).
        const QRect area = screen->geometry();
        move(area.x() + (area.width() - m_mainWnd->width()) / 2,
             area.y() + (area.height() - m_mainWnd->height()) / 2);
    }
}

CAgentMainWindow::~CAgentMainWindow() {
    // m_listener stays null when no page was loaded, as the constructor makes a listener only for
    // an initial page.
    if (m_listener != nullptr) {
        m_listener->release();
    }
}

// Lays the form out with fixed coordinates and no layouts. Inside the 800 x 550 frame a border of
// 1 pixel stays free: 1 + 37 for the title bar + 511 for the left panel = 549.
void CAgentMainWindow::buildForm() {
    setObjectName(QStringLiteral("agentMainWindow"));
    resize(850, 600);
    setMinimumSize(850, 600);
    setMaximumSize(900, 650);
    m_mainWnd = new QWidget(this);
    m_mainWnd->setObjectName(QStringLiteral("mainWnd"));
    m_mainWnd->setGeometry(0, 0, 840, 590);
    m_mainWnd->setFixedSize(840, 590);
    m_mainWnd->setAutoFillBackground(false);
    m_mainFrame = new QFrame(m_mainWnd);
    m_mainFrame->setObjectName(QStringLiteral("mainFrame"));
    m_mainFrame->setGeometry(20, 20, 800, 550);
    m_mainFrame->setMinimumSize(800, 550);
    m_mainFrame->setMaximumSize(900, 900);
    m_mainFrame->setFrameShape(QFrame::StyledPanel);
    m_mainFrame->setFrameShadow(QFrame::Raised);
    m_mainFrame->setStyleSheet(
        QStringLiteral("#mainFrame {\nborder: 1px solid #C0C0C0;\nbackground: #FFFFFF;\n}"));
    m_topTitleBar = new QWidget(m_mainFrame);
    m_topTitleBar->setObjectName(QStringLiteral("topTitleBar"));
    m_topTitleBar->setGeometry(1, 1, 798, 37);
    m_topTitleBar->setStyleSheet(QStringLiteral(
        "#topTitleBar{background:rgb(244,246,249);border:1px solid rgb(228,230,235);}"));
    m_topLogo = new QLabel(m_topTitleBar);
    m_topLogo->setObjectName(QStringLiteral("topLogo"));
    m_topLogo->setGeometry(15, 10, 20, 20);
    m_topLogo->setFixedSize(20, 20);
    m_topLogo->setPixmap(QPixmap(QStringLiteral(":/mainWindow/agentLogo.png")));
    m_topLogo->setScaledContents(true);
    m_topDesc = new QLabel(m_topTitleBar);
    m_topDesc->setObjectName(QStringLiteral("topDesc"));
    m_topDesc->setGeometry(41, 12, 500, 16);
    m_topDesc->setStyleSheet(QStringLiteral(
        "font-family:\"Microsoft YaHei\";font-size:12px;font-weight:400;color:#656572;"));
    m_leftPanel = new QWidget(m_mainFrame);
    m_leftPanel->setObjectName(QStringLiteral("leftPanel"));
    m_leftPanel->setGeometry(1, 38, 81, 511);
    m_leftPanel->setMinimumSize(81, 511);
    m_leftPanel->setMaximumSize(80, 514);
    m_leftPanel->setStyleSheet(QStringLiteral("#leftPanel{background:rgb(246,246,246);}"));
    m_moduleUIWidget = new QWidget(m_mainFrame);
    m_moduleUIWidget->setObjectName(QStringLiteral("moduleUIWidget"));
    m_moduleUIWidget->setGeometry(81, 37, 718, 512);
    m_moduleUIWidget->setStyleSheet(QStringLiteral(
        "#moduleUIWidget{background:rgb(255,255,255);border:1px solid rgb(228,230,235);}"));
    m_bottomPanel = new QWidget(m_moduleUIWidget);
    m_bottomPanel->setObjectName(QStringLiteral("bottomPanel"));
    // A child of the page area, set at its foot: 452 + 60 = 512, the full height of
    // m_moduleUIWidget.
    m_bottomPanel->setGeometry(0, 452, 718, 60);
    m_bottomPanel->setMinimumSize(718, 57);
    m_bottomPanel->setMaximumSize(720, 60);
}

// Turns the items, in their order, into gaps, command buttons and page buttons. An item lacking a
// needed attribute, or whose page cannot be made, is left out and the rest go on.
void CAgentMainWindow::buildLeftPanel() {
    CLumraCore* core = CLumraCore::instance();
    CLumraUIManager* manager = CLumraUIManager::instance();
    void* p = nullptr;
    ErrorCode rc = core->getUser() != nullptr
                       ? core->getUser()->createAldrixInterface("os.ILoader", &p)
                       : Aldrix::ERR_NO_INTERFACE;
    if (rc == Aldrix::ALDRIX_OK && p == nullptr) {
        rc = Aldrix::ERR_NO_INTERFACE;
    }
    // Without the loader no page can be made. m_pages stays empty, so the constructor sets
    // init_success to false.
    if (rc != Aldrix::ALDRIX_OK) {
        ZQ_LOG_ERROR << "创建[os.ILoader]失败！错误码[" << std::hex << rc << "]，界面初始化异常！";
        return;
    }
    auto* loader = static_cast<Aldrix::os::loader::ILoader*>(p);

    auto* column = new QVBoxLayout(m_leftPanel);
    column->setObjectName(QStringLiteral("LeftPanelLayoutV"));
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addSpacing(20);
    for (const UIItem& item : manager->currentItems()) {
        const UIAttributes& a = item.attributes;
        // This comes before the separator test, so a separator also needs a Path to take effect.
        if (!hasValue(a, "Path") || !hasValue(a, "Key")) {
            continue;
        }
        if (equalsCaseFree(windowValueOf(a, "Key"), "separator")) {
            // The stretch takes the free height and pushes the buttons that follow towards the
            // bottom.
            column->addStretch();
            continue;
        }
        if (!hasValue(a, "Guid") || !hasValue(a, "Icon") || !hasValue(a, "IconClick") ||
            !hasValue(a, "Desc")) {
            continue;
        }
        const QString icon = QString::fromStdString(windowValueOf(a, "Icon"));
        const QString desc = QString::fromStdString(windowValueOf(a, "Desc"));
        // A command button loads no library. An item of type "cmdline" without Param does not stop
        // here but goes on and is treated as a page.
        if (equalsCaseFree(windowValueOf(a, "Type"), "cmdline") && hasValue(a, "Param")) {
            auto* button = new QPushButtonPanel(true, m_leftPanel);
            button->setFixedSize(81, 65);
            button->setFlat(true);
            button->setWhatsThis(QStringLiteral("MainLeftPanelBtn"));
            button->setImages(icon, icon, icon, 0, 0);
            button->setText(desc);
            button->setCursor(Qt::PointingHandCursor);
            // Shares m_commandMapper with the bottom panel; buildBottomPanel connects it to
            // BottomBtnClicked.
            m_commandMapper->setMapping(button, QString::fromStdString(windowValueOf(a, "Param")));
            connect(button, &QPushButton::clicked, m_commandMapper,
                    static_cast<void (QSignalMapper::*)()>(&QSignalMapper::map));
            column->addWidget(button);
            continue;
        }

        // Page libraries run inside this process: only the maker's signed ones are loaded.
        const std::string path = windowValueOf(a, "Path");
        ErrorCode loadRc = Aldrix::ALDRIX_OK;
        void* handle = loader->loadByPathA(core->getUser(), path.c_str(), true, &loadRc);
        if (handle == nullptr || loadRc != Aldrix::ALDRIX_OK) {
            ZQ_LOG_ERROR << "加载模块: " << path << " 失败,界面初始化异常！错误码[0x" << std::hex
                         << loadRc << "]，对应子模块将无法使用！";
            continue;
        }
        ErrorCode symbolRc = Aldrix::ALDRIX_OK;
        auto create = reinterpret_cast<LumraUI::CreatePageObjectFn>(loader->getFuncAddress(
            core->getUser(), handle, LumraUI::kCreatePageObjectExport, &symbolRc));
        if (create == nullptr) {
            continue;
        }
        // Starts as null and alone decides whether the page was made; the code returned by the
        // call is not looked at.
        LumraUI::ILumraUIPlugin* page = nullptr;
        const std::string guid = windowValueOf(a, "Guid");
        Aldrix::guarded([&] { return create(core->getUser(), guid.c_str(), &page); });
        if (page == nullptr) {
            continue;
        }
        // The page gets its start values here, before leftBtnClicked first asks it for a widget.
        putText(page, "cmdLine", manager->commandLine());
        putText(page, "productName", core->getProductName());
        const std::string res = windowValueOf(a, "Res");
        if (!res.empty()) {
            const QString resFile = manager->resourceDirectory() + QString::fromStdString(res);
            // A resource file that is named but not present is ignored, and the page is then not
            // told to use it.
            if (QFileInfo(resFile).isFile()) {
                const unsigned char yes = 1;
                page->putBundleValue("use_oem_resource", Aldrix::VT_BOOL, &yes, 1, false);
                QResource::registerResource(resFile);
            }
        }
        auto* button = new QPushButtonPanel(true, m_leftPanel);
        button->setMouseTracking(true);
        button->setFlat(true);
        button->setCheckable(true);
        button->setFixedSize(81, 70);
        button->setWhatsThis(QStringLiteral("MainLeftPanelBtn"));
        button->setImages(icon, icon, QString::fromStdString(windowValueOf(a, "IconClick")), 0, 0);
        button->setText(desc);
        button->initIndicator();
        button->setCursor(Qt::PointingHandCursor);
        column->addWidget(button);
        column->addSpacing(10);
        // The first page made is the default. A page whose Desc equals the window key replaces it,
        // and with several matches the last one wins.
        if (m_initialPage == nullptr) {
            m_initialPage = page;
        }
        if (windowValueOf(a, "Desc") == m_windowKey) {
            m_initialPage = page;
            button->setChecked(true);
        }
        m_pages[button] = page;
        // The mapper can carry only a QObject pointer, so the page's address is passed as one. It
        // must not be used as a QObject; leftBtnClicked casts it back first.
        m_pageMapper->setMapping(button, reinterpret_cast<QObject*>(page));
        // The cast picks the overload of map() without arguments, which finds the mapping by the
        // button that sent the signal.
        connect(button, &QPushButton::clicked, m_pageMapper,
                static_cast<void (QSignalMapper::*)()>(&QSignalMapper::map));
    }
    column->addSpacing(20);
    // Connected once for all buttons; inside the loop each click would call the slot several
    // times.
    connect(m_pageMapper, &QSignalMapper::mappedObject, this, &CAgentMainWindow::leftBtnClicked);
    // Only the loader goes. The page libraries must remain loaded, since the pages in m_pages run
    // their code.
    loader->release();
}

void CAgentMainWindow::buildBottomPanel() {
    CLumraUIManager* manager = CLumraUIManager::instance();
    auto* row = new QHBoxLayout(m_bottomPanel);
    row->setObjectName(QStringLiteral("BottomPanelLayoutH"));
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch();
    const auto& entries = manager->windowEntries();
    for (const UIItem& item : manager->currentItems()) {
        if (!hasValue(item.attributes, "Key")) {
            continue;
        }
        for (const UIAttributes& child : item.children) {
            const std::string param = windowValueOf(child, "Param");
            // A button appears only when its Param is also a key of windowEntries, so the panel
            // offers no window that the manager does not list.
            if (param.empty() || !hasValue(child, "Desc") || entries.count(param) == 0) {
                continue;
            }
            auto* button = new QPushButtonPanel(false, m_bottomPanel);
            button->setFixedSize(73, 30);
            button->setFlat(true);
            button->setWhatsThis(QStringLiteral("MainBottomPanelBtn"));
            const QString hover = QString::fromStdString(windowValueOf(child, "IconHover"));
            button->setImages(QString::fromStdString(windowValueOf(child, "Icon")), hover, hover, 0,
                              2);
            button->setText(QString::fromStdString(windowValueOf(child, "Desc")));
            m_commandMapper->setMapping(button, QString::fromStdString(param));
            connect(button, &QPushButton::clicked, m_commandMapper,
                    static_cast<void (QSignalMapper::*)()>(&QSignalMapper::map));
            row->addWidget(button);
        }
    }
    row->addSpacing(20);
    // Also serves the command buttons of the left panel. A second connection would start the
    // program twice for one click.
    connect(m_commandMapper, &QSignalMapper::mappedString, this,
            &CAgentMainWindow::BottomBtnClicked);
}

void CAgentMainWindow::leftBtnClicked(QObject* widgetPluginUI) {
    if (widgetPluginUI == nullptr) {
        return;
    }
    auto* selected = reinterpret_cast<LumraUI::ILumraUIPlugin*>(widgetPluginUI);
    // An entry dropped here leaves the walk on the entry after it.
    for (auto it = m_pages.begin(); it != m_pages.end();) {
        QPushButtonPanel* button = it->first;
        LumraUI::ILumraUIPlugin* page = it->second;
        QWidget* widget = nullptr;
        if (button != nullptr && page != nullptr) {
            // Every page is asked at each switch, not just the selected one, since the others have
            // to be hidden. One that gives no widget loses its entry and is not asked again.
            widget = page->getPageWidget(m_moduleUIWidget, m_listener);
        }
        if (widget == nullptr) {
            it = m_pages.erase(it);
            continue;
        }
        const bool shown = page == selected;
        widget->setVisible(shown);
        // Sets every button from the selection. A checkable button toggles itself when clicked, so
        // clicking the current page's button would otherwise leave it unchecked.
        button->setChecked(shown);
        ++it;
    }
}

void CAgentMainWindow::BottomBtnClicked(const QString& paramKey) {
    std::string dir;
    ErrorCode rc = Aldrix::ALDRIX_OK;
    // Without the install directory there is no program path, so the click ends in a log entry.
    // The program name is appended directly, which requires the directory to end in a separator.
    if (!CLumraUIManager::instance()->expandInstallDirectory(&dir, &rc)) {
        ZQ_LOG_ERROR << "解析环境变量["
                     << "%basedir%"
                     << "]失败，错误码[" << std::hex << rc << "], UI界面不能显示";
        return;
    }
    startSignedProgram(dir + "zqAgent", paramKey.toUtf8().toStdString(),
                       "zqAgent进程启动失败，错误码：0x");
}

// Asks the pages in turn before closing. The first answer other than 0 keeps the window open, and
// the pages after it are not asked.
void CAgentMainWindow::slotOnCloseClicked() {
    const unsigned char yes = 1;
    for (const auto& entry : m_pages) {
        if (entry.first == nullptr || entry.second == nullptr) {
            continue;
        }
        if (entry.second->putBundleValue("askClose", Aldrix::VT_INT32, &yes, 1, true) != 0) {
            return;
        }
    }
    close();
}

void CAgentMainWindow::slotOnMinimizeClicked() {
    // Adds the flag to the present state, so a restored window gets its other state flags back.
    setWindowState(windowState() | Qt::WindowMinimized);
}

void CAgentMainWindow::slotOnMainMenuClicked() {
    // Built on the first click and reused afterwards; the title bar is its parent and deletes it.
    if (m_menu == nullptr) {
        m_menu = new CAgentMainUIMenu(m_topTitleBar);
    }
    m_menu->show();
    // The delayed call may outlive the button, so it holds a guarded pointer. Polishing again 80
    // ms later makes the style sheet be applied afresh to the button after the menu is shown.
    QPointer<QPushButton> button = m_menuButton;
    QTimer::singleShot(80, this, [button] {
        if (button) {
            button->style()->unpolish(button);
            button->style()->polish(button);
            button->update();
        }
    });
}

void CAgentMainWindow::slotMessageBox(QString mainTip, QString implTip) {
    // exec() runs its own event loop, so another signalMessageBox can arrive while a box is open.
    // That message is dropped, not queued.
    if (m_messageBoxOpen) {
        return;
    }
    m_messageBoxOpen = true;
    auto* logo = findChild<QLabel*>(QStringLiteral("topLogo"));
    // Copied into a local declared outside the block of the box, so the address put in `param`
    // stays valid for as long as the box exists.
    const QPixmap pixmap = logo != nullptr ? logo->pixmap(Qt::ReturnByValue) : QPixmap();
    SMessageBoxParam param;
    param.mainTip = mainTip;
    param.implTip = implTip;
    param.iconKind = 2;
    param.buttons = 1;
    param.logo = &pixmap;
    {
        // The block destroys the box before the flag is cleared, so two boxes never exist
        // together.
        MessageBoxCE box(&param, this);
        box.exec();
    }
    m_messageBoxOpen = false;
}

void CAgentMainWindow::OnAccept(Aldrix::rpc::ISafeRpcSessionHandler* session) {
    // Handed to the same object the server uses, so both ways give the same log and the same
    // refusal.
    serverCallback()->OnAccept(session);
}

void CAgentMainWindow::OnReceiveData(Aldrix::rpc::ISafeRpcSessionHandler* session,
                                     unsigned messageType, const void* data, unsigned long length) {
    serverCallback()->OnReceiveData(session, messageType, data, length);
}

void CAgentMainWindow::OnCloseSession(Aldrix::rpc::ISafeRpcSessionHandler*, ErrorCode) {}

void CAgentMainWindow::handleScanPath(const std::string& path) {
    ZQ_LOG_ERROR << "通过鼠标右键传递的扫描路径[" << path << "]不合法，将拒绝处理";
}

bool CAgentMainWindow::event(QEvent* event) {
    // The flag belongs to the process, so a main window built later does not handle the same
    // command line again.
    if (event->type() == QEvent::PolishRequest && !s_polishedOnce) {
        s_polishedOnce = true;
        ZQ_LOG_TRACE << "event CAgentMainWindow";
        const std::string& line = CLumraUIManager::instance()->commandLine();
        const size_t at = line.find("-path:");
        // All three marks are required, in any order. The test for npos matters because the start
        // of the path is computed from `at`.
        if (line.find("-avScan") != std::string::npos &&
            line.find("contextMenu") != std::string::npos && at != std::string::npos) {
            // Skips the 6 characters of "-path:" and takes the whole rest of the line, spaces and
            // later options included: "-avScan contextMenu -path:/tmp/a b" gives "/tmp/a b".
            handleScanPath(line.substr(at + 6));
        }
    }
    return CLumraQDialogBase::event(event);
}

void CAgentMainWindow::mousePressEvent(QMouseEvent* event) {
    // Only a left press in the top band starts a drag. The position is rounded first, so 54.4
    // counts as 54 and drags while 54.6 counts as 55 and does not.
    if (event->button() == Qt::LeftButton && std::lround(event->localPos().y()) <= 54) {
        m_dragging = true;
        m_pressPosition = event->globalPos();
        m_windowPosition = frameGeometry().topLeft();
    }
    CLumraQDialogBase::mousePressEvent(event);
}

void CAgentMainWindow::mouseMoveEvent(QMouseEvent* event) {
    if (m_dragging && (event->buttons() & Qt::LeftButton)) {
        // Worked out from the two positions saved at the press, so no rounding adds up. Window at
        // (100, 100), press at (150, 120), pointer now at (170, 125): the window goes to (120,
        // 105).
        move(m_windowPosition + event->globalPos() - m_pressPosition);
    }
    CLumraQDialogBase::mouseMoveEvent(event);
}

void CAgentMainWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_dragging = false;
    }
    CLumraQDialogBase::mouseReleaseEvent(event);
}

void CAgentMainWindow::changeEvent(QEvent* event) {
    // When the window comes back from being minimized, WA_Mapped is set again, because Qt does not
    // paint a window it regards as unmapped; update() then asks for the repaint.
    if (event->type() == QEvent::WindowStateChange && !isMinimized()) {
        setAttribute(Qt::WA_Mapped);
        update();
    }
    CLumraQDialogBase::changeEvent(event);
}

void CAgentMainWindow::closeEvent(QCloseEvent* event) {
    CLumraQDialogBase::closeEvent(event);
    // The base class may refuse to close. The native window is freed only after acceptance, or a
    // window meant to stay open would lose it. The C++ object is not deleted here.
    if (event->isAccepted()) {
        destroy(true, true);
    }
}

}  // namespace lumra
