// What the display plug-in's tests share: the process's application (offscreen, or the display
// it was given), the framework with the staged plug-in host, user-interface and permission
// packages, a user that points the plug-in at an install tree of the test's choosing, captured
// log lines, settings sections, and the host harness that runs the plug-in's calls on a
// thread of their own while the test's main thread runs the application's events.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AgentTray.h"
#include "DataFilePack.h"
#include "FrameworkUser.h"
#include "ISettingStrorage.h"
#include "PlugShowLog.h"
#include "PluginStandins.h"
#include "TestSupport.h"
#include "packages/aldrix/CAldrix.h"

extern "C" Aldrix::ErrorCode createPlugin(Aldrix::IAldrixUser* user, Quorvex::IPlugin** out);

namespace plugshowtest {

// The plug-in's clock here: its pauses never end, so the bundle restore that the tray starts
// stays in its first pause for good (the tests run the restore's cycles themselves).
class ParkedClock : public Aldrix::time::ITime {
public:
    uint32_t addRef() override { return Aldrix::kSingletonRefCount; }
    uint32_t release() override { return Aldrix::kSingletonRefCount; }
    Aldrix::ErrorCode queryInterface(const char*, void**) override {
        return Aldrix::ERR_NO_INTERFACE;
    }
    Aldrix::ErrorCode sleepForMilliseconds(Aldrix::IAldrixUser*, uint32_t) override {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::hours(1));
        }
    }
};

inline plugtest::PluginStandins& standins() {
    static plugtest::PluginStandins* s = [] {
        auto* made = new plugtest::PluginStandins(zqtest::frameworkUser());
        static ParkedClock parked;
        made->user.answer(Aldrix::time::ALDRIXInterface_package_ITime,
                          static_cast<Aldrix::time::ITime*>(&parked));
        return made;
    }();
    return *s;
}

class LogCapture {
public:
    static LogCapture& get() {
        static LogCapture* s = new LogCapture();
        return *s;
    }
    bool has(const std::string& part) {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const std::string& l : m_lines) {
            if (l.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    std::string all() {
        std::lock_guard<std::mutex> lock(m_lock);
        std::string text;
        for (const std::string& l : m_lines) {
            text += l + "\n";
        }
        return text;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_lines.clear();
    }

private:
    LogCapture() { PlugShow::setLogObserver(&LogCapture::observe); }
    static void observe(int, const std::string& line) {
        LogCapture& self = get();
        std::lock_guard<std::mutex> lock(self.m_lock);
        self.m_lines.push_back(line);
    }
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// A settings section of the test's bundle directory (null when it cannot be opened).
inline Aldrix::ISettingStrorage* section(const char* name) {
    auto* store = zqtest::createThrough<Aldrix::ISettingStrorage>("aldrix.ISettingStrorage");
    if (store != nullptr && store->openStrorage(name) != 0) {
        store->release();
        return nullptr;
    }
    return store;
}
inline void putText(const char* sec, const char* key, const std::string& value) {
    Aldrix::ISettingStrorage* s = section(sec);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->putBundleValue(key, Aldrix::VT_UTF8, value.c_str(), value.size() + 1, true), 0u);
    s->release();
}
inline void putInt(const char* sec, const char* key, int32_t value) {
    Aldrix::ISettingStrorage* s = section(sec);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->putBundleValue(key, Aldrix::VT_INT32, &value, sizeof(value), true), 0u);
    s->release();
}
inline void putBool(const char* sec, const char* key, bool value) {
    Aldrix::ISettingStrorage* s = section(sec);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->putBundleValue(key, Aldrix::VT_BOOL, &value, 1, true), 0u);
    s->release();
}
// Whether the key is there, and its value through `read`.
inline bool hasKey(const char* sec, const char* key) {
    Aldrix::ISettingStrorage* s = section(sec);
    bool present = false;
    if (s != nullptr) {
        s->hasBundleValue(key, present);
        s->release();
    }
    return present;
}
template <class T, Aldrix::VALUETYPE N>
T readValue(const char* sec, const char* key, const T& fallback) {
    Aldrix::ISettingStrorage* s = section(sec);
    if (s == nullptr) {
        return fallback;
    }
    const T value = s->template getBundleValueTemplate<T, N>(key, fallback);
    s->release();
    return value;
}

// Runs `work` on a thread of its own while this (the application's) thread runs events;
// false when it did not end within the time-out.
inline bool onHostThread(const std::function<void()>& work,
                         std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    std::atomic<bool> done{false};
    std::thread host([&] {
        work();
        done.store(true);
    });
    const bool ended =
        QTest::qWaitFor([&] { return done.load(); }, static_cast<int>(timeout.count()));
    if (!ended) {
        host.detach();
        return false;
    }
    host.join();
    return true;
}

// createPlugin and init on a host thread; init's result.
inline Aldrix::ErrorCode createAndInitPlugin() {
    Aldrix::ErrorCode rc = 0xFFFFFFFF;
    EXPECT_TRUE(onHostThread([&] {
        Quorvex::IPlugin* plugin = nullptr;
        rc = createPlugin(&standins().user, &plugin);
        if (rc == 0) {
            rc = plugin->init();
        }
    }));
    return rc;
}

// The plug-in's state of a fresh process.
inline void resetProductState() {
    AgentTray::productName = AgentTray::kDefaultProductName;
    AgentTray::appName = AgentTray::kDefaultProductName;
    AgentTray::productVersion.clear();
    AgentTray::avVersion.clear();
    AgentTray::isHipsInstalled = false;
    AgentTray::silentStatus.store(false);
    AgentTray::productNameRead.store(false);
}

// One test's install tree and settings: install/ (what the plug-in takes as its executable's
// directory), bundle/ (the settings sections), apps/ (the applications directory).
class Tree {
public:
    Tree() {
        std::filesystem::create_directories(install() + "plugins");
        std::filesystem::create_directories(install() + "resource");
        std::filesystem::create_directories(apps());
        Aldrix::CAldrix::instance()->m_bundleDir = dir.file("bundle/");
        standins().installDir.set(install());
        putText("lumra", "ui.applications.root", apps());
    }
    std::string install() const { return dir.file("install/"); }
    std::string apps() const { return dir.file("apps/"); }

    // Packs `xml` into the install tree at `relative`.
    void pack(const std::string& relative, const std::string& xml) const {
        std::filesystem::create_directories(
            std::filesystem::path(install() + relative).parent_path());
        const zqtest::ProcessResult r =
            zqtest::packDataFile(dir.file("plain.xml"), xml, install() + relative, 1);
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }
    void trayConfig(const std::string& xml) const { pack("plugins/trayConfigMac.xml", xml); }

    zqtest::TempDir dir;
};

// Module states in "agent.module.attr" (1 installed).
inline void moduleState(const char* name, int32_t state) {
    putInt("agent.module.attr", (std::string("mod.") + name + ".state").c_str(), state);
}

}  // namespace plugshowtest
