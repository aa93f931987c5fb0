/*
 * Builds the about window in setupUi and fills its labels from the core and the UI manager, first
 * in the constructor and then on a 3-second timer. The console address takes a separate path:
 * _initConsoleHost loads the gateway library, asks its gateway object for the address and keeps it
 * in m_consoleHost, which the two link buttons need before they do anything. _reloadInfo compares
 * fresh data with m_virusDbRowShown and m_moduleNames, so the layout changes only when the data
 * did. setupUi has to run before either of them, because both the refresh and the window button
 * setup work on widgets it creates.
 */
#include "windows/CAgentAboutDialog.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "AldrixClientLog.h"
#include "IDataBundle.h"
#include "IGateway.h"
#include "core/CLumraCore.h"
#include "manager/CLumraUIManager.h"
#include "packages/os/ILoader.h"
#include "packages/os/IOS.h"
#include "packages/rpc/IBroadcast.h"
#include "widgets/AnimatedWidgets.h"
#include "widgets/CWarnDialogTitleBar.h"
#include "widgets/UrlOpener.h"
#include "widgets/WindowNative.h"

namespace lumra {

using Aldrix::ErrorCode;

namespace {

constexpr int kRefreshMs = 3000;
constexpr int kHeartBeatDelayMs = 3000;
// Pixels taken from or given back to the fixed height of the content when the virus database row
// goes or comes: 420 becomes 405 without the row.
constexpr int kVirusDbRowHeight = 15;
constexpr int kElideWidth = 300;
// Used twice in _initConsoleHost, to select what the gateway returns and as the key the value is
// read by, so both uses need the same number.
constexpr long long kConsoleAddressFlag = 0x200000;
constexpr Aldrix::rpc::BroadcastType kHeartBeatNow = static_cast<Aldrix::rpc::BroadcastType>(4);
// Joined to the directory without a separator, so the directory must already end in "/".
constexpr char kGatewayLibrary[] = "framework/libcloudgate.dylib";
// _showModules compares this with the whole module text, but looks for kInstalling anywhere inside
// it. Both must match the UTF-8 text that loadProductInfo delivers.
constexpr char kNoModule[] = "无";
constexpr char kInstalling[] = "正在安装";

const char kLinkStyle[] =
    "QPushButton{font:12px \"Microsoft YaHei\";color:#4281DF;border:none;background:none;}"
    "QPushButton:hover{text-decoration:underline;}";
const char kModuleStyle[] =
    "font-family: Microsoft YaHei;font-size: 14px;font-weight: 400;line-height: 24px;"
    "letter-spacing: 0px;text-align: left;color:#3C4044;";

// Creates `id` through the core's user; null with `*code` set when it cannot.
template <class I>
I* createThroughUser(const char* id, ErrorCode* code) {
    void* p = nullptr;
    Aldrix::IAldrixUser* user = CLumraCore::instance()->getUser();
    ErrorCode rc = user != nullptr ? user->createAldrixInterface(id, &p) : Aldrix::ERR_GENERAL;
    // Success without an object is turned into an error, so callers need to test only the returned
    // pointer and still have a code to log.
    if (rc == Aldrix::ALDRIX_OK && p == nullptr) {
        rc = Aldrix::ERR_NO_INTERFACE;
    }
    *code = rc;
    return rc == Aldrix::ALDRIX_OK ? static_cast<I*>(p) : nullptr;
}

QLabel* keyLabel(QWidget* parent, const char* name, const char* text) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setObjectName(QLatin1String(name));
    label->setFixedWidth(100);
    label->setMinimumHeight(24);
    label->setStyleSheet(QStringLiteral("color:#656572;font-size:14px;"));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// Returns the label it was given, so a call can wrap the `new`. Plain text format keeps markup
// characters in names and addresses from being read as rich text.
QLabel* valueLabel(QLabel* label, const char* name) {
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setMinimumHeight(24);
    label->setStyleSheet(QStringLiteral("color:#3C4044;font-size:14px;"));
    return label;
}

}  // namespace

CAgentAboutDialog::CAgentAboutDialog(QWidget* parent, const std::string& installDirectory)
    : CLumraQDialogBase(parent), m_installDirectory(installDirectory) {
    CLumraCore* core = CLumraCore::instance();
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setWindowFlags(windowFlags() | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint |
                   Qt::WindowMinimizeButtonHint);
    setAttribute(Qt::WA_TranslucentBackground);
    // Everything below uses the widgets made here; _reloadInfo would otherwise write through null
    // label pointers.
    setupUi();

    // Fills the labels before the window is sized, so adjustSize already sees whether the virus
    // database row is there.
    _reloadInfo();
    _initConsoleHost();

    addDropShadow(m_content);
    m_titleBar->setTargetWindow(this);
    const std::string title = std::string(core->getProductName()) + " - 关于 ";
    m_titleBar->setTitle(title.c_str());

    // Replaces the margins of 9 from setupUi. adjustSize can then shrink the window from 518 x 438
    // to the content itself, 500 x 420, or 500 x 405 without the virus database row.
    m_outer->setContentsMargins(0, 0, 0, 0);
    adjustSize();
    // Close, miniaturize and zoom, 18 pixels apart at x 12, 30 and 48. Zoom is visible but
    // disabled.
    const SMacTitleButtons buttons{{{true, true, 12, 12, 11, 11},
                                    {true, true, 30, 12, 29, 11},
                                    {true, false, 48, 12, 47, 11}}};
    setupMacTitleBar(this, &buttons);

    // The label is found by its object name; without a match only this styling is skipped. The
    // left margin of 58 pixels moves the title clear of the window buttons, the last of which
    // starts at 48.
    if (auto* titleText = m_titleBar->findChild<QLabel*>(QStringLiteral("titleText"))) {
        titleText->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        titleText->setStyleSheet(QStringLiteral(
            "#titleText {font: 400 14px \"Microsoft YaHei\";color: #3c4044;margin-left: 58px;}"));
    }

    connect(m_titleBar, &CWarnDialogTitleBar::OnCloseClicked, this, &QWidget::close);
    connect(m_protocolBtn, &QPushButton::clicked, this, [this] { _openConsoleLink("?tab=1"); });
    connect(m_dataProtectBtn, &QPushButton::clicked, this, [this] { _openConsoleLink("?tab=2"); });
    m_scrollArea->verticalScrollBar()->setStyleSheet(
        QStringLiteral("QScrollBar:vertical{width:4px;background:#EBECED;}"
                       "QScrollBar::handle:vertical{background: #9FA3AC;border-radius:2px}"));

    setFocus();
    centerOnScreen(this);
    activateWindow();

    // The timer is a child of the dialog and ends with it. The first load has already happened
    // above, so its first tick is the second load.
    m_reloadTimer = new QTimer(this);
    m_reloadTimer->setInterval(kRefreshMs);
    connect(m_reloadTimer, &QTimer::timeout, this, &CAgentAboutDialog::_reloadInfo);
    m_reloadTimer->start();
    // With the dialog as context object, Qt drops the call if the dialog is deleted within the 3
    // seconds.
    QTimer::singleShot(kHeartBeatDelayMs, this, &CAgentAboutDialog::_notifyGatewayHeartBeat);

    core->setLogoPixmap(m_logo);
}

CAgentAboutDialog::~CAgentAboutDialog() {
    // Gives back the reference OnConnect took on the last session.
    if (m_session != nullptr) {
        m_session->release();
        m_session = nullptr;
    }
}

// Creates the widgets and layouts only. The versions written here are placeholders that
// _reloadInfo replaces or hides before the constructor ends.
void CAgentAboutDialog::setupUi() {
    setObjectName(QStringLiteral("agentAboutDialog"));
    resize(518, 438);
    setMaximumWidth(640);
    m_outer = new QVBoxLayout(this);
    m_outer->setObjectName(QStringLiteral("verticalLayout_9"));
    m_outer->setSpacing(6);
    m_outer->setContentsMargins(9, 9, 9, 9);

    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("aboutDialogContent"));
    // Makes minimum and maximum height equal. _reloadInfo later moves both by the same amount,
    // which keeps the size fixed.
    m_content->setFixedSize(500, 420);
    m_content->setAttribute(Qt::WA_StyledBackground);
    m_content->setStyleSheet(QStringLiteral(
        "#aboutDialogContent {\nborder: 1px solid #C0C0C0;\nbackground: #FFFFFF;\n}"));
    auto* column = new QVBoxLayout(m_content);
    column->setSpacing(0);
    column->setContentsMargins(1, 1, 1, 12);

