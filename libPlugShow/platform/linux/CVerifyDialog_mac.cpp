/*
 * Asks for a confirmation or a password and records the answer. exec gives the provider's run a
 * closure, inside which open builds the prompt and a loop asks, checks and asks again. The Qt
 * provider runs that closure on the existing application's thread, or inside a QApplication made
 * for it. The prompt must be created and destroyed within the closure, because its widgets need a
 * living application.
 */
#include "CVerifyDialog_mac.h"

#include <string.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QThread>
#include <QVBoxLayout>
#include <cstdlib>
#include <cstring>

#include "CAgentTray_mac.h"
#include "PlugShowLog.h"
#include "system/qtenv.h"

namespace PlugShow {

namespace {

// Overwrites before clearing, since clear() alone leaves the characters in memory; a plain memset
// here could be optimised away, explicit_bzero is not.
void wipe(std::string& text) {
    if (!text.empty()) {
        explicit_bzero(&text[0], text.size());
    }
    text.clear();
}

// Whether an application made here could show windows: a platform that needs no display
// (offscreen, minimal), or an X display that accepts this process. Qt ends the process when it
// cannot open the display it was told to use, so that is found out first.
bool displayUsable() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform != nullptr && platform[0] != '\0' && std::strncmp(platform, "xcb", 3) != 0) {
        // `offscreen` gives true, while `wayland` and `wayland-egl` give false without a probe;
        // `xcb` or an unset or empty variable goes on to the DISPLAY test.
        return std::strncmp(platform, "wayland", 7) != 0;
    }
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0') {
        return false;
    }
    xcb_connection_t* connection = xcb_connect(display, nullptr);
    // xcb_connect hands back an object even when it fails, so the error has to be asked for, and
    // such an object still has to be disconnected.
    const bool usable = connection != nullptr && xcb_connection_has_error(connection) == 0;
    if (connection != nullptr) {
        xcb_disconnect(connection);
    }
    return usable;
}

