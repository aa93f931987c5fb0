// The permission relay across processes: a requesting program with the package's client, and
// a host with the user interface's real event loop (offscreen) and the package's server, both
// staged beside the framework in a temporary tree; the host sees this test's console user
// through logind's files in a mount namespace of its own. The link opener and the network
// extension program are recording stand-ins; the gateway is the signed stand-in with a console
// address in its address table.
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FrameworkUser.h"
#include "ISysGrant.h"
#include "RelayControl.h"
#include "SysGrantTest.h"
#include "TestSupport.h"
#include "system/blockedipc.h"

namespace {

namespace fs = std::filesystem;
using relaytest::Controller;

// How long a stand-in program may take to answer one command.
const std::chrono::milliseconds kAnswerWait = zqtest::patience(std::chrono::seconds(15));

constexpr char kConsole[] = "https://c.example:8443/x/y";
const std::string kExtension =
    ".Korvane Agent Extension/Korvane Agent Extension.app/Contents/MacOS/Korvane Agent Extension";

// A user of the user database other than root: 1000 where it exists, else nobody.
uint32_t someUser() {
    for (uint32_t uid : {1000u, 65534u}) {
        if (::getpwuid(uid) != nullptr) {
            return uid;
        }
    }
    return 0;
}

std::string typeOneContent(const std::string& name) {
    return "为了保护您的系统安全，请您执行以下操作：\\n\\n  1. 点击下方\"开启授权\"按钮;\\n  2. "
           "在弹出的窗口中勾选\"" +
           name + "\"旁的开关;\\n\\n操作完成后本提示将自动关闭!";
}

// "key=value" fields of one dialog's lines in a dump.
struct Dialog {
    std::map<std::string, std::string> fields;
    std::string title, ok, cancel, tipTitle, detail;
    bool visible = false;
    bool onTop = false;
    int x = 0, y = 0, browserHeight = 0, documentHeight = 0;
};

std::vector<Dialog> parseDump(const std::string& text) {
    std::vector<Dialog> out;
    std::istringstream in(text);
    std::string line;
    auto after = [](const std::string& l, const std::string& key) {
        return l.rfind(key, 0) == 0 ? l.substr(key.size()) : std::string();
    };
    auto number = [](const std::string& l, const std::string& key) {
        const size_t at = l.find(" " + key + "=");
        const size_t start =
            at == std::string::npos ? (l.rfind(key + "=", 0) == 0 ? 0 : l.npos) : at + 1;
        return start == std::string::npos ? -1 : std::atoi(l.c_str() + start + key.size() + 1);
    };
    while (std::getline(in, line)) {
        if (line.rfind("dialog ", 0) == 0) {
            out.emplace_back();
            out.back().visible = number(line, "visible") == 1;
            out.back().onTop = number(line, "ontop") == 1;
            out.back().x = number(line, "x");
            out.back().y = number(line, "y");
        } else if (out.empty()) {
            continue;
        } else if (line.rfind("title=", 0) == 0) {
            out.back().title = after(line, "title=");
        } else if (line.rfind("ok=", 0) == 0) {
            out.back().ok = line.substr(3, line.rfind(" visible=") - 3);
        } else if (line.rfind("cancel=", 0) == 0) {
            out.back().cancel = line.substr(7, line.rfind(" visible=") - 7);
        } else if (line.rfind("tipTitle=", 0) == 0) {
            out.back().tipTitle = after(line, "tipTitle=");
        } else if (line.rfind("detail=", 0) == 0) {
            out.back().detail = after(line, "detail=");
        } else if (line.rfind("browserHeight=", 0) == 0) {
            out.back().browserHeight = number(line, "browserHeight");
            out.back().documentHeight = number(line, "documentHeight");
        }
    }
    return out;
}

struct OpenerRecord {
    uint32_t uid = 0;
    std::vector<std::string> args;
};

class Relay : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0 ||
            zqtest::runProcess({"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/true"})
                    .exitCode != 0) {
            GTEST_SKIP() << "needs root and private mounts";
        }
        m_console = someUser();
        ASSERT_NE(m_console, 0u);
        ::chmod(m_dir.path().c_str(), 0755);
        const std::string stage = zqtest::testPath("ZQ_STAGE_DIR");
        m_host = zqtest::stageCopy(m_tree, zqtest::testPath("ZQ_RELAY_HOST"),
                                   {stage + "/libAldrix.dylib", stage + "/libAldrix.xml",
                                    stage + "/libLumra.dylib", stage + "/libSysGrant.dylib"});
        m_requester = m_tree + "/relay_requester";
        fs::copy_file(zqtest::testPath("ZQ_RELAY_REQUESTER"), m_requester);
        ::chmod(m_requester.c_str(), 0755);
        fs::create_directories(m_tree + "/framework");
        fs::copy_file(zqtest::testPath("ZQ_FAKE_GATEWAY_SIGNED"),
                      m_tree + "/framework/libcloudgate.dylib");
        zqtest::writeFile(m_tree + "/framework/gateway.netconfig",
                          std::string("protocol=") + kConsole + "\n");
        zqtest::writeFile(m_tree + "/logger.dat", "log_level=5\nis_sync_write=1\n");

        fs::create_directories(m_dir.file("opener/records"));
        ::chmod(m_dir.file("opener").c_str(), 0755);
        ::chmod(m_dir.file("opener/records").c_str(), 01777);
        fs::copy_file(zqtest::testPath("LUMRA_FAKE_OPENER"), m_dir.file("opener/opener"));
        ::chmod(m_dir.file("opener/opener").c_str(), 0755);

        fs::create_directories(m_dir.file("logind/seats"));
        zqtest::writeFile(m_dir.file("logind/seats/seat0"),
                          "ACTIVE=c1\nACTIVE_UID=" + std::to_string(m_console) + "\n");
        fs::create_directories(m_dir.file("runtime"));
        ::chmod(m_dir.file("runtime").c_str(), 0700);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
        ::setenv("XDG_RUNTIME_DIR", m_dir.file("runtime").c_str(), 1);

        // This process reaches the tree's sockets too, as a peer of its own.
        fs::create_directories(m_dir.file("fb"));
        ::chmod(m_dir.file("fb").c_str(), 0700);
        sys::systemobj::setSocketDirectories(m_tree + "/", m_dir.file("fb/"));
        zqtest::frameworkUser();
    }

    void TearDown() override {
        for (pid_t pid : m_children) {
            if (::waitpid(pid, nullptr, WNOHANG) == 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    }

    // The host, once its server answered (its code, "" when it did not start).
    std::string startHost(pid_t* pid = nullptr) {
        const std::string control = m_dir.file("host" + std::to_string(++m_hosts));
        fs::create_directories(control);
        m_hostControl = std::make_unique<Controller>(control, kAnswerWait);
        const pid_t child = zqtest::startInPrivateMounts(
            "mount -t tmpfs tmpfs /run && mkdir -p /run/systemd && mount --bind '" +
                m_dir.file("logind") + "' /run/systemd",
            {m_host, control, m_dir.file("opener/opener"), m_dir.file("apps")});
        m_children.push_back(child);
        if (pid != nullptr) {
            *pid = child;
        }
        std::string code;
        // An instrumented Qt program on a starved machine may take most of a minute to start.
        zqtest::waitFor([&] { return relaytest::readWhole(control + "/server", &code); },
                        std::chrono::seconds(60));
        return code;
    }

    pid_t startRequester() {
        const std::string control = m_dir.file("req" + std::to_string(++m_requesters));
        fs::create_directories(control);
        m_requesterControl = std::make_unique<Controller>(control, kAnswerWait);
        const pid_t child = zqtest::startProcess({m_requester, control});
        m_children.push_back(child);
        return child;
    }

    std::string request(int type, int n, int action, const std::string& name) {
        return m_requesterControl->ask("req " + std::to_string(type) + " " + std::to_string(n) +
                                       " " + std::to_string(action) + " " + name);
    }

    std::vector<Dialog> dialogs() { return parseDump(m_hostControl->ask("dump")); }
    // Waits until the host has `count` dialogs, `visible` of them shown.
    bool waitDialogs(size_t count, size_t visible,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return zqtest::waitFor(
            [&] {
                const std::vector<Dialog> all = dialogs();
                size_t shown = 0;
                for (const Dialog& d : all) {
                    shown += d.visible ? 1 : 0;
                }
                return all.size() == count && shown == visible;
            },
            timeout, std::chrono::milliseconds(50));
    }

    std::vector<OpenerRecord> openerRecords() {
        std::vector<OpenerRecord> out;
        for (const auto& entry : fs::directory_iterator(m_dir.file("opener/records"))) {
            if (entry.path().extension() == ".part") {
                continue;
            }
            std::ifstream in(entry.path());
            OpenerRecord r;
            std::string line;
            while (std::getline(in, line)) {
                if (line.rfind("uid ", 0) == 0) {
                    r.uid = static_cast<uint32_t>(std::stoul(line.substr(4)));
                } else if (line.rfind("argc ", 0) == 0) {
                    const int argc = std::stoi(line.substr(5));
                    for (int i = 1; i < argc && std::getline(in, line); ++i) {
                        std::string arg;
                        for (size_t k = 0; k + 1 < line.size(); k += 2) {
                            arg.push_back(
                                static_cast<char>(std::stoi(line.substr(k, 2), nullptr, 16)));
                        }
                        r.args.push_back(arg);
                    }
                }
            }
            out.push_back(r);
        }
        return out;
    }

    void installExtension(bool signedCopy) {
        const std::string path = m_dir.file("apps/" + kExtension);
        fs::create_directories(fs::path(path).parent_path());
        // The stand-in writes its record beside itself, as whoever runs it.
        ASSERT_EQ(::chown(fs::path(path).parent_path().c_str(), m_console, 0), 0);
        fs::remove(path);
        fs::copy_file(zqtest::testPath(signedCopy ? "ZQ_FAKE_PROGRAM_SIGNED" : "ZQ_FAKE_PROGRAM"),
                      path);
        ::chmod(path.c_str(), 0755);
    }
    std::string extensionArgs() {
        std::string text;
        relaytest::readWhole(m_dir.file("apps/" + kExtension + ".args"), &text);
        return text;
    }

    std::string logs() { return zqtest::treeLogs(m_tree); }

    void expectLooksLike(const std::string& name, size_t index) {
        const std::string actual = m_dir.file(name);
        ASSERT_EQ(m_hostControl->ask("grab " + std::to_string(index) + " " + actual), "ok");
        const std::string reference = zqtest::testPath("ZQ_RELAY_REFERENCE_DIR") + "/" + name;
        if (std::getenv("LUMRA_WRITE_REFERENCES") != nullptr) {
            fs::copy_file(actual, reference, fs::copy_options::overwrite_existing);
        }
        const QImage got =
            QImage(QString::fromStdString(actual)).convertToFormat(QImage::Format_ARGB32);
        const QImage expected =
            QImage(QString::fromStdString(reference)).convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(expected.isNull()) << reference;
        ASSERT_EQ(got.size(), expected.size()) << actual;
        int differing = 0;
        for (int y = 0; y < got.height(); ++y) {
            for (int x = 0; x < got.width(); ++x) {
                const QRgb a = got.pixel(x, y);
                const QRgb b = expected.pixel(x, y);
                const int d =
                    std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
                differing += d > 48 ? 1 : 0;
            }
        }
        EXPECT_LE(differing * 100, got.width() * got.height())
            << differing << " pixels; " << actual;
    }

    zqtest::TempDir m_dir;
    std::string m_tree = m_dir.file("tree");
    std::string m_host;
    std::string m_requester;
    uint32_t m_console = 0;
    std::vector<pid_t> m_children;
    std::unique_ptr<Controller> m_hostControl;
    std::unique_ptr<Controller> m_requesterControl;
    int m_hosts = 0;
    int m_requesters = 0;
};

TEST_F(Relay, AShowWaitingForTheServerAppearsOnceItStartsAndEndsWithItsRequester) {
    const pid_t requester = startRequester();
    ASSERT_EQ(request(1, 1, 1, "zqAgent"), "0");
    ASSERT_EQ(request(1, 1, 1, "zqAgent"), "0");  // repeated: not sent again
    // The client's real 5 s pause: the host starts after its first attempt failed.
    ASSERT_TRUE(
        zqtest::waitFor([&] { return logs().find("RPC重连线程启动") != std::string::npos; }));
    ASSERT_EQ(startHost(), "0");
    // Its next attempt, one 5 s pause later, finds the server (the bound leaves room for a
    // loaded machine; the pause itself is the client tests').
    ASSERT_TRUE(waitDialogs(1, 1, std::chrono::seconds(20))) << logs();

    const Dialog d = dialogs()[0];
    EXPECT_EQ(d.title, "Korvane Agent完全磁盘访问权限申请");
    EXPECT_EQ(d.ok, "开启授权");
    EXPECT_EQ(d.cancel, "查看详细说明");
    EXPECT_EQ(d.tipTitle, "您的系统正处于风险中！");
    EXPECT_EQ(d.detail, typeOneContent("zqAgent"));
    EXPECT_TRUE(d.onTop);
    EXPECT_EQ(d.browserHeight, d.documentHeight);
    expectLooksLike("sysGrantDialog_type1.png", 0);

    ASSERT_EQ(request(3, 2, 1, "Korvane Agent Extension"), "0");
    ASSERT_TRUE(waitDialogs(2, 2));
    expectLooksLike("sysGrantDialog_type3.png", 1);

    // The requester goes away without a word: its dialogs go with it.
    ::kill(requester, SIGKILL);
    ASSERT_TRUE(waitDialogs(0, 0)) << logs();
}

TEST_F(Relay, TheRecordOnTheWireIsTheClientsLayoutByteForByte) {
    // A server callback lives as long as the process.
    sysgranttest::CaptureServer& capture = *new sysgranttest::CaptureServer();
    ASSERT_EQ(capture.start(), 0u);
    startRequester();
    ASSERT_EQ(request(1, 7, 1, "zqAgent"), "0");
    ASSERT_TRUE(capture.waitRecords(1));
    const std::string got = capture.records()[0];
    ASSERT_EQ(got.size(), 48u);
    const std::string expected =
        std::string("\x28\0\0\0\x30\0\0\0\0\0\0\0\x01\0\0\0\x07\0\0\0\x5A\0\0\0", 24) +
        std::string(8, '\0') + std::string("\x01\0\0\0\x28\0\0\0", 8) + std::string("zqAgent\0", 8);
    EXPECT_EQ(got, expected);
    // The package's entry with a row missing, from the requester's own log.
    EXPECT_EQ(m_requesterControl->ask("missing-row"), "e0010002 0");
    EXPECT_TRUE(zqtest::waitFor([&] {
        return logs().find("创建[ITime]失败！错误码[e0010002]，本模块将无法初始化！") !=
               std::string::npos;
    }));
}

TEST_F(Relay, PendingShowsComeBackAfterTheServerRestarts) {
    startRequester();
    pid_t host = 0;
    ASSERT_EQ(startHost(&host), "0");
    ASSERT_EQ(request(1, 1, 1, "first"), "0");
    // Show, close, show again: one dialog.
    ASSERT_EQ(request(3, 2, 1, "second"), "0");
    ASSERT_EQ(request(3, 2, 0, "second"), "0");
    ASSERT_EQ(request(3, 2, 1, "second"), "0");
    ASSERT_TRUE(waitDialogs(2, 2));
    ::kill(host, SIGKILL);
    ASSERT_EQ(zqtest::waitExit(host), 128 + SIGKILL);
    ASSERT_EQ(startHost(), "0");
    ASSERT_TRUE(waitDialogs(2, 2, std::chrono::seconds(12))) << logs();
    // The last close ends the session; the host keeps nothing.
    ASSERT_EQ(request(1, 1, 0, "first"), "0");
    ASSERT_EQ(request(3, 2, 0, "second"), "0");
    ASSERT_TRUE(waitDialogs(0, 0));
    EXPECT_TRUE(zqtest::waitFor([&] { return logs().find("状态重置") != std::string::npos; }));
}

TEST_F(Relay, TheServerKeepsOneDialogPerGuidAndChecksEveryRecord) {
    ASSERT_EQ(startHost(), "0");
    sysgranttest::RawPeer first;
    sysgranttest::RawPeer second;
    ASSERT_TRUE(first.connect(SysGrant::kSysGrantServerName));
    ASSERT_TRUE(second.connect(SysGrant::kSysGrantServerName));
    using sysgranttest::guid;
    using sysgranttest::wireRecord;

    // Malformed: one error line each, no dialog.
    const std::string good = wireRecord(1, guid(1), 1, "zqAgent");
    std::string offset41 = good;
    offset41[36] = 41;
    ASSERT_TRUE(first.send(good.substr(0, 39)));
    ASSERT_TRUE(first.send(offset41));
    EXPECT_TRUE(zqtest::waitFor([&] {
        const std::string all = logs();
        return all.find("收到的RPC数据异常,commandBufferLen[39],cbSize[48],headerSize[40]") !=
                   std::string::npos &&
               all.find("收到的RPC数据异常,commandBufferLen[48],cbSize[48],headerSize[40]") !=
                   std::string::npos;
    })) << logs();

    // A second show with another name keeps the first name; action 2 does nothing.
    ASSERT_TRUE(first.send(good));
    ASSERT_TRUE(waitDialogs(1, 1));
    ASSERT_TRUE(first.send(wireRecord(3, guid(1), 1, "other")));
    ASSERT_TRUE(second.send(wireRecord(1, guid(1), 2, "zqAgent")));
    ASSERT_TRUE(zqtest::waitFor([&] {
        const std::vector<Dialog> all = dialogs();
        return all.size() == 1 && all[0].visible && all[0].detail == typeOneContent("zqAgent");
    }));
    // Type 2: refused, nothing visible.
    ASSERT_TRUE(first.send(wireRecord(2, guid(2), 1, "zqAgent")));
    EXPECT_TRUE(zqtest::waitFor(
        [&] { return logs().find("创建结果code[e0010004]") != std::string::npos; }));
    EXPECT_TRUE(waitDialogs(2, 1));
    // A close over another session closes the dialog.
    ASSERT_TRUE(second.send(wireRecord(1, guid(1), 0, "zqAgent")));
    ASSERT_TRUE(waitDialogs(1, 0));
    first.close();
    ASSERT_TRUE(waitDialogs(0, 0));
}

TEST_F(Relay, ButtonsOpenThePaneTheHelpPageAndTheExtensionOnlyWhenSigned) {
    ASSERT_EQ(startHost(), "0");
    startRequester();
    ASSERT_EQ(request(3, 1, 1, "Korvane Agent Extension"), "0");
    ASSERT_TRUE(waitDialogs(1, 1));
    const Dialog before = dialogs()[0];

    installExtension(false);
    ASSERT_EQ(m_hostControl->ask("click ok 0"), "ok");
    ASSERT_TRUE(zqtest::waitFor([&] { return openerRecords().size() == 1; }));
    EXPECT_TRUE(zqtest::waitFor(
        [&] { return logs().find("网络扩展程序签名校验失败") != std::string::npos; }));
    EXPECT_EQ(extensionArgs(), "");
    Dialog after = dialogs()[0];
    EXPECT_TRUE(after.visible);
    EXPECT_FALSE(after.onTop);

    installExtension(true);
    ASSERT_EQ(m_hostControl->ask("click ok 0"), "ok");
    ASSERT_TRUE(zqtest::waitFor([&] { return extensionArgs() == "--ex-install\n--\n"; }));
    ASSERT_TRUE(zqtest::waitFor([&] { return openerRecords().size() == 2; }));
    // Both on the console user's display, so both as the console user: never as the host's
    // own root.
    for (const OpenerRecord& r : openerRecords()) {
        EXPECT_EQ(r.uid, m_console);
        EXPECT_EQ(r.args, std::vector<std::string>{
                              "x-apple.systempreferences:com.apple.preference.security?General"});
    }
    struct stat args {};
    ASSERT_EQ(::stat(m_dir.file("apps/" + kExtension + ".args").c_str(), &args), 0);
    EXPECT_EQ(args.st_uid, m_console);

    ASSERT_EQ(m_hostControl->ask("click cancel 0"), "ok");
    ASSERT_TRUE(zqtest::waitFor([&] { return openerRecords().size() == 3; }));
    int helpPages = 0;
    for (const OpenerRecord& r : openerRecords()) {
        if (r.args == std::vector<std::string>{"https://c.example:8443/macpolicy.html"}) {
            ++helpPages;
            EXPECT_EQ(r.uid, m_console);
        }
    }
    EXPECT_EQ(helpPages, 1);

    // Moved away and shown again: not centred again. Escape only hides it.
    ASSERT_EQ(m_hostControl->ask("move 0 3 4"), "ok");
    ASSERT_EQ(m_hostControl->ask("reshow 0"), "ok");
    after = dialogs()[0];
    EXPECT_EQ(after.x, 3);
    EXPECT_EQ(after.y, 4);
    EXPECT_NE(before.x, 3);
    ASSERT_EQ(m_hostControl->ask("escape 0"), "ok");
    EXPECT_TRUE(waitDialogs(1, 0));
}

// However many requesters there are, the console user's screen holds a bounded number of
// prompts; the rest are refused with their code in the log.
TEST_F(Relay, ManyRequestersTogetherOpenABoundedNumberOfPrompts) {
    ASSERT_EQ(startHost(), "0");
    const int requesters = 3;
    const int each = 9;
    std::vector<std::unique_ptr<sysgranttest::RawPeer>> peers;
    for (int p = 1; p <= requesters; ++p) {
        peers.push_back(std::make_unique<sysgranttest::RawPeer>());
        ASSERT_TRUE(peers.back()->connect(SysGrant::kSysGrantServerName));
        for (int i = 0; i < each; ++i) {
            ASSERT_TRUE(peers.back()->send(
                sysgranttest::wireRecord(1, sysgranttest::guid(100 * p + i), 1, "p")));
        }
    }
    auto refusals = [&] {
        const std::string all = logs();
        size_t n = 0;
        for (size_t at = all.find("错误码[e0010023]"); at != std::string::npos;
             at = all.find("错误码[e0010023]", at + 1)) {
            ++n;
        }
        return n;
    };
    ASSERT_TRUE(zqtest::waitFor([&] { return refusals() == requesters * each - 16; })) << logs();
    EXPECT_TRUE(waitDialogs(16, 16));
    // Gone with their requesters.
    peers.clear();
    EXPECT_TRUE(waitDialogs(0, 0));
}

TEST_F(Relay, AfterTheLoopEndedRequestsFailAtOnceAndTheProcessEnds) {
    pid_t host = 0;
    ASSERT_EQ(startHost(&host), "0");
    sysgranttest::RawPeer peer;
    ASSERT_TRUE(peer.connect(SysGrant::kSysGrantServerName));
    ASSERT_TRUE(peer.send(sysgranttest::wireRecord(1, sysgranttest::guid(1), 1, "a")));
    ASSERT_TRUE(waitDialogs(1, 1));
    ASSERT_EQ(m_hostControl->ask("quit"), "ok");
    ASSERT_TRUE(zqtest::waitFor([&] { return fs::exists(m_dir.file("host1/loop-ended")); }));
    // No loop to run the dialog: the server hears so instead of waiting for ever.
    ASSERT_TRUE(peer.send(sysgranttest::wireRecord(1, sysgranttest::guid(2), 1, "b")));
    EXPECT_TRUE(zqtest::waitFor([&] {
        return logs().find("创建结果code[e0010000]") != std::string::npos;
    })) << logs();
    ASSERT_TRUE(peer.send(sysgranttest::wireRecord(1, sysgranttest::guid(1), 0, "a")));
    EXPECT_TRUE(
        zqtest::waitFor([&] { return logs().find("关闭结果code[0]") != std::string::npos; }));
    EXPECT_EQ(m_hostControl->ask("exit"), "bye");
    EXPECT_EQ(zqtest::waitExit(host, std::chrono::seconds(20)), 0);
}

}  // namespace
