// The benchmarks' console session: a user with a display, so the application is made at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "executor/IUiSession.h"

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
    void prepareApplicationInfo() override {}
    void setActivationPolicy(QApplication*, int) override {}
    void raiseUiThreadPriority() override {}
    std::vector<std::string> consoleUserFiles() override { return {}; }
    int watchIntervalMs() override { return 60000; }
};

}  // namespace zqbench
