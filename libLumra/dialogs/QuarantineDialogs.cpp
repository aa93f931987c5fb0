/*
 * Holds two fixed-layout dialogs, each building its widgets by hand in setupUi before its
 * constructor wires them. The isolation notice floats above other windows, shows a heading and a
 * text that signals can replace, and returns no answer. The restore confirmation asks what to do
 * when a file of the same name exists: its three choices, the title bar's close and Escape all go
 * through _answer, and closeEvent hands the stored number to finishSynk. Texts for the
 * confirmation arrive as UTF-8 pointers, where null means "leave as it is".
 */
#include "dialogs/QuarantineDialogs.h"

#include <QCloseEvent>
#include <QCursor>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "widgets/CWarnDialogTitleBar.h"
#include "widgets/MainUIWidgets.h"

namespace lumra {

namespace {

// The style of one choice of the restore confirmation: its picture on the left, the hover
// picture and background under the pointer.
QString choiceStyle(const char* image) {
    // One arg() call fills both places, so "restore_cancel" yields restore_cancel.png and
    // restore_cancel_hover.png. Both pictures must exist in the resources under that naming.
    return QStringLiteral(
               "QPushButton{image:url(:/QuarantineRestoreConfirmDialog/%1.png);"
               "image-position:left;}"
               "QPushButton:hover{image:url(:/QuarantineRestoreConfirmDialog/%1_hover.png);"
               "background:#eceef2;}")
        .arg(QLatin1String(image));
}

}  // namespace

// ---- the isolation notice

quarantineTerminalWindow::quarantineTerminalWindow(QWidget* parent) : CLumraQDialogBase(parent) {
    // Must come first, as the lines below use the title bar and the final size.
    setupUi();
    // Added to the existing flags so that the dialog's own are kept. Done before showing, because
    // changing the flags of a visible window hides it.
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // Leaves the strip around the white panel see-through; without it the frame of the larger
    // dialog would be visible.
    setAttribute(Qt::WA_TranslucentBackground);
    setModal(false);
    m_titleBar->setTargetWindow(this);
    m_titleBar->setTitle("终端已隔离");
    addDropShadow(this);
    // Works on the 476 by 326 size that setupUi has already fixed.
    centerOnScreen(this);
    // Closes without recording anything, as nobody waits for this notice.
    connect(m_titleBar, &CWarnDialogTitleBar::OnCloseClicked, this, &QWidget::close);
    connect(this, &quarantineTerminalWindow::signalSetTitle, this,
            &quarantineTerminalWindow::slotSetTitle);
    connect(this, &quarantineTerminalWindow::signalSetContent, this,
            &quarantineTerminalWindow::slotSetContent);
}

void quarantineTerminalWindow::setupUi() {
    setObjectName(QStringLiteral("quarantineTerminalWindow"));
    resize(476, 326);
    // The panel below is placed by coordinates and not by a layout, so the dialog's size has to
    // stay fixed for the two to match.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setWindowTitle(QStringLiteral("quarantineTerminalWindow"));
    setStyleSheet(QStringLiteral("#mainWindow\n{\n\tbackground-color: white;\n}"));

    m_mainWindow = new QWidget(this);
    // The dialog's style sheet finds the panel by this object name; renaming it alone would lose
    // the white background.
    m_mainWindow->setObjectName(QStringLiteral("mainWindow"));
    // Inside 476 by 326 this leaves 10 pixels at the left and top and 16 at the right and bottom.
    m_mainWindow->setGeometry(10, 10, 450, 300);
    m_mainWindow->setMinimumSize(450, 300);
    auto* column = new QVBoxLayout(m_mainWindow);
    column->setObjectName(QStringLiteral("verticalLayout_3"));
    column->setSpacing(10);
    column->setContentsMargins(0, 0, 0, 47);

    m_titleBar = new CWarnDialogTitleBar(m_mainWindow);
    m_titleBar->setObjectName(QStringLiteral("titleBar"));
    column->addWidget(m_titleBar);

    auto* upContainer = new QWidget(m_mainWindow);
    upContainer->setObjectName(QStringLiteral("up_container"));
    auto* upRow = new QHBoxLayout(upContainer);
    upRow->setSpacing(6);
    upRow->setContentsMargins(15, 0, 15, 0);
    auto* up = new QWidget(upContainer);
    up->setObjectName(QStringLiteral("up"));
    // Has this plain QWidget paint the red background and border its style sheet asks for.
    up->setAttribute(Qt::WA_StyledBackground);
    up->setStyleSheet(QStringLiteral("#up{background:#E32424;border:1px solid red;}"));
    auto* banner = new QHBoxLayout(up);
    banner->setSpacing(10);
    banner->setContentsMargins(9, 20, 9, 20);

    auto* warnContainer = new QWidget(up);
    warnContainer->setObjectName(QStringLiteral("warnContainer"));
    auto* warnColumn = new QVBoxLayout(warnContainer);
    warnColumn->setSpacing(6);
    warnColumn->setContentsMargins(0, 0, 0, 0);
    m_warn = new QLabel(warnContainer);
    m_warn->setObjectName(QStringLiteral("warn"));
    // The picture is a border-image, which is stretched to fill the label, so this size sets how
    // large it is drawn.
    m_warn->setFixedSize(36, 27);
    m_warn->setStyleSheet(QStringLiteral(
        "border-image:url(:/TerminalQuarantineWindow/TerminalQuarantineWindow/warn.png);"));
    m_warn->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    warnColumn->addWidget(m_warn);
    // Takes the spare height below the icon and so keeps it at the top, level with the heading.
    warnColumn->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    banner->addWidget(warnContainer);

    auto* text = new QVBoxLayout();
    text->setObjectName(QStringLiteral("text"));
    text->setSpacing(6);
    m_textTitle = new QLabel(up);
    m_textTitle->setObjectName(QStringLiteral("textTitle"));
    // QLabel would otherwise guess the format and could render tags in a supplied text as markup.
    // The content label below is set the same way.
    m_textTitle->setTextFormat(Qt::PlainText);
    m_textTitle->setStyleSheet(QStringLiteral(
        "font-family:\"Microsoft YaHei\";font-size:16px;font-weight:400;line-height:26px;"
        "color:white;"));
    m_textTitle->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Stands until signalSetTitle replaces it, as does the default content below.
    m_textTitle->setText(QStringLiteral("您的PC上检出了恶意文件或可疑行为!"));
    text->addWidget(m_textTitle);
    m_textContent = new QLabel(up);
    m_textContent->setObjectName(QStringLiteral("textContent"));
    m_textContent->setTextFormat(Qt::PlainText);
    m_textContent->setMinimumSize(339, 26);
    m_textContent->setStyleSheet(QStringLiteral(
        "font-family:\"Microsoft YaHei\";font-size:12px;line-height:24px;color:white;"));
    m_textContent->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_textContent->setWordWrap(true);
    m_textContent->setText(
        QStringLiteral("您的系统网络网络连接已被安全管理员限制。请联系管理员获取更多信息。"));
    text->addWidget(m_textContent);
    banner->addLayout(text);
    upRow->addWidget(up);
    column->addWidget(upContainer);

    auto* bottom = new QHBoxLayout();
    bottom->setObjectName(QStringLiteral("bottom"));
    bottom->setSpacing(6);
    // Together with the equal spacer after the picture this centres it: 355 of the panel's 450
    // pixels are used and the rest is split between both sides.
    bottom->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_bottomPic = new QLabel(m_mainWindow);
    m_bottomPic->setObjectName(QStringLiteral("bottomPic"));
    m_bottomPic->setFixedSize(355, 46);
    m_bottomPic->setStyleSheet(QStringLiteral(
        "border-image:url(:/TerminalQuarantineWindow/TerminalQuarantineWindow/bottom.png);"));
    bottom->addWidget(m_bottomPic);
    bottom->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    column->addLayout(bottom);
    setFixedSize(476, 326);
}

// Changes the heading in the red banner; the title bar keeps the text the constructor gave it.
void quarantineTerminalWindow::slotSetTitle(QString title) {
    m_textTitle->setText(title);
}

void quarantineTerminalWindow::slotSetContent(QString content) {
    m_textContent->setText(content);
}

// Swallows Escape, which QDialog would take as a rejection and hide the notice. The other keys are
// handled as usual.
void quarantineTerminalWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    CLumraQDialogBase::keyPressEvent(event);
}