    m_titleBar = new CWarnDialogTitleBar(m_content);
    m_titleBar->setObjectName(QStringLiteral("titleBar"));
    m_titleBar->setMinimumHeight(38);
    m_titleBar->setMaximumHeight(40);
    m_titleBar->setStyleSheet(QStringLiteral(
        "#titleBar{background:rgb(244,246,249);border:1px solid rgb(228,230,235);}"));
    column->addWidget(m_titleBar);

    // The product, its logo and versions.
    auto* header = new QHBoxLayout();
    header->setContentsMargins(30, 18, 30, 10);
    header->setSpacing(16);
    m_logo = new QLabel(m_content);
    m_logo->setObjectName(QStringLiteral("label_Logo"));
    m_logo->setFixedWidth(50);
    m_logo->setMinimumHeight(50);
    m_logo->setAlignment(Qt::AlignTop);
    m_logo->setPixmap(QPixmap(QStringLiteral(":/agentAboutDialog/agentLogo.png")));
    header->addWidget(m_logo, 0, Qt::AlignTop);
    auto* facts = new QVBoxLayout();
    facts->setSpacing(2);
    m_appName = new QLabel(QStringLiteral("终端安全管理程序"), m_content);
    m_appName->setObjectName(QStringLiteral("label_appName"));
    m_appName->setMinimumHeight(32);
    m_appName->setStyleSheet(QStringLiteral(
        "font-family:\"Microsoft YaHei\";font-size:18px;font-weight:700;color:#3C4044;"));
    facts->addWidget(m_appName);
    auto* versionRow = new QHBoxLayout();
    versionRow->setSpacing(0);
    auto* versionKey = new QLabel(QStringLiteral("Agent版本："), m_content);
    versionKey->setObjectName(QStringLiteral("label_2"));
    versionKey->setStyleSheet(QStringLiteral("font-family:Arial;color:#656572;"));
    versionKey->setMargin(3);
    versionRow->addWidget(versionKey);
    m_valVersion =
        valueLabel(new QLabel(QStringLiteral("3.0.0.1000"), m_content), "label_valVersion");
    // Undoes the minimum height of 24 that valueLabel sets, so the version rows under the product
    // name stay compact. The style is replaced for the same reason of fitting the header.
    m_valVersion->setMinimumHeight(0);
    m_valVersion->setStyleSheet(QStringLiteral("color:#656572;"));
    versionRow->addWidget(m_valVersion);
    versionRow->addStretch(1);
    facts->addLayout(versionRow);
    auto* avRow = new QHBoxLayout();
    avRow->setSpacing(0);
    m_keyAVVersion = new QLabel(QStringLiteral("病毒库日期："), m_content);
    m_keyAVVersion->setObjectName(QStringLiteral("lavel_keyAVVersion"));
    m_keyAVVersion->setStyleSheet(QStringLiteral("color:#656572;"));
    m_keyAVVersion->setMargin(3);
    avRow->addWidget(m_keyAVVersion);
    m_valAVVersion =
        valueLabel(new QLabel(QStringLiteral("2026.01.01.0000"), m_content), "label_valAVVersion");
    m_valAVVersion->setMinimumHeight(0);
    m_valAVVersion->setStyleSheet(QStringLiteral("color:#656572;"));
    avRow->addWidget(m_valAVVersion);
    avRow->addStretch(1);
    facts->addLayout(avRow);
    header->addLayout(facts, 1);
    column->addLayout(header);

