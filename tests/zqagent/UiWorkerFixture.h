// The fixture of the agent executable's tests with the real user-interface package: staged
// copies run as children on a virtual X display, each in a mount namespace of its own whose
// logind state (who is at the console) the test writes, and the broadcast hub of the shared
// tree in this process.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AgentTree.h"
#include "ISettingStrorage.h"
#include "XvfbDisplay.h"
#include "packages/aldrix/CAldrix.h"

namespace uiworkertest {

namespace fs = std::filesystem;
using namespace agenttest;

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A user of the user database other than root: 1000 where it exists, else nobody.
inline uint32_t firstAccountOf(std::initializer_list<uint32_t> uids) {
    for (uint32_t uid : uids) {
        if (::getpwuid(uid) != nullptr) {
            return uid;
        }
    }
    return 0;
}

inline uint32_t someUser() {
    return firstAccountOf({1000u, 65534u});
}

// System accounts no other test runs a process under: a test that depends on which processes
// of the console user hold a display uses one of these, since the tests of this suite run side
// by side and their processes of someUser() carry displays.
inline uint32_t userWithoutProcesses() {
    return firstAccountOf({7u, 9u, 10u});
}
inline uint32_t otherUserWithoutProcesses() {
    return firstAccountOf({8u, 13u, 38u});
}

// Whether the main thread of `pid` waits in the event loop's poll.
inline bool waitsInPoll(pid_t pid) {
    const std::string call = zqtest::readFile("/proc/" + std::to_string(pid) + "/syscall");
    return call.rfind("7 ", 0) == 0 || call.rfind("271 ", 0) == 0;
}

class UiWorker : public ::testing::Test {
protected:
    void SetUp() override {
        if (zqtest::runProcess({"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/true"})
                .exitCode != 0) {
            GTEST_SKIP() << "no private mounts here";
        }
        ASSERT_FALSE(m_display.name().empty());
        m_tree = &sharedTree();
        ASSERT_TRUE(m_tree->hubRunning);
        fs::create_directories(m_logind.file("seats"));
        fs::create_directories(m_logind.file("sessions"));
        ::unsetenv("QT_QPA_PLATFORM");
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("DISPLAY", m_display.name().c_str(), 1);
        ::chmod(m_runtime.path().c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", m_runtime.path().c_str(), 1);
    }
    void TearDown() override {
        // Children still running are ended; those already waited for are gone.
        for (pid_t pid : m_children) {
            if (::waitpid(pid, nullptr, WNOHANG) == 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
        ::unsetenv("DISPLAY");
        ::unsetenv("XDG_RUNTIME_DIR");
    }

    // The display plug-in, its configuration and resources and the permission relay, copied
    // from the staged tree into the shared tree.
    void stageDisplayPlugin() { copyFromStage(kDisplayPluginFiles); }

    // `files` (paths below the tree), copied from the staged tree into the shared tree.
    template <size_t N>
    void copyFromStage(const char* const (&files)[N]) {
        const std::string stage = zqtest::testPath("ZQ_STAGE_DIR") + "/";
        const std::string dir = m_tree->dir.path() + "/";
        for (const char* file : files) {
            fs::create_directories(fs::path(dir + file).parent_path());
            fs::copy_file(stage + file, dir + file, fs::copy_options::overwrite_existing);
        }
    }

    // The fake link opener copied into `dir` as `name`, where any user can run it and leave
    // its records (below `dir`, in "records"); its path.
    static std::string placeRecorder(const zqtest::TempDir& dir, const std::string& name) {
        ::chmod(dir.path().c_str(), 0755);
        const std::string program = dir.file(name);
        fs::copy_file(zqtest::testPath("LUMRA_FAKE_OPENER"), program);
        ::chmod(program.c_str(), 0755);
        fs::create_directory(dir.file("records"));
        ::chmod(dir.file("records").c_str(), 01777);
        return program;
    }

    // `program` opens the links of the shared tree's interface (its opener setting).
    void useLinkOpener(const std::string& program) {
        Aldrix::CAldrix::instance()->m_bundleDir = m_tree->dir.path() + "/bundle/";
        auto* section = zqtest::createThrough<Aldrix::ISettingStrorage>("aldrix.ISettingStrorage");
        ASSERT_NE(section, nullptr);
        ASSERT_EQ(section->openStrorage("lumra"), 0u);
        ASSERT_EQ(section->putBundleValue("ui.link.opener", Aldrix::VT_UTF8, program.c_str(),
                                          program.size() + 1, true),
                  0u);
        section->release();
    }

    // The other tests of the shared tree run without the plug-in and its bundle.
    void removeDisplayPlugin() {
        const std::string dir = m_tree->dir.path() + "/";
        for (const char* file : kDisplayPluginFiles) {
            fs::remove(dir + file);
        }
        std::error_code ec;
        fs::remove_all(dir + "bundle", ec);
    }

    static constexpr const char* kDisplayPluginFiles[] = {
        "plugins/libPlugShow.dylib", "plugins/conf/conf.libPlugShow.xml",
        "plugins/trayConfigMac.xml", "resource/ResourcePosix.xml", "libSysGrant.dylib"};

    // Names `uid` the console user (0: nobody logged on, the seat file is not there).
    void consoleUser(uint32_t uid) {
        if (uid == 0) {
            fs::remove(m_logind.file("seats/seat0"));
            return;
        }
        zqtest::writeFile(m_logind.file("sessions/c1"),
                          "UID=" + std::to_string(uid) + "\nCLASS=user\n");
        zqtest::writeFile(m_logind.file("seats/seat0"),
                          "ACTIVE=c1\nACTIVE_UID=" + std::to_string(uid) + "\n");
    }

    // The staged zqAgent with `args`, seeing this test's logind state at logind's own place
    // and no login records; `moreMounts` is a further shell command of the mount set-up.
    pid_t startAgent(const std::vector<std::string>& args, const std::string& moreMounts = "") {
        std::vector<std::string> argv{m_tree->exe};
        argv.insert(argv.end(), args.begin(), args.end());
        const pid_t pid = zqtest::startInPrivateMounts(
            "mount -t tmpfs tmpfs /run && mkdir -p /run/systemd && mount --bind '" +
                m_logind.path() + "' /run/systemd" +
                (moreMounts.empty() ? std::string() : " && " + moreMounts),
            argv);
        m_children.push_back(pid);
        return pid;
    }

    // xdotool with `args` on the test's display.
    static zqtest::ProcessResult xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "/usr/bin/xdotool");
        return zqtest::runProcess(args);
    }
    // The visible windows that xdotool's search with `what` finds.
    static std::vector<std::string> visibleWindows(std::vector<std::string> what) {
        what.insert(what.begin(), {"search", "--onlyvisible"});
        std::istringstream ids(xdotool(what).output);
        std::vector<std::string> found;
        for (std::string id; ids >> id;) {
            found.push_back(id);
        }
        return found;
    }
    // The first visible window that xdotool's search with `what` finds; empty when none.
    static std::string visibleWindow(std::vector<std::string> what) {
        const std::vector<std::string> found = visibleWindows(std::move(what));
        return found.empty() ? std::string() : found.front();
    }

    struct WindowGeometry {
        int x = -1;
        int y = -1;
        int width = 0;
        int height = 0;
    };
    // The place and size of window `window` on the screen.
    static bool windowGeometry(const std::string& window, WindowGeometry* g) {
        const zqtest::ProcessResult geometry = xdotool({"getwindowgeometry", "--shell", window});
        *g = WindowGeometry{};
        std::istringstream lines(geometry.output);
        for (std::string line; std::getline(lines, line);) {
            const size_t eq = line.find('=');
            if (eq == std::string::npos) {
                continue;
            }
            const std::string key = line.substr(0, eq);
            int* field = key == "X"        ? &g->x
                         : key == "Y"      ? &g->y
                         : key == "WIDTH"  ? &g->width
                         : key == "HEIGHT" ? &g->height
                                           : nullptr;
            if (field != nullptr) {
                *field = std::atoi(line.c_str() + eq + 1);
            }
        }
        return g->x >= 0 && g->y >= 0 && g->width > 0 && g->height > 0;
    }
    // The status item of worker `worker` in the tray host: its one small visible window (its
    // notices and menu are larger); empty when it shows none.
    static std::string statusItemOf(pid_t worker) {
        std::string item;
        for (const std::string& window : visibleWindows({"--pid", std::to_string(worker)})) {
            WindowGeometry g;
            if (windowGeometry(window, &g) && g.width <= 64 && g.height <= 64) {
                item = window;
            }
        }
        return item;
    }

    // Whether worker `worker` shows its status item in the tray host within a minute.
    bool trayShown(pid_t worker) {
        return zqtest::waitFor(
            [&] {
                return contains(log(worker), "托盘图标由[qt]显示") && waitsInPoll(worker) &&
                       !statusItemOf(worker).empty();
            },
            std::chrono::seconds(60));
    }

    // The about window of interface process `about`, once it shows (60 seconds at most); empty
    // when it never did.
    std::string aboutWindowOf(pid_t about) {
        std::string window;
        zqtest::waitFor(
            [&] {
                window = visibleWindow({"--pid", std::to_string(about)});
                return !window.empty();
            },
            std::chrono::seconds(60));
        return window;
    }

    // The user opens the menu on worker `worker`'s status item and clicks its first entry,
    // "关于" (the main window's entry is left out: no module of the tree is installed); *about
    // gets the interface processes that came of it. False when none came.
    bool openAboutFromTray(pid_t worker, std::vector<pid_t>* about) {
        const std::string pid = std::to_string(worker);
        const std::string icon = statusItemOf(worker);
        if (icon.empty()) {
            std::cerr << "no status item among the worker's windows\n";
            return false;
        }
        // The menu, by its type: the worker's tooltip is a window of its own too.
        auto menu = [&] {
            for (const std::string& window : visibleWindows({"--pid", pid})) {
                if (window != icon && contains(zqtest::runProcess({"/usr/bin/xprop", "-id", window,
                                                                   "_NET_WM_WINDOW_TYPE"})
                                                   .output,
                                               "_NET_WM_WINDOW_TYPE_POPUP_MENU")) {
                    return window;
                }
            }
            return std::string();
        };
        // The menu is opened again whenever it is not up, and its entry is clicked only once it
        // is: keys or a click sent before the worker has shown it are lost. The entry is clicked
        // rather than picked with keys, which reach the menu only while it holds the keyboard.
        // A process started by a click appears well within the wait, so a wait without one
        // means the click missed, and another cannot start a second process.
        return zqtest::waitFor(
            [&] {
                std::string shown = menu();
                if (shown.empty()) {
                    xdotool({"mousemove", "--window", icon, "4", "4", "click", "3"});
                    if (!zqtest::waitFor(
                            [&] {
                                shown = menu();
                                return !shown.empty();
                            },
                            std::chrono::seconds(10))) {
                        std::cerr << "the status item's menu did not open\n";
                        return false;
                    }
                }
                // The first entry's middle row: below the menu's frame, above the second entry.
                WindowGeometry g;
                if (!windowGeometry(shown, &g) ||
                    xdotool({"mousemove", std::to_string(g.x + g.width / 2),
                             std::to_string(g.y + 10), "click", "1"})
                            .exitCode != 0) {
                    return false;
                }
                const bool came = zqtest::waitFor(
                    [&] {
                        *about = processesOf(m_tree->exe, "-aboutUI");
                        return !about->empty();
                    },
                    std::chrono::seconds(15));
                if (!came) {
                    std::cerr << "no interface process came of a click on the menu at " << g.x
                              << "," << g.y << " " << g.width << "x" << g.height << "\n";
                }
                return came;
            },
            std::chrono::seconds(60));
    }

    // The position of window `window` on the screen.
    static bool windowPosition(const std::string& window, int* x, int* y) {
        WindowGeometry g;
        const bool found = windowGeometry(window, &g);
        *x = g.x;
        *y = g.y;
        return found;
    }

    // Clicks the confirm button of the administrator's notice `window`: it sits at the right
    // end of the bottom strip of the 400 x 240 panel, which has a 5-pixel shadow around it.
    static bool clickNoticeConfirm(const std::string& window) {
        int x = -1;
        int y = -1;
        return windowPosition(window, &x, &y) &&
               xdotool({"mousemove", std::to_string(x + 5 + 350), std::to_string(y + 5 + 212),
                        "click", "1"})
                       .exitCode == 0;
    }

    // A tray host on the display (trayer); its pid.
    pid_t startTrayHost() {
        const pid_t host = ::fork();
        if (host == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::execl("/usr/bin/trayer", "trayer", "--edge", "top", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        m_children.push_back(host);
        return host;
    }

    // Every module's log of zqAgent process `pid` (the package logs under "Lumra").
    std::string log(pid_t pid) {
        std::string all;
        std::error_code ec;
        const std::string tail = "_" + std::to_string(pid) + ".log";
        for (const auto& e : fs::recursive_directory_iterator(m_tree->dir.file("log"), ec)) {
            const std::string name = e.path().filename().string();
            if (e.is_regular_file() && name.size() > tail.size() &&
                name.compare(name.size() - tail.size(), tail.size(), tail) == 0) {
                all += zqtest::readFile(e.path().string());
            }
        }
        return all;
    }

    // Broadcast 1, the tray's exit: every zqAgent of the tree stops.
    void broadcastExit() {
        ASSERT_EQ(m_tree->client->sendBroadcast(zqtest::frameworkUser(),
                                                static_cast<Aldrix::rpc::BroadcastType>(1), ""),
                  0u);
    }

    zqtest::XvfbDisplay m_display;
    zqtest::TempDir m_logind;
    // Qt's runtime directory for the agents, the donor's session hands over the same.
    zqtest::TempDir m_runtime;
    SharedTree* m_tree = nullptr;
    std::vector<pid_t> m_children;
};

}  // namespace uiworkertest