// ---- the restore confirmation

CQuarantineRestoreConfirmDialog::CQuarantineRestoreConfirmDialog(QWidget* parent)
    : CLumraQDialogBase(parent) {
    // Creates the widgets and the title bar that the rest of the constructor works on.
    setupUi();
    addShadow(m_window);
    m_titleBar->setTargetWindow(this);
    m_titleBar->setTitle("替换或同时保留文件");
    m_titleBar->setVisibleMask(0x31);
    m_titleBar->applyLogo();

    connect(this, &CQuarantineRestoreConfirmDialog::sigSetTargetPath, this,
            &CQuarantineRestoreConfirmDialog::slotSetTargetPath);
    connect(this, &CQuarantineRestoreConfirmDialog::sigSetTargetFileName, this,
            &CQuarantineRestoreConfirmDialog::slotSetTargetFileName);
    connect(this, &CQuarantineRestoreConfirmDialog::sigSetTitle, this,
            &CQuarantineRestoreConfirmDialog::slotSetTitle);
    // Every choice ends in _answer, and closing from the title bar counts as cancelling the
    // restore.
    connect(m_replace, &QPushButton::clicked, this, [this] { _answer(kReplace); });
    connect(m_keepBoth, &QPushButton::clicked, this, [this] { _answer(kKeepBoth); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { _answer(kCancel); });
    connect(m_titleBar, &CMainUITitleBar::sigOnCloseClicked, this, [this] { _answer(kCancel); });
    // The target path shows as the link's tool tip; the link itself opens nothing.
}

void CQuarantineRestoreConfirmDialog::setupUi() {
    setObjectName(QStringLiteral("CQuarantineRestoreConfirmDialog"));
    resize(520, 316);
    setWindowTitle(QStringLiteral("CQuarantineRestoreConfirmDialog"));
    auto* outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("verticalLayout_9"));
    outer->setSpacing(0);
    // The 20-pixel margins around the panel's minimum of 480 by 276 make up the initial 520 by
    // 316.
    outer->setContentsMargins(20, 20, 20, 20);

    m_window = new QWidget(this);
    m_window->setObjectName(QStringLiteral("window"));
    m_window->setMinimumSize(480, 276);
    m_window->setAttribute(Qt::WA_StyledBackground);
    // The first rule matches the panel by its object name, the second gives everything inside it
    // the common font and colour.
    m_window->setStyleSheet(
        QStringLiteral("#window{background:white;border:1px solid #C0C0C0;}"
                       "#window *{font:400 12px 'Microsoft Yahei';color:#3C4044;}"));
    auto* column = new QVBoxLayout(m_window);
    column->setObjectName(QStringLiteral("verticalLayout_8"));
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);

    m_titleBar = new CMainUITitleBar(m_window);
    m_titleBar->setObjectName(QStringLiteral("titleBar"));
    m_titleBar->setMinimumHeight(33);
    column->addWidget(m_titleBar);

    auto* mainContent = new QWidget(m_window);
    mainContent->setObjectName(QStringLiteral("mainContent"));
    auto* contentColumn = new QVBoxLayout(mainContent);
    contentColumn->setObjectName(QStringLiteral("verticalLayout_7"));
    contentColumn->setSpacing(0);
    contentColumn->setContentsMargins(26, 0, 26, 0);
    auto* textArea = new QWidget(mainContent);
    textArea->setObjectName(QStringLiteral("textArea"));
    auto* textColumn = new QVBoxLayout(textArea);
    textColumn->setObjectName(QStringLiteral("verticalLayout"));
    textColumn->setContentsMargins(0, 15, 0, 0);

    auto* topLine = new QHBoxLayout();
    topLine->setObjectName(QStringLiteral("topLine"));
    topLine->setSpacing(4);
    topLine->setContentsMargins(0, 0, 0, 0);
    m_label = new QLabel(QStringLiteral("正在将 1 个项目移动到"), textArea);
    m_label->setObjectName(QStringLiteral("label"));
    topLine->addWidget(m_label);
    m_openTargetPath = new QPushButton(QStringLiteral("目标路径"), textArea);
    m_openTargetPath->setObjectName(QStringLiteral("button_openTargetPath"));
    m_openTargetPath->setCursor(QCursor(Qt::PointingHandCursor));
    // Keeps the link out of the Tab order, so clicking or tabbing never leaves the focus on it.
    m_openTargetPath->setFocusPolicy(Qt::NoFocus);
    m_openTargetPath->setStyleSheet(
        QStringLiteral("QPushButton {\nborder: none;\nbackground: none;\ncolor: #3f81e4;\n"
                       "padding-top: 2px;\n}"));
    topLine->addWidget(m_openTargetPath);
    // Takes the free width, so the sentence and the link stay together at the left.
    topLine->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    textColumn->addLayout(topLine);

    auto* detailBox = new QWidget(textArea);
    detailBox->setObjectName(QStringLiteral("widget"));
    // A sheet set nearer to a widget wins over one from further up, so this text is drawn at 14
    // pixels and not at the panel's 12.
    detailBox->setStyleSheet(QStringLiteral("font-size: 14px;"));
    auto* detailRow = new QHBoxLayout(detailBox);
    detailRow->setObjectName(QStringLiteral("horizontalLayout_2"));
    detailRow->setContentsMargins(0, 15, 0, 0);
    m_detail = new QLabel(detailBox);
    m_detail->setObjectName(QStringLiteral("label_detail"));
    // Shows the file name exactly as given, even where it looks like markup.
    m_detail->setTextFormat(Qt::PlainText);
    m_detail->setWordWrap(true);
    // Holds a placeholder name until slotSetTargetFileName rebuilds the sentence.
    m_detail->setText(QStringLiteral("目标路径已存在一个名为 \"文件名\" 的同名文件"));
    detailRow->addWidget(m_detail);
    textColumn->addWidget(detailBox);
    textColumn->addItem(new QSpacerItem(5, 20, QSizePolicy::Minimum, QSizePolicy::Fixed));
    contentColumn->addWidget(textArea);
    column->addWidget(mainContent);

    auto* buttonArea = new QWidget(m_window);
    buttonArea->setObjectName(QStringLiteral("buttonArea"));
    // Fits the content exactly: three choices of 38, two gaps of 3 and the margins of 20 and 25
    // make 114 + 6 + 45 = 165.
    buttonArea->setMinimumHeight(165);
    buttonArea->setStyleSheet(QStringLiteral(
        "QPushButton{background:transparent;border:none;text-align:left;padding-left:9px;"
        "padding-top:9px;padding-bottom:9px;}"
        "QPushButton:hover{background:#eceef2;}"));
    auto* buttons = new QVBoxLayout(buttonArea);
    buttons->setObjectName(QStringLiteral("verticalLayout_2"));
    buttons->setSpacing(3);
    buttons->setContentsMargins(9, 20, 9, 25);
    // Absorbs any extra height above the choices and so keeps them together at the bottom.
    buttons->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    // Builds one choice and appends it to the column, so the order of the calls below is the order
    // on screen. The button's own sheet adds the picture to the general look set on buttonArea.
    auto choice = [&](const char* name, const char* text, const char* image) {
        auto* button = new QPushButton(QString::fromUtf8(text), buttonArea);
        button->setObjectName(QLatin1String(name));
        button->setMinimumHeight(38);
        // With no focus and with Return and Enter swallowed by keyPressEvent, the choices react to
        // the mouse alone; the keyboard can only cancel, through Escape.
        button->setFocusPolicy(Qt::NoFocus);
        button->setStyleSheet(choiceStyle(image));
        buttons->addWidget(button);
        return button;
    };
    // The leading spaces keep the text clear of the picture that choiceStyle draws at the left
    // edge.
    m_replace = choice("button_replace", "       替换目标中的文件", "restore_replace");
    m_keepBoth = choice("button_keepBoth", "       同时保留两个文件", "restore_keepBoth");
    m_cancel = choice("button_cancel", "       取消恢复操作", "restore_cancel");
    column->addWidget(buttonArea);
    outer->addWidget(m_window);
}