    // Enterprise, terminal, address and modules, scrolled when the modules are many.
    m_scrollArea = new QScrollArea(m_content);
    m_scrollArea->setObjectName(QStringLiteral("scrollArea"));
    m_scrollArea->setFixedHeight(200);
    // The scroll area now sizes its contents to the viewport, but not below their minimum height.
    // Scrolling therefore depends on that minimum, which _showModules raises as modules are added.
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setStyleSheet(
        QStringLiteral("QScrollArea{background:#FFFFFF;border:none;}"
                       "#scrollAreaWidgetContents_4,#widget_4{background:#FFFFFF;}"));
    // Created without a parent; setWidget below hands it to the scroll area, which then owns it.
    m_scrollContents = new QWidget();
    m_scrollContents->setObjectName(QStringLiteral("scrollAreaWidgetContents_4"));
    m_scrollContents->setMinimumHeight(150);
    auto* scrollColumn = new QVBoxLayout(m_scrollContents);
    scrollColumn->setContentsMargins(0, 0, 0, 0);
    m_widget4 = new QWidget(m_scrollContents);
    m_widget4->setObjectName(QStringLiteral("widget_4"));
    // Less than the 200 pixels of the scroll area, so a short module list shows no scroll bar.
    m_widget4->setMinimumHeight(190);
    auto* grid = new QGridLayout(m_widget4);
    grid->setContentsMargins(96, 12, 20, 0);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(8);
    grid->addWidget(keyLabel(m_widget4, "label_8", "企业名称："), 0, 0);
    m_valAuthObj = new MyLabelWithPixmap(m_widget4);
    valueLabel(m_valAuthObj, "label_valAuthObj");
    m_valAuthObj->setFixedHeight(24);
    grid->addWidget(m_valAuthObj, 0, 1);
    grid->addWidget(keyLabel(m_widget4, "label_10", "终端名称："), 1, 0);
    m_valTerminalName = valueLabel(new QLabel(m_widget4), "label_valTerminalName");
    grid->addWidget(m_valTerminalName, 1, 1);
    grid->addWidget(keyLabel(m_widget4, "label_12", "通信地址："), 2, 0);
    m_valPubIP = valueLabel(new QLabel(m_widget4), "label_valPubIP");
    grid->addWidget(m_valPubIP, 2, 1);
    // Kept as a member because _showModules takes the height of each module row from its minimum
    // height, 24.
    m_label14 = keyLabel(m_widget4, "label_14", "已开启模块：");
    grid->addWidget(m_label14, 3, 0, Qt::AlignTop);
    m_activeModules = new QWidget(m_widget4);
    m_activeModules->setObjectName(QStringLiteral("widget_activeModuleNames"));
    m_activeModules->setMinimumWidth(260);
    m_modulesLayout = new QVBoxLayout(m_activeModules);
    m_modulesLayout->setObjectName(QStringLiteral("layout_activeModules"));
    m_modulesLayout->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(m_activeModules, 3, 1, Qt::AlignTop);
    // Row 4 is empty and takes the spare height, which holds the four filled rows together at the
    // top.
    grid->setRowStretch(4, 1);
    grid->setColumnStretch(1, 1);
    scrollColumn->addWidget(m_widget4);
    m_scrollArea->setWidget(m_scrollContents);
    column->addWidget(m_scrollArea);
    column->addStretch(1);

