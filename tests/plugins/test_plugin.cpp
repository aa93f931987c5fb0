// A stand-in plug-in. Every call it gets is appended as one line to "calls.log" in the
// directory the library was loaded from: "<library file> <call> [<detail>] <pid>", so copies
// of it placed side by side show the order in which a host drove them. createPlugin records
// the business and user names of the user it was given. Built with PLUGIN_FAIL_START, start
// answers 0xE00A0001; with PLUGIN_NO_EXPORT there is no createPlugin. A file named as the
// library plus ".fail" makes every instruction answer 0xE00A0002.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "IPlugin.h"

namespace {

using Aldrix::ErrorCode;

constexpr ErrorCode kStartFails = 0xE00A0001;
constexpr ErrorCode kInstructionFails = 0xE00A0002;

std::string ownPath() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&ownPath), &info) == 0 || info.dli_fname == nullptr) {
        return std::string();
    }
    return info.dli_fname;
}

void record(const std::string& call, const std::string& detail = "") {
    const std::string self = ownPath();
    const size_t slash = self.rfind('/');
    if (slash == std::string::npos) {
        return;
    }
    std::string line = self.substr(slash + 1) + " " + call;
    if (!detail.empty()) {
        line += " " + detail;
    }
    line += " " + std::to_string(::getpid()) + "\n";
    const std::string log = self.substr(0, slash) + "/calls.log";
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        // One write per line: lines of several plug-ins and processes do not interleave.
        ssize_t written = ::write(fd, line.data(), line.size());
        (void)written;
        ::close(fd);
    }
}

[[maybe_unused]] std::string nameOf(Aldrix::IAldrixUser* user,
                                    ErrorCode (Aldrix::IAldrixUser::*get)(char*, size_t*) const) {
    char text[256] = {};
    size_t len = sizeof(text);
    return (user->*get)(text, &len) == 0 ? std::string(text) : std::string("?");
}

class CTestPlugin : public Quorvex::IPlugin {
public:
    ErrorCode onInstructionArrived(Quorvex::instruction::IInstructionData* data) override {
        record("instruction");
        if (data == nullptr) {
            return Aldrix::ERR_INVALID_ARG;
        }
        return ::access((ownPath() + ".fail").c_str(), F_OK) == 0 ? kInstructionFails : 0;
    }
    ErrorCode init() override {
        record("init");
        return 0;
    }
    ErrorCode start() override {
        record("start");
#ifdef PLUGIN_FAIL_START
        return kStartFails;
#else
        return 0;
#endif
    }
    ErrorCode stop() override {
        record("stop");
        return 0;
    }

    Aldrix::IAldrixUser* user = nullptr;  // kept, as a real plug-in keeps its user
};

CTestPlugin g_plugin;

}  // namespace

#ifndef PLUGIN_NO_EXPORT
ALDRIX_EXPORT ErrorCode createPlugin(Aldrix::IAldrixUser* user, Quorvex::IPlugin** out) {
    if (user == nullptr || out == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    record("createPlugin", nameOf(user, &Aldrix::IAldrixUser::getBusinessName) + "/" +
                               nameOf(user, &Aldrix::IAldrixUser::getUserName));
    if (g_plugin.user == nullptr) {
        user->addRef();
        g_plugin.user = user;
    }
    *out = &g_plugin;
    return 0;
}
#endif
