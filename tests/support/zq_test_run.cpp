// Runs one test command so that nothing of it outlives it:
//
//   zq_test_run <program> [arguments...]
//
// The command gets a fresh temporary directory inside the one the runner was given (TMPDIR),
// removed afterwards whatever the command left in it, also when it ended through _exit or a
// signal. Run as root, the command also gets a mount namespace of its own in which that
// directory is /tmp, and an IPC namespace of its own: what it leaves in /tmp or as System V
// IPC objects (the product keeps its named locks for good) ends with it, and tests running at
// the same time never meet in either. Otherwise TMPDIR names the directory. The runner adopts every
// process the command leaves orphaned (a child subreaper), so daemons that detach from their parent
// stay in its tree; once the command has ended, a process of the tree still running after a grace
// period is killed, named, and fails the run. SIGINT, SIGTERM, SIGHUP and SIGQUIT are passed on to
// the command and end the tree with it. The exit status is the command's (a command killed by a
// signal ends the runner by the same signal), or 1 when the command succeeded but left processes
// running.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Processes of the tree get this long to end on their own once the command has ended.
constexpr std::chrono::seconds kGrace{10};
// A command asked to stop by a signal gets this long before it is killed.
constexpr std::chrono::seconds kStopGrace{5};

void say(const std::string& text) {
    std::string line = "zq_test_run: " + text + "\n";
    ssize_t ignored = ::write(2, line.data(), line.size());
    (void)ignored;
}

// A directory the run may create its own inside: a real directory (not a link) of this user or
// root, not writable by others unless sticky (as /tmp is).
bool safeParent(const std::string& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return false;
    }
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        return false;
    }
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

std::string makeTempDir() {
    const char* given = std::getenv("TMPDIR");
    std::string base = given != nullptr && *given != '\0' ? given : "/tmp";
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    // The run's own directory may not exist yet when one test runs alone. Other users may pass
    // through both directories (tests act as other users on sockets below them), not list them.
    if (::mkdir(base.c_str(), 0711) != 0 && errno != EEXIST) {
        say("cannot create " + base + ": " + std::strerror(errno));
        return "";
    }
    if (!safeParent(base)) {
        say(base + " is not a private directory of this user; refusing to use it");
        return "";
    }
    std::string tmpl = base + "/XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr || ::chmod(tmpl.c_str(), 0711) != 0) {
        say("cannot create a directory in " + base + ": " + std::strerror(errno));
        return "";
    }
    return tmpl;
}

int removeEntry(const char* path, const struct stat* st, int type, FTW*) {
    if (type == FTW_DP) {
        ::rmdir(path);
    } else {
        ::unlink(path);
    }
    (void)st;
    return 0;
}

void removeTree(const std::string& dir) {
    // Directories a test made unreadable or unwritable are opened up first.
    ::nftw(
        dir.c_str(),
        [](const char* path, const struct stat* st, int type, FTW*) {
            if (type == FTW_D || type == FTW_DNR) {
                ::chmod(path, (st->st_mode & 07777) | S_IRWXU);
            }
            return 0;
        },
        32, FTW_PHYS);
    ::nftw(dir.c_str(), removeEntry, 32, FTW_DEPTH | FTW_PHYS);
}

// A small file of /proc, read with plain system calls: its process may end while it is read.
std::string readProcFile(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return text;
    }
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof(buf))) > 0) {
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

// The parent of every process, read from /proc.
std::map<pid_t, pid_t> parents() {
    std::map<pid_t, pid_t> out;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return out;
    }
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') {
            continue;
        }
        const std::string stat = readProcFile(std::string("/proc/") + entry->d_name + "/stat");
        // The command name may hold anything, ")" included: the fields follow the last ")".
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream fields(stat.substr(close + 1));
        char state = 0;
        long ppid = 0;
        fields >> state >> ppid;
        if (state != 'Z' && fields) {
            out[static_cast<pid_t>(pid)] = static_cast<pid_t>(ppid);
        }
    }
    ::closedir(proc);
    return out;
}

// Every living process below the runner.
std::set<pid_t> descendants() {
    const std::map<pid_t, pid_t> all = parents();
    std::set<pid_t> tree;
    std::vector<pid_t> todo{::getpid()};
    while (!todo.empty()) {
        const pid_t p = todo.back();
        todo.pop_back();
        for (const auto& [pid, ppid] : all) {
            if (ppid == p && tree.insert(pid).second) {
                todo.push_back(pid);
            }
        }
    }
    return tree;
}

std::string describe(pid_t pid) {
    std::string cmd = readProcFile("/proc/" + std::to_string(pid) + "/cmdline");
    for (char& c : cmd) {
        if (c == '\0') {
            c = ' ';
        }
    }
    return std::to_string(pid) + " " + cmd;
}