    auto* legal = new QLabel(QStringLiteral("版权所有，保留一切权利。"), m_content);
    legal->setObjectName(QStringLiteral("label_legalNotice"));
    legal->setStyleSheet(QStringLiteral("font-family:Arial;font-size:12px;color:#9FA3AC;"));
    legal->setAlignment(Qt::AlignCenter);
    legal->setMaximumHeight(20);
    column->addWidget(legal);

    auto* links = new QHBoxLayout();
    links->setSpacing(8);
    links->setContentsMargins(0, 4, 0, 0);
    links->addStretch(1);
    m_protocolBtn = new QPushButton(QStringLiteral("产品协议"), m_content);
    m_protocolBtn->setObjectName(QStringLiteral("protocolBtn"));
    m_protocolBtn->setMaximumWidth(48);
    m_protocolBtn->setCursor(Qt::PointingHandCursor);
    // A click leaves the focus where it was, so Return and Escape keep reaching keyPressEvent of
    // the dialog rather than the button.
    m_protocolBtn->setFocusPolicy(Qt::NoFocus);
    m_protocolBtn->setStyleSheet(QLatin1String(kLinkStyle));
    links->addWidget(m_protocolBtn);
    auto* line = new QFrame(m_content);
    line->setObjectName(QStringLiteral("line"));
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setFixedHeight(12);
    links->addWidget(line);
    m_dataProtectBtn = new QPushButton(QStringLiteral("数据保护政策"), m_content);
    m_dataProtectBtn->setObjectName(QStringLiteral("dataProtectBtn"));
    m_dataProtectBtn->setMaximumWidth(72);
    m_dataProtectBtn->setCursor(Qt::PointingHandCursor);
    m_dataProtectBtn->setFocusPolicy(Qt::NoFocus);
    m_dataProtectBtn->setStyleSheet(QLatin1String(kLinkStyle));
    links->addWidget(m_dataProtectBtn);
    links->addStretch(1);
    column->addLayout(links);

