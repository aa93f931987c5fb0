#include "ContentTestSupport.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "ContentModes.h"
#include "FrameworkUser.h"
#include "packages/aldrix/CAldrix.h"
#include "system/blockedipc.h"

extern char** environ;

namespace contenttest {

namespace {
zqtest::TempDir* s_ownBase = nullptr;
}  // namespace

const std::string& baseDir() {
    static std::string* s = [] {
        const char* inherited = std::getenv("ZQ_CONTENT_BASE");
        if (inherited != nullptr) {
            return new std::string(inherited);
        }
        s_ownBase = new zqtest::TempDir;
        return new std::string(s_ownBase->path());
    }();
    return *s;
}

void removeOwnBaseDir() {
    delete s_ownBase;
    s_ownBase = nullptr;
}

std::string contentDir() {
    return baseDir() + "/content/";
}

void setUpFramework(int fileTimeoutMs) {
    zqtest::frameworkUser();
    Aldrix::CAldrix* root = Aldrix::CAldrix::instance();
    root->m_contentDir = contentDir();
    root->m_contentFileOperatorTimeoutMs = fileTimeoutMs;
    root->m_contentOperationTimeoutMs = 1000;
    root->m_contentReconnectIntervalMs = 300;
    root->m_rpcConnectTimeoutTimeMS = 1000;
    root->m_productName = "Prod";
    std::filesystem::create_directories(baseDir() + "/exe");
    sys::systemobj::setSocketDirectories(baseDir() + "/exe/", baseDir() + "/fb/");
}

pid_t spawnSelf(const std::vector<std::string>& env) {
    return spawnSelfThrough({}, env);
}

pid_t spawnSelfThrough(const std::vector<std::string>& prefix,
                       const std::vector<std::string>& env) {
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> all = env;
    all.push_back("ZQ_CONTENT_BASE=" + baseDir());
    std::vector<char*> envp;
    for (std::string& e : all) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> args = prefix;
    args.push_back(self);
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, args[0].c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
        return -1;
    }
    return pid;
}

int waitChild(pid_t pid, int timeoutMs) {
    int status = 0;
    bool done =
        zqtest::waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; },
                        std::chrono::milliseconds(timeoutMs), std::chrono::milliseconds(10));
    if (!done) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

void runChildModeIfAsked() {
    const char* mode = std::getenv("ZQ_CONTENT_MODE");
    if (mode == nullptr || std::getenv("ZQ_CONTENT_BASE") == nullptr) {
        return;
    }
    const char* fileTimeout = std::getenv("ZQ_CONTENT_FILE_TIMEOUT");
    setUpFramework(fileTimeout != nullptr ? std::atoi(fileTimeout) : 1000);
    std::_Exit(runChildMode(mode));
}

}  // namespace contenttest
