// Starting the link opener (or a program of the maker) as another user: everything the child
// needs is prepared before the fork, because the user interface's process runs many threads
// and the child may only make async-signal-safe calls until it runs the program.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "DetachedThread.h"
#include "platform/linux/ConsoleSession_linux.h"
#include "widgets/UrlOpener.h"

namespace lumra {
namespace {

int systemSetGroups(size_t count, const gid_t* groups) {
    return ::setgroups(count, groups);
}
int systemSetGid(gid_t gid) {
    return ::setgid(gid);
}
int systemSetUid(uid_t uid) {
    return ::setuid(uid);
}

// The user's graphical session, handed whole to a program that runs as that user: the one this
// process joined, else the one a process of the user's holds now. A root process keeps most of
// it out of its own environment (its bus address above all), so it is not taken from there;
// only when no process of the user's holds one, the display this process shows on.
std::map<std::string, std::string> sessionOf(uid_t uid) {
    linuxsession::ConsoleSession session;
    if ((linuxsession::joinedConsoleSession(&session) && session.uid == uid) ||
        linuxsession::findConsoleSession(uid, &session)) {
        return session.variables;
    }
    std::map<std::string, std::string> shown;
    for (const char* name : {"DISPLAY", "XAUTHORITY"}) {
        if (const char* value = std::getenv(name)) {
            shown[name] = value;
        }
    }
    return shown;
}

struct Account {
    std::string name;
    std::string home;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

bool accountOf(uid_t uid, Account* out) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr) {
        return false;
    }
    out->name = entry.pw_name;
    out->home = entry.pw_dir != nullptr ? entry.pw_dir : "/";
    out->gid = entry.pw_gid;
    int count = 32;
    for (int attempt = 0; attempt < 8; ++attempt) {
        out->groups.assign(static_cast<size_t>(count), 0);
        int got = count;
        if (::getgrouplist(entry.pw_name, entry.pw_gid, out->groups.data(), &got) >= 0) {
            out->groups.resize(static_cast<size_t>(got));
            return true;
        }
        count = got > count ? got : count * 2;
    }
    // Too many to list: only the primary group, never more rights than the account has.
    out->groups.assign(1, entry.pw_gid);
    return true;
}

// Runs in the child: no allocation, no locks, only system calls.
[[noreturn]] void runProgram(const char* program, char* const* argv, char* const* envp,
                             const char* home, uid_t uid, gid_t gid, const gid_t* groups,
                             size_t groupCount, bool drop, const PrivilegeDropCalls& calls) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dflt {};
    dflt.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        sigaction(sig, &dflt, nullptr);
    }
    if (drop) {
        if (calls.setGroups(groupCount, groups) != 0 || calls.setGid(gid) != 0 ||
            calls.setUid(uid) != 0) {
            _exit(127);
        }
    }
    // Checked, not assumed: the opener never runs with another user's rights.
    if (getuid() != uid || geteuid() != uid || getgid() != gid || getegid() != gid) {
        _exit(127);
    }
    if (uid != 0 && setuid(0) == 0) {
        _exit(127);
    }
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0 && null != 0) {
        dup2(null, 0);
    }
#ifdef SYS_close_range
    if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
#endif
    {
        for (int fd = 3; fd < 65536; ++fd) {
            close(fd);
        }
    }
    if (chdir(home) != 0 && chdir("/") != 0) {
        _exit(127);
    }
    execve(program, argv, envp);
    _exit(127);
}

}  // namespace

const PrivilegeDropCalls& systemPrivilegeDrop() {
    static const PrivilegeDropCalls calls{systemSetGroups, systemSetGid, systemSetUid};
    return calls;
}

namespace {

// Forks `program` with `args` as `uid`, changing groups, group and user only with `drop`, and
// reaps it on a thread of its own.
Aldrix::ErrorCode startProgram(const std::string& program, const std::vector<std::string>& args,
                               const RunAsOptions& options, uid_t uid, const Account& account,
                               bool drop) {
    std::vector<std::string> environment = {"HOME=" + account.home, "USER=" + account.name,
                                            "LOGNAME=" + account.name,
                                            "PATH=/usr/local/bin:/usr/bin:/bin"};
    for (const auto& variable : sessionOf(uid)) {
        environment.push_back(variable.first + "=" + variable.second);
    }
    if (const char* language = std::getenv("LANG")) {
        environment.push_back(std::string("LANG=") + language);
    }
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(&entry[0]);
    }
    envp.push_back(nullptr);
    std::string path = program;
    std::vector<std::string> words = args;
    std::vector<char*> argv{&path[0]};
    for (std::string& word : words) {
        argv.push_back(&word[0]);
    }
    argv.push_back(nullptr);
    const PrivilegeDropCalls& calls =
        options.drop != nullptr ? *options.drop : systemPrivilegeDrop();

    const pid_t pid = ::fork();
    if (pid < 0) {
        return errno != 0 ? static_cast<Aldrix::ErrorCode>(errno) : Aldrix::ERR_GENERAL;
    }
    if (pid == 0) {
        runProgram(path.c_str(), argv.data(), envp.data(), account.home.c_str(), uid, account.gid,
                   account.groups.data(), account.groups.size(), drop, calls);
    }
    // Reaped on a thread of its own: the program may run as long as it likes.
    Aldrix::startDetachedThread([pid, onExit = options.onExit] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (onExit) {
            onExit(status);
        }
    });
    return Aldrix::ALDRIX_OK;
}

}  // namespace

Aldrix::ErrorCode runProgramAs(const std::string& program, const std::vector<std::string>& args,
                               const RunAsOptions& options) {
    if (program.empty() || program[0] != '/') {
        return Aldrix::ERR_INVALID_ARG;
    }
    const uid_t uid = static_cast<uid_t>(options.uid);
    Account account;
    // Never as root: an unknown console user means nothing is started.
    if (uid == 0 || !accountOf(uid, &account)) {
        return Aldrix::ERR_NOT_PERMITTED;
    }
    // Already that user with that group (an interface running as the console user): nothing to
    // change, and changing the groups would not be allowed.
    const bool drop = ::geteuid() != uid || ::getuid() != uid || ::getgid() != account.gid ||
                      ::getegid() != account.gid;
    return startProgram(program, args, options, uid, account, drop);
}

Aldrix::ErrorCode openUrlAs(const std::string& url, const UrlOpenOptions& options) {
    if (!isOpenableLink(url)) {
        return Aldrix::ERR_INVALID_ARG;
    }
    return runProgramAs(options.opener, {url}, options);
}

Aldrix::ErrorCode openAddressAs(const std::string& address, const UrlOpenOptions& options) {
    if (address.empty()) {
        return Aldrix::ERR_INVALID_ARG;
    }
    return runProgramAs(options.opener, {address}, options);
}

}  // namespace lumra