    m_outer->addWidget(m_content);
}

void CAgentAboutDialog::setElidedLabelText(QLabel* label, const char* utf8Text) {
    if (label == nullptr) {
        return;
    }
    const QString text = QString::fromUtf8(utf8Text != nullptr ? utf8Text : "");
    // Polished first, so the style sheet's font is the one that measures.
    label->style()->polish(label);
    // Text up to 300 pixels wide comes back unchanged; wider text is cut to fit with an ellipsis.
    // The tool tip gets the uncut text in both cases.
    label->setText(label->fontMetrics().elidedText(text, Qt::ElideRight, kElideWidth));
    setWrappedToolTip(label, text);
}

void CAgentAboutDialog::OnConnect(Aldrix::rpc::ISafeRpcSessionHandler* session) {
    // The new session is referenced before the old one is released. If the same session comes in
    // twice, its count cannot fall to zero in between. A null session just drops the one held.
    if (session != nullptr) {
        session->addRef();
    }
    if (m_session != nullptr) {
        m_session->release();
    }
    m_session = session;
}

void CAgentAboutDialog::_init() {
    _reloadInfo();
    _initConsoleHost();
}

// Runs once in the constructor and then on every timer tick, so each step must be harmless when
// repeated with unchanged data.
void CAgentAboutDialog::_reloadInfo() {
    CLumraCore* core = CLumraCore::instance();
    CLumraUIManager* manager = CLumraUIManager::instance();
    std::vector<std::string> modules;
    core->loadProductInfo(modules);
    manager->loadModuleStates(false);
    std::string version = manager->getChannelProgramVersion();
    // An unknown version shows as a dash instead of an empty label.
    if (version.empty()) {
        version = "-";
    }
    setElidedLabelText(m_valVersion, version.c_str());

    const std::string virusDb = core->getVirusDbVersion();
    if (!virusDb.empty()) {
        // The flag pairs each height change with one appearance of the row; without it every tick
        // would add another 15 pixels. It starts true because setupUi builds the row visible. An
        // empty version on the first load takes 420 to 405, and a version arriving later brings
        // back 420.
        if (!m_virusDbRowShown) {
            m_keyAVVersion->show();
            m_valAVVersion->show();
            // Both limits have to move, since the content has a fixed size and changing one alone
            // would leave it stretchable or contradictory.
            m_content->setMinimumHeight(m_content->minimumHeight() + kVirusDbRowHeight);
            m_content->setMaximumHeight(m_content->maximumHeight() + kVirusDbRowHeight);
            m_virusDbRowShown = true;
            update();
        }
        setElidedLabelText(m_valAVVersion, virusDb.c_str());
    } else if (m_virusDbRowShown) {
        // Reached only on the change from shown to hidden; while the version stays empty, later
        // ticks do nothing here.
        m_keyAVVersion->hide();
        m_valAVVersion->hide();
        m_content->setMinimumHeight(m_content->minimumHeight() - kVirusDbRowHeight);
        m_content->setMaximumHeight(m_content->maximumHeight() - kVirusDbRowHeight);
        m_virusDbRowShown = false;
    }

    m_valAuthObj->clearImage();
    setElidedLabelText(m_valAuthObj, core->getEnterpriseName());
    setElidedLabelText(m_valTerminalName, core->getComputerName());
    setElidedLabelText(m_valPubIP, core->getPublicIp());

    // An empty list keeps the rows last shown. An equal list, order included, is left alone, so
    // rows are not rebuilt and the installing animation is not restarted every 3 seconds.
    if (!modules.empty() && modules != m_moduleNames) {
        _showModules(modules);
    }
}