// Sizes the window first, as the position depends on it: 420x200 on an available area of 1920x1040
// at the origin lands at (750, 420).
void centre(QWidget* window) {
    window->adjustSize();
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

class QtVerifyPrompt : public IVerifyPrompt {
public:
    explicit QtVerifyPrompt(const VerifyDialogParams& request) {
        m_dialog.setObjectName(QStringLiteral("verifyDialog"));
        m_dialog.setWindowTitle(QString::fromUtf8(request.messageText));
        m_dialog.setWindowFlags((m_dialog.windowFlags() | Qt::WindowStaysOnTopHint) &
                                ~Qt::WindowContextHelpButtonHint);
        m_dialog.setModal(true);

        auto* icon = new QLabel(&m_dialog);
        icon->setObjectName(QStringLiteral("labelIcon"));
        icon->setPixmap(
            m_dialog.style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(48, 48));
        icon->setAlignment(Qt::AlignTop);

        auto* message = new QLabel(QString::fromUtf8(request.messageText), &m_dialog);
        message->setObjectName(QStringLiteral("labelMessage"));
        QFont bold = message->font();
        bold.setBold(true);
        message->setFont(bold);
        auto* informative = new QLabel(QString::fromUtf8(request.informativeText), &m_dialog);
        informative->setObjectName(QStringLiteral("labelInformative"));
        informative->setWordWrap(true);

        auto* texts = new QVBoxLayout();
        texts->addWidget(message);
        texts->addWidget(informative);
        // Without a check there is no field, and m_field staying null is how ask tells a plain
        // confirmation.
        if (request.passwordCheck != nullptr) {
            m_field = new QLineEdit(&m_dialog);
            m_field->setObjectName(QStringLiteral("editPassword"));
            m_field->setEchoMode(QLineEdit::Password);
            m_field->setFixedSize(200, 24);
            texts->addWidget(m_field);
        }

        auto* cancel = new QPushButton(QStringLiteral("取消"), &m_dialog);
        cancel->setObjectName(QStringLiteral("btnCancel"));
        // In a dialog a focused auto-default button takes the Enter key; with this off, Enter
        // stays with the confirm button.
        cancel->setAutoDefault(false);
        auto* ok = new QPushButton(QStringLiteral("确认"), &m_dialog);
        ok->setObjectName(QStringLiteral("btnOk"));
        ok->setDefault(true);
        // exec() in ask returns what these two slots set; closing the window or pressing Escape
        // counts as reject as well.
        QObject::connect(ok, &QPushButton::clicked, &m_dialog, &QDialog::accept);
        QObject::connect(cancel, &QPushButton::clicked, &m_dialog, &QDialog::reject);
        auto* buttons = new QHBoxLayout();
        buttons->addStretch(1);
        buttons->addWidget(cancel);
        buttons->addWidget(ok);
        texts->addLayout(buttons);

        auto* top = new QHBoxLayout(&m_dialog);
        top->addWidget(icon);
        top->addLayout(texts, 1);
        m_dialog.setMinimumWidth(420);
        // Last, because adjustSize needs the finished layout.
        centre(&m_dialog);
    }

    bool ask(std::string& typed) override {
        if (m_field != nullptr) {
            m_field->setFocus();
        }
        m_dialog.raise();
        m_dialog.activateWindow();
        const bool confirmed = m_dialog.exec() == QDialog::Accepted;
        // The text is handed over on a cancel too, so the caller has to wipe `typed` on both
        // answers.
        if (m_field != nullptr) {
            QByteArray utf8 = m_field->text().toUtf8();
            typed.assign(utf8.constData(), static_cast<size_t>(utf8.size()));
            explicit_bzero(utf8.data(), static_cast<size_t>(utf8.size()));
            m_field->clear();
        }
        return confirmed;
    }

    // The password dialog has closed by now, so this box is a top-level window and needs its own
    // stay-on-top flag.
    void showWrongPassword() override {
        QMessageBox box(QMessageBox::Critical, m_dialog.windowTitle(),
                        QStringLiteral("密码错误，请重新输入"), QMessageBox::Ok);
        box.setObjectName(QStringLiteral("wrongPasswordBox"));
        box.setWindowFlags(box.windowFlags() | Qt::WindowStaysOnTopHint);
        centre(&box);
        box.exec();
    }

private:
    QDialog m_dialog;
    QLineEdit* m_field = nullptr;
};

class QtVerifyPrompts : public IVerifyPromptProvider {
public:
    bool run(const std::function<void()>& work) override {
        // Qt allows one application object per process, so none is made when one exists; if that
        // one is a plain QCoreApplication, runOnUiThread refuses and so does this.
        if (QCoreApplication::instance() != nullptr) {
            // The agent's worker: its application's thread shows the prompt (the tray's
            // menu actions already run there).
            return runOnUiThread([&] {
                work();
                // Handles events left over from the closed prompt, for about 10 ms at most.
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            });
        }
        // A process of its own, such as the uninstaller: an application for the prompt's
        // life, when there is a display to show it on.
        if (!displayUsable()) {
            PS_LOG_ERROR << "无法连接图形界面，不能显示验证窗口";
            return false;
        }
        // Widgets only, and no session bus in a root host process (system/qtenv.h).
        sys::prepareQtEnvironment();
        // Static because QApplication keeps references to argc and argv for its whole life.
        static int argc = 1;
        static char name[] = "PlugShow";
        static char* argv[] = {name, nullptr};
        {
            // The block ends the application before run returns, so the next call finds none and
            // makes a new one.
            QApplication app(argc, argv);
            work();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }

    std::unique_ptr<IVerifyPrompt> open(const VerifyDialogParams& request) override {
        return std::make_unique<QtVerifyPrompt>(request);
    }
};

}  // namespace

IVerifyPromptProvider& qtVerifyPrompts() {
    static QtVerifyPrompts* s_prompts = new QtVerifyPrompts();
    return *s_prompts;
}

CVerifyDialog_mac::CVerifyDialog_mac(IVerifyPromptProvider* prompts)
    : m_prompts(prompts != nullptr ? prompts : &qtVerifyPrompts()) {}

bool CVerifyDialog_mac::exec(const VerifyDialogParams* request) {
    if (request == nullptr) {
        return false;
    }
    // Reset first, so an earlier acceptance cannot stand for this request.
    m_result = false;
    bool confirmed = false;
    const bool shown = m_prompts->run([&] {
        std::unique_ptr<IVerifyPrompt> prompt = m_prompts->open(*request);
        // `confirmed` is still false here, so a prompt that could not be made counts as a refusal.
        if (prompt == nullptr) {
            return;
        }
        for (;;) {
            std::string typed;
            // Overwritten in each round: wrong password then cancel ends with false, wrong then
            // right ends with true.
            confirmed = prompt->ask(typed);
            if (!confirmed || request->passwordCheck == nullptr) {
                wipe(typed);
                break;
            }
            const bool accepted = request->passwordCheck(typed.c_str());
            wipe(typed);
            if (accepted) {
                break;
            }
            prompt->showWrongPassword();
        }
    });
    m_result = shown && confirmed;
    return true;
}

}  // namespace PlugShow
