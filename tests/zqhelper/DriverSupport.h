// What the helper's test drivers (programs running zqHelper's entry in a staged tree) share:
// their own directory and objects made through the helper's user.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <string>

#include "AldrixClient.h"
#include "CHelperImpl.h"

namespace zqhdriver {

// The directory of the running driver, with its trailing '/'.
inline std::string exeDir() {
    char exe[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    const std::string path = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
    return path.substr(0, path.rfind('/') + 1);
}

// An object of interface `id` made through the helper's user; null when refused.
template <class I>
I* make(const char* id) {
    void* p = nullptr;
    if (zqhelper::CHelperImpl::instance()->user()->createAldrixInterface(id, &p) != 0) {
        return nullptr;
    }
    return static_cast<I*>(p);
}

inline void putText(Aldrix::IDataBundleBase* bundle, const char* key, const std::string& text) {
    bundle->putBundleValue(key, Aldrix::VT_UTF8, text.c_str(), text.size() + 1, true);
}

// A child process that takes the job lock of `family` and keeps it until it is killed; its
// pid once it holds the lock, -1 when it could not take it (it has then ended).
inline pid_t holdJobLock(zqhelper::update::HelperInstanceType family) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const char c = zqhelper::CHelperImpl::ProcLock(family) ? '1' : '0';
        if (::write(fds[1], &c, 1) != 1 || c != '1') {
            ::_exit(3);
        }
        for (;;) {
            ::pause();
        }
    }
    ::close(fds[1]);
    char c = 0;
    const bool took = pid > 0 && ::read(fds[0], &c, 1) == 1 && c == '1';
    ::close(fds[0]);
    if (pid > 0 && !took) {
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

}  // namespace zqhdriver