void CAgentAboutDialog::_showModules(const std::vector<std::string>& modules) {
    m_moduleNames = modules;
    // takeAt returns null once the layout is empty, which ends the loop. A layout item does not
    // own its widget, so both are deleted. The stretch at the end has no widget, and deleting null
    // does nothing; taking it out too keeps stretches from piling up.
    while (QLayoutItem* item = m_modulesLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const std::string& name : modules) {
        auto* row = new MyLabelWithPixmap(m_activeModules);
        row->setObjectName(QStringLiteral("moduleName"));
        row->setTextFormat(Qt::PlainText);
        if (name == kNoModule) {
            // No picture.
        } else if (name.find(kInstalling) != std::string::npos) {
            row->setAnimation(QStringLiteral(":/agentAboutDialog/updating.png"), 30, 30, 50);
        } else {
            row->setStillImage(QStringLiteral(":/agentAboutDialog/greenDot.png"));
        }
        // Set before the text, because setElidedLabelText measures with the font this style sheet
        // gives.
        row->setStyleSheet(QLatin1String(kModuleStyle));
        setElidedLabelText(row, name.c_str());
        row->setFixedHeight(m_label14->minimumHeight());
        m_modulesLayout->addWidget(row);
    }
    m_modulesLayout->setSpacing(2);
    m_modulesLayout->addStretch(1);
    // Brings height() up to date with the new rows before it is read below.
    m_activeModules->adjustSize();
    const int n = static_cast<int>(modules.size());
    // Allows 34 pixels a row less 10: 3 modules need at least 92 and 5 need 160. The real height
    // wins when it is larger.
    const int listHeight = std::max(m_activeModules->height(), 34 * n - 10);
    m_activeModules->setMinimumHeight(listHeight);
    // For 5 modules the minimum becomes 160 + 96 = 256, more than the 200 of the scroll area, so
    // the list scrolls. Taking the current height into the maximum means a shorter list later does
    // not shrink the contents.
    m_widget4->setMinimumHeight(std::max(m_widget4->height(), listHeight + 96));
    m_scrollContents->setMinimumHeight(m_widget4->minimumHeight());
    update();
}

// A directory given to the constructor wins and is returned as it is. Otherwise the OS interface
// is asked, and any failure gives an empty string.
std::string CAgentAboutDialog::_processDirectory() const {
    if (!m_installDirectory.empty()) {
        return m_installDirectory;
    }
    ErrorCode rc = Aldrix::ALDRIX_OK;
    auto* os = createThroughUser<Aldrix::os::IOS>("os.IOS", &rc);
    if (os == nullptr) {
        return std::string();
    }
    char buffer[1024] = {};
    // The call is told of one byte less than the buffer has. With the buffer zeroed, the last byte
    // stays zero and ends the string.
    size_t length = sizeof(buffer) - 1;
    const bool known = os->getCurProcessDirectoryA(buffer, &length) == Aldrix::ALDRIX_OK;
    // Released before the result is built, which is fine because the path is already in the local
    // buffer.
    os->release();
    return known ? std::string(buffer) : std::string();
}