void CQuarantineRestoreConfirmDialog::slotSetTargetPath(const char* targetPath) {
    if (targetPath == nullptr) {
        return;
    }
    m_targetPath = QString::fromUtf8(targetPath);
    // The link's caption stays the same; the path itself appears only when the pointer rests on
    // it.
    m_openTargetPath->setToolTip(m_targetPath);
}

void CQuarantineRestoreConfirmDialog::slotSetTargetFileName(const char* targetFileName) {
    if (targetFileName == nullptr) {
        return;
    }
    m_targetFileName = QString::fromUtf8(targetFileName);
    // Writes the whole sentence anew, so a second call replaces the first name. For "report.txt"
    // it reads 目标路径已存在一个名为 "report.txt" 的同名文件.
    m_detail->setText(QStringLiteral("目标路径已存在一个名为 \"") + m_targetFileName +
                      QStringLiteral("\" 的同名文件"));
}

void CQuarantineRestoreConfirmDialog::slotSetTitle(const char* title) {
    if (title == nullptr) {
        return;
    }
    m_titleBar->setTitle(title);
}

// Both copies are set before close(), because closeEvent runs inside that call and passes m_answer
// on. A close that does not come through here reports whatever m_answer already holds.
void CQuarantineRestoreConfirmDialog::_answer(int answer) {
    m_answer = answer;
    setHeldAnswer(answer);
    close();
}

void CQuarantineRestoreConfirmDialog::showEvent(QShowEvent* event) {
    // Done at each show, since a long file name wraps and changes the height; the position is set
    // only after the size is known.
    adjustSize();
    adjustPosition(nullptr);
    m_titleBar->applyLogo();
    CLumraQDialogBase::showEvent(event);
}

void CQuarantineRestoreConfirmDialog::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Escape:
            // Leaving this to QDialog would reject the dialog without storing the cancel answer.
            _answer(kCancel);
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Accepted and dropped, so that Enter cannot trigger a default button and with it a
            // choice such as replacing the file.
            event->accept();
            return;
        default:
            CLumraQDialogBase::keyPressEvent(event);
    }
}

void CQuarantineRestoreConfirmDialog::closeEvent(QCloseEvent* event) {
    CLumraQDialogBase::closeEvent(event);
    // Comes after the base class has handled the event and ends the method, so no member is used
    // once the answer is delivered.
    finishSynk(m_answer);
}

}  // namespace lumra