// Reaps every child that has ended; records the command's status when it is among them.
void reap(pid_t command, bool& commandDone, int& commandStatus) {
    for (;;) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, WNOHANG);
        if (pid <= 0) {
            return;
        }
        if (pid == command) {
            commandDone = true;
            commandStatus = status;
        }
    }
}

// Inside the command's mount namespace, before its directory covers /tmp: a checkout, build
// tree or program below /tmp is bound at its own path into that directory, so it stays
// reachable. A path inside one already bound needs nothing more.
bool keepReachable(const std::string& tmp, std::vector<std::string>& kept, const char* path) {
    if (path == nullptr || std::strncmp(path, "/tmp/", 5) != 0) {
        return true;
    }
    const std::string p = path;
    for (const std::string& k : kept) {
        if (p == k || p.compare(0, k.size() + 1, k + "/") == 0) {
            return true;
        }
    }
    const std::string at = tmp + p.substr(4);
    std::error_code ec;
    std::filesystem::create_directories(at, ec);
    if (ec || ::mount(p.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return false;
    }
    kept.push_back(p);
    return true;
}

bool keepTreesReachable(const std::string& tmp, const char* program) {
    std::vector<std::string> kept;
    const std::string programDir = std::filesystem::path(program).parent_path().string();
    return keepReachable(tmp, kept, std::getenv("ZQ_SOURCE_DIR")) &&
           keepReachable(tmp, kept, std::getenv("ZQ_BUILD_DIR")) &&
           keepReachable(tmp, kept, programDir.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        say("usage: zq_test_run <program> [arguments...]");
        return 2;
    }
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        say(std::string("cannot adopt orphaned processes: ") + std::strerror(errno));
        return 2;
    }
    const std::string tmp = makeTempDir();
    if (tmp.empty()) {
        return 2;
    }

    sigset_t handled;
    sigset_t original;
    sigemptyset(&handled);
    for (int sig : {SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaddset(&handled, sig);
    }
    sigprocmask(SIG_BLOCK, &handled, &original);

    const pid_t command = ::fork();
    if (command < 0) {
        say(std::string("fork: ") + std::strerror(errno));
        removeTree(tmp);
        return 2;
    }
    if (command == 0) {
        sigprocmask(SIG_SETMASK, &original, nullptr);
        if (::geteuid() == 0 && ::unshare(CLONE_NEWNS | CLONE_NEWIPC) == 0 &&
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            ::chmod(tmp.c_str(), 01777) == 0 && keepTreesReachable(tmp, argv[1]) &&
            ::mount(tmp.c_str(), "/tmp", nullptr, MS_REC | MS_BIND, nullptr) == 0) {
            ::setenv("TMPDIR", "/tmp", 1);
        } else {
            ::setenv("TMPDIR", tmp.c_str(), 1);
        }
        ::execvp(argv[1], argv + 1);
        say(std::string("cannot run ") + argv[1] + ": " + std::strerror(errno));
        ::_exit(127);
    }

    bool commandDone = false;
    int commandStatus = 0;
    int stopSignal = 0;
    Clock::time_point killAt = Clock::time_point::max();
    while (!commandDone) {
        const timespec tick{0, 100 * 1000 * 1000};
        siginfo_t info{};
        const int sig = ::sigtimedwait(&handled, &info, &tick);
        if (sig > 0 && sig != SIGCHLD && stopSignal == 0) {
            stopSignal = sig;
            ::kill(command, sig);
            killAt = Clock::now() + kStopGrace;
        }
        if (Clock::now() >= killAt) {
            ::kill(command, SIGKILL);
            killAt = Clock::time_point::max();
        }
        reap(command, commandDone, commandStatus);
    }

    // What the command left: given a grace period when it ended normally, then killed.
    std::set<pid_t> left = descendants();
    const Clock::time_point graceEnd =
        Clock::now() + (stopSignal == 0 ? kGrace : std::chrono::seconds(0));
    while (!left.empty() && Clock::now() < graceEnd) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        bool ignored = false;
        int ignoredStatus = 0;
        reap(command, ignored, ignoredStatus);
        left = descendants();
    }
    std::set<pid_t> killed;
    for (int round = 0; round < 100 && !left.empty(); ++round) {
        for (pid_t pid : left) {
            if (killed.insert(pid).second) {
                say("still running after the test ended, killed: " + describe(pid));
            }
            ::kill(pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        bool ignored = false;
        int ignoredStatus = 0;
        reap(command, ignored, ignoredStatus);
        left = descendants();
    }

    removeTree(tmp);

    if (WIFSIGNALED(commandStatus)) {
        const int sig = WTERMSIG(commandStatus);
        ::signal(sig, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        sigprocmask(SIG_UNBLOCK, &one, nullptr);
        ::raise(sig);
        return 128 + sig;
    }
    const int code = WIFEXITED(commandStatus) ? WEXITSTATUS(commandStatus) : 1;
    if (code == 0 && !killed.empty()) {
        say("the test left processes running");
        return 1;
    }
    return code;
}