// A chain in which each step needs the one before. Any failure is logged and ends it with
// m_consoleHost unchanged, so after a failure in the constructor the address is empty and the
// links stay inactive.
void CAgentAboutDialog::_initConsoleHost() {
    ErrorCode rc = Aldrix::ALDRIX_OK;
    auto* os = createThroughUser<Aldrix::os::IOS>("os.IOS", &rc);
    if (os == nullptr) {
        ZQ_LOG_ERROR << "创建接口os.IOS失败，错误码[0x" << std::hex << rc << "]";
        return;
    }
    // Created only to find out whether it can be; _processDirectory makes its own when it needs
    // one.
    os->release();
    auto* loader = createThroughUser<Aldrix::os::loader::ILoader>("os.ILoader", &rc);
    if (loader == nullptr) {
        ZQ_LOG_ERROR << "创建接口os.ILoader失败，错误码[0x" << std::hex << rc << "]";
        return;
    }
    Aldrix::IAldrixUser* user = CLumraCore::instance()->getUser();
    const std::string path = _processDirectory() + kGatewayLibrary;
    ZQ_LOG_TRACE << "开始加载接入网关组件: " << path;
    void* library = loader->loadByPathA(user, path.c_str(), true, &rc);
    if (library == nullptr) {
        ZQ_LOG_ERROR << "接入网关组件[" << path << "]加载失败！错误码[0x" << std::hex << rc
                     << "]，无法初始化consoleHost";
        loader->release();
        return;
    }
    // Cleared so that the log below can tell a code set by the lookup from none at all; in the
    // second case it reports ERR_SYMBOL_NOT_FOUND.
    rc = Aldrix::ALDRIX_OK;
    auto createGateway = reinterpret_cast<gateway::PFN_createGateway>(
        loader->getFuncAddress(user, library, gateway::kCreateGatewayExport, &rc));
    // The loader is no longer needed once the address is known. The library itself must stay
    // loaded, as the gateway's code runs from it.
    loader->release();
    if (createGateway == nullptr) {
        ZQ_LOG_ERROR << "加载网关[" << path << "]失败！获取导出函数失败！错误码[0x" << std::hex
                     << (rc != Aldrix::ALDRIX_OK ? rc : ErrorCode(Aldrix::ERR_SYMBOL_NOT_FOUND))
                     << "]，无法初始化consoleHost";
        return;
    }
    gateway::IGatewayV3* made = nullptr;
    rc = createGateway(user, &made);
    if (rc != Aldrix::ALDRIX_OK || made == nullptr) {
        ZQ_LOG_ERROR << "gateway初始化失败，无法创建\"IGateway\"接口,错误码:[0x" << std::hex << rc
                     << "]，无法初始化consoleHost";
        return;
    }
    // The export's type says nothing about what the library really made: the object's own
    // type decides whether it has the address table's operation.
    auto* gatewayV3 =
        dynamic_cast<gateway::IGatewayV3*>(static_cast<Aldrix::IAldrixUnknown*>(made));
    if (gatewayV3 == nullptr) {
        ZQ_LOG_ERROR << "gateway对象不是IGatewayV3，无法初始化consoleHost";
        return;
    }
    Aldrix::IIntDataBundle* bundle = nullptr;
    rc = gatewayV3->getNetworkConfigInfos(user, kConsoleAddressFlag, &bundle);
    if (rc != Aldrix::ALDRIX_OK || bundle == nullptr) {
        ZQ_LOG_ERROR << "无法初始化consoleHost，错误码[0x" << std::hex << rc << "]";
        return;
    }
    // The default is an empty string, so a bundle without the address leaves the links inactive.
    // The value is copied into the member before the bundle is released.
    m_consoleHost =
        bundle->getBundleValueTemplate<std::string, Aldrix::VT_UTF8>(kConsoleAddressFlag, "");
    ZQ_LOG_TRACE << "从gateway获取consoleHost：" << m_consoleHost;
    bundle->release();
}

void CAgentAboutDialog::_notifyGatewayHeartBeat() {
    CLumraCore* core = CLumraCore::instance();
    Aldrix::rpc::IBroadcastManager* broadcast = core->getBroadcastManager();
    // A missing broadcast manager is treated as a failed send, so both end in the same log line.
    // There is no second attempt.
    const ErrorCode rc = broadcast != nullptr
                             ? broadcast->sendBroadcast(core->getUser(), kHeartBeatNow, "")
                             : ErrorCode(Aldrix::ERR_NO_INTERFACE);
    if (rc != Aldrix::ALDRIX_OK) {
        ZQ_LOG_ERROR << "发送广播消息通知Gateway进行心跳失败，错误码[0x" << std::hex << rc
                     << "]，Agent无法立刻心跳";
    }
}

void CAgentAboutDialog::_openConsoleLink(const char* suffix) {
    // Clicking a link before the address is known does nothing. The suffix is appended as it
    // stands, with no separator added.
    if (m_consoleHost.empty()) {
        return;
    }
    // The opener takes web links only.
    openUrlAsConsoleUser(m_consoleHost + suffix);
}

void CAgentAboutDialog::keyPressEvent(QKeyEvent* event) {
    // Return and Enter are swallowed here, because a QDialog would answer them by clicking its
    // default button. Escape goes through close(), so closeEvent runs as it does for the title bar
    // button.
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            event->accept();
            return;
        case Qt::Key_Escape:
            close();
            return;
        default:
            CLumraQDialogBase::keyPressEvent(event);
    }
}

void CAgentAboutDialog::closeEvent(QCloseEvent* event) {
    CLumraQDialogBase::closeEvent(event);
    // finishSynk is called only when hasTrigger reports true, and before the native window goes.
    if (hasTrigger()) {
        finishSynk(0);
    }
    // Frees the native window and those of its children, not the C++ object: labels, timer and
    // session last until the dialog is deleted.
    destroy(true, true);
}

}  // namespace lumra
