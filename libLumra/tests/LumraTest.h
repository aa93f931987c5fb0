// The user-interface package in a test process: the framework started once, settings in a
// temporary tree, the plug-in host's module service and stand-ins of the outside scan packages
// registered, and the executor's application made on the main thread against a scripted
// console session (console user 1000, a display to show on).
#pragma once

#include <QApplication>
#include <QImage>
#include <QString>
#include <QTest>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "FrameworkUser.h"
#include "ISettingStrorage.h"
#include "ScreenCompare.h"
#include "TestSupport.h"
#include "core/CLumraCore.h"
#include "executor/CLumraUIExcutorImpl.h"
#include "executor/IUiSession.h"
#include "host/CLumraHostWindow.h"

namespace lumratest {

// A console session whose facts the test sets.
class ScriptedSession : public lumra::IUiSession {
public:
    std::atomic<bool> hasUser{true};
    std::atomic<uint32_t> uid{1000};
    std::atomic<bool> graphic{true};
    std::atomic<bool> joinWorks{false};
    int intervalMs = 50;

    bool osVersion(unsigned* major, unsigned* minor) override {
        *major = 12;
        *minor = 0;
        return true;
    }
    bool consoleUser(uint32_t* out) override {
        *out = uid.load();
        return hasUser.load();
    }
    bool sessionInfo(SessionInfo* out) override {
        out->graphicAccess = graphic.load();
        out->flags = out->graphicAccess ? 0x10 : 0;
        return true;
    }
    bool joinConsoleSession(uint32_t) override {
        if (joinWorks.load()) {
            graphic.store(true);
        }
        return joinWorks.load();
    }
    bool prepareApplicationInfo() override { return true; }
    void applicationMade() override {}
    void setActivationPolicy(QApplication*, int) override {}
    void raiseUiThreadPriority() override {}
    std::vector<std::string> consoleUserFiles() override { return {}; }
    int watchIntervalMs() override { return intervalMs; }
};

// What the process-wide set-up made.
struct Env {
    zqtest::TempDir tree;
    ScriptedSession session;
    Aldrix::IAldrixPackage* package = nullptr;
    // Whether the host window existed right after initUI, before any service was made.
    bool hostAfterInit = false;
};
Env& env();

inline lumra::CLumraCore* core() {
    return lumra::CLumraCore::instance();
}
inline lumra::CLumraUIExcutorImpl* executor() {
    return lumra::CLumraUIExcutorImpl::instance();
}
inline lumra::CLumraHostWindow* host() {
    return core()->hostWindow();
}

// Waits on the user-interface thread, events running, until `done` holds (30 s at most: the
// bound of a hang, not an expected time).
inline bool uiWait(const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    return QTest::qWaitFor(done, static_cast<int>(timeout.count()));
}

// Values of a settings section, written as other processes write them.
void putText(const char* section, const char* key, const std::string& value);
void putInt(const char* section, const char* key, int32_t value);
void eraseValue(const char* section, const char* key);

// The shown dialogs of the host's `kind` ("quarantineRestore", "isolationNotice",
// "softwareControl", "tipNotice").
std::vector<QWidget*> shownDialogs(const char* kind);
// The shown top-level dialogs of class `className` ("lumra::CWarnDialog", ...).
std::vector<QWidget*> shownDialogsOf(const char* className);
// Closes every dialog the tests opened and lets their deletion run.
void closeAllDialogs();

}  // namespace lumratest

// Readable Qt texts in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE
