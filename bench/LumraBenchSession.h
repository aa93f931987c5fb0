// The benchmarks' console session: a user with a display, so the application is made at once;
// and the framework the dialog benchmarks run in.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "executor/IUiSession.h"
#include "packages/aldrix/CAldrix.h"
#include "system/blockedipc.h"

namespace zqbench {

class LumraBenchSession : public lumra::IUiSession {
public:
    bool osVersion(unsigned* major, unsigned* minor) override {
        *major = 12;
        *minor = 0;
        return true;
    }
    bool consoleUser(uint32_t* uid) override {
        *uid = 1000;
        return true;
    }
    bool sessionInfo(SessionInfo* out) override {
        out->graphicAccess = true;
        out->flags = 0x10;
        return true;
    }
    bool joinConsoleSession(uint32_t) override { return false; }
    bool prepareApplicationInfo() override { return true; }
    void applicationMade() override {}
    void setActivationPolicy(QApplication*, int) override {}
    void raiseUiThreadPriority() override {}
    std::vector<std::string> consoleUserFiles() override { return {}; }
    int watchIntervalMs() override { return 60000; }
};

// The framework of a dialog benchmark, kept in `dir`: bundles, sockets and the runtime
// directory (private, as the platform plug-in wants it) below it, the product name the dialogs
// show. Null when no framework user could be made.
inline Aldrix::IAldrixUser* startUiBenchFramework(const std::string& dir) {
    Aldrix::IAldrixUser* user = nullptr;
    Aldrix::CAldrix::createAldrix(Aldrix::ProcessRole_Tester, &user);
    if (user == nullptr) {
        Aldrix::CAldrix::instance()->createAldrixUser("bench", "bench", &user);
    }
    Aldrix::CAldrix* root = Aldrix::CAldrix::instance();
    root->m_bundleDir = dir + "/bundle/";
    root->m_productName = "lumrabench";
    std::filesystem::create_directories(dir + "/sockets");
    ::chmod((dir + "/sockets").c_str(), 0700);
    sys::systemobj::setSocketDirectories(dir + "/", dir + "/sockets/");
    std::filesystem::create_directories(dir + "/runtime");
    ::chmod((dir + "/runtime").c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", (dir + "/runtime").c_str(), 1);
    return user;
}

}  // namespace zqbench
