// The exit and uninstall prompts a user sees on a display: the Qt dialog answered through its
// widgets, its pictures compared with the reviewed ones, and the uninstaller's question asked
// from a process of its own that has no application yet.
#include <sys/stat.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "CAgentTray.h"
#include "PlugShowTest.h"
#include "ProtectionPassword.h"
#include "ScreenCompare.h"
#include "ServerHash.h"

extern "C" Aldrix::ErrorCode createPlugin(Aldrix::IAldrixUser* user, Quorvex::IPlugin** out);

namespace fs = std::filesystem;
namespace protection = Quorvex::protection;

namespace {

using namespace plugshowtest;
using PlugShow::CAgentTray;

// A user at the modal windows: each step runs once the window it waits for is up (it gets the
// window and says whether it acted). The steps run from this thread's event loop, which the
// prompt's own modal loop keeps turning.
class ModalUser {
public:
    using Step = std::function<bool(QWidget* modal)>;
    explicit ModalUser(std::vector<Step> steps) : m_steps(std::move(steps)) {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_started.start();
        m_timer.start();
    }
    bool finished() const { return m_next == m_steps.size(); }

private:
    void tick() {
        QWidget* modal = QApplication::activeModalWidget();
        if (m_next < m_steps.size() && modal != nullptr && modal->windowHandle() != nullptr &&
            modal->windowHandle()->isExposed() && m_steps[m_next](modal)) {
            ++m_next;
        }
        // Nobody hangs on a prompt that never came right: it is closed.
        if (m_next < m_steps.size() && m_started.elapsed() > 60000 && modal != nullptr) {
            ADD_FAILURE() << "step " << m_next << " never ran";
            m_next = m_steps.size();
            modal->close();
        }
    }
    std::vector<Step> m_steps;
    size_t m_next = 0;
    QTimer m_timer;
    QElapsedTimer m_started;
};

QString labelText(QWidget* w, const char* name) {
    auto* label = w->findChild<QLabel*>(name);
    return label != nullptr ? label->text() : QString();
}

void press(QWidget* w, const char* button) {
    auto* b = w->findChild<QPushButton*>(button);
    ASSERT_NE(b, nullptr) << button;
    b->click();
}

class VerifyPrompt : public ::testing::Test {
protected:
    void SetUp() override {
        resetProductState();
        standins().user.clearFailures();
        ErrorCode rc = 1;
        ASSERT_TRUE(onHostThread([&] {
            Quorvex::IPlugin* plugin = nullptr;
            rc = createPlugin(&standins().user, &plugin);
            rc = rc == 0 ? plugin->init() : rc;
        }));
        ASSERT_EQ(rc, 0u);
    }
    using ErrorCode = Aldrix::ErrorCode;
    Tree tree;
};

TEST_F(VerifyPrompt, TheConfirmationWhileTheProtectionIsOff) {
    ModalUser user({[](QWidget* w) {
        EXPECT_EQ(w->objectName(), "verifyDialog");
        EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_EQ(labelText(w, "labelMessage"), QStringLiteral("Agent安全退出"));
        EXPECT_TRUE(w->findChild<QLabel*>("labelMessage")->font().bold());
        EXPECT_EQ(labelText(w, "labelInformative"), QStringLiteral("是否要退出 Korvane Agent？"));
        EXPECT_EQ(w->findChild<QLineEdit*>("editPassword"), nullptr);
        EXPECT_TRUE(w->findChild<QPushButton*>("btnOk")->isDefault());
        EXPECT_EQ(w->findChild<QPushButton*>("btnCancel")->text(), QStringLiteral("取消"));
        // Centred on the screen.
        const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
        EXPECT_LE((w->frameGeometry().center() - centre).manhattanLength(), 4);
        lumratest::expectLooksLike(w->grab().toImage(), QStringLiteral("verify_exit_confirm.png"));
        press(w, "btnCancel");
        return true;
    }});
    EXPECT_FALSE(CAgentTray::instance()->_checkExit());
    EXPECT_TRUE(user.finished());

    // Return takes the default button, "确认".
    ModalUser enter({[](QWidget* w) {
        QTest::keyClick(w, Qt::Key_Return);
        return true;
    }});
    EXPECT_TRUE(CAgentTray::instance()->_checkExit());
    EXPECT_TRUE(enter.finished());
}

TEST_F(VerifyPrompt, AWrongPasswordShowsTheErrorThenAnEmptyField) {
    const std::string right = "Tr0ub4dor&3";
    putInt("plugbase", protection::kExitSwitchKey, 1);
    putText("plugbase", protection::kExitHashKey, serverHash(right));
    ModalUser user({
        [](QWidget* w) {
            auto* field = w->findChild<QLineEdit*>("editPassword");
            EXPECT_NE(field, nullptr);
            if (field == nullptr) {
                return true;
            }
            EXPECT_EQ(field->echoMode(), QLineEdit::Password);
            EXPECT_EQ(field->size(), QSize(200, 24));
            EXPECT_EQ(labelText(w, "labelInformative"),
                      QStringLiteral("管理员设置了退出保护，请输入密码以退出Agent程序"));
            QTest::keyClicks(field, "px");
            lumratest::expectLooksLike(w->grab().toImage(),
                                       QStringLiteral("verify_exit_password.png"));
            press(w, "btnOk");
            return true;
        },
        [](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            EXPECT_NE(box, nullptr) << w->objectName().toStdString();
            if (box == nullptr) {
                return true;
            }
            EXPECT_EQ(box->text(), QStringLiteral("密码错误，请重新输入"));
            EXPECT_EQ(box->icon(), QMessageBox::Critical);
            lumratest::expectLooksLike(w->grab().toImage(),
                                       QStringLiteral("verify_wrong_password.png"));
            box->button(QMessageBox::Ok)->click();
            return true;
        },
        [&right](QWidget* w) {
            auto* field = w->findChild<QLineEdit*>("editPassword");
            EXPECT_NE(field, nullptr);
            if (field == nullptr) {
                return true;
            }
            EXPECT_TRUE(field->text().isEmpty());
            QTest::keyClicks(field, QString::fromStdString(right));
            press(w, "btnOk");
            return true;
        },
    });
    EXPECT_TRUE(CAgentTray::instance()->_checkExit());
    EXPECT_TRUE(user.finished());
    EXPECT_TRUE(LogCapture::get().has("离开退出验证流程，结果为[允许退出]"));
}

// The uninstaller's process: the staged library loaded by the uninstaller's stand-in, which
// has no application, asks on this display and answers as the user would.
TEST_F(VerifyPrompt, TheUninstallerAsksFromAProcessOfItsOwn) {
    const std::string uninst = tree.install() + "uninst";
    fs::copy_file(zqtest::testPath("ZQ_FAKE_UNINST"), uninst);
    const std::string library = zqtest::testPath("ZQ_STAGED_PLUGSHOW");
    const std::string bundle = tree.dir.file("bundle/");
    struct Row {
        const char* answer;
        const char* result;
    };
    // The session bus its environment names is a program, which a root process never runs.
    const std::string recorder = tree.dir.file("bus-program");
    const std::string ran = tree.dir.file("bus-program.ran");
    zqtest::writeFile(recorder, "#!/bin/sh\nid -u >> '" + ran + "'\n");
    ::chmod(recorder.c_str(), 0755);
    for (const Row& row : {Row{"confirm", "0\n"}, Row{"cancel", "e0010013\n"}}) {
        SCOPED_TRACE(row.answer);
        fs::remove(uninst + ".check");
        fs::remove(uninst + ".prompt");
        const std::string picture = tree.dir.file(std::string("uninstall-") + row.answer + ".png");
        const zqtest::ProcessResult r = zqtest::runProcess(
            {"/usr/bin/env", "DBUS_SESSION_BUS_ADDRESS=unixexec:path=" + recorder, uninst,
             "--check", library, "bundle=" + bundle, std::string("answer=") + row.answer,
             "grab=" + picture});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(zqtest::readFile(uninst + ".check"), row.result);
        // The switch is absent: the confirmation only.
        EXPECT_EQ(zqtest::readFile(uninst + ".prompt"),
                  "Agent安全卸载\n是否要卸载 Korvane Agent？\nno password\n");
        lumratest::expectLooksLike(QImage(QString::fromStdString(picture)),
                                   QStringLiteral("verify_uninstall_confirm.png"));
        EXPECT_FALSE(fs::exists(ran)) << zqtest::readFile(ran);
    }

    // No display to ask on: refused, without a prompt.
    fs::remove(uninst + ".prompt");
    const zqtest::ProcessResult r = zqtest::runProcess(
        {uninst, "--check", library, "bundle=" + bundle, "answer=confirm", "nodisplay"},
        std::chrono::seconds(90));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(zqtest::readFile(uninst + ".check"), "e0010013\n");
    EXPECT_FALSE(fs::exists(uninst + ".prompt"));
}

}  // namespace
