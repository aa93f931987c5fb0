/*
 * Gives tests scratch directories, file reads and writes, child processes, staged copies of
 * programs and one-shot RPC exchanges. Both ways to start a child meet in spawnProgram: runProcess
 * collects the output and reaps the child itself, while startProcess hands back a pid that the
 * caller must reap, for instance with waitExit. The limits of waitFor, waitExit and runProcess
 * pass through patience, so one factor stretches them together.
 */
#include "TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace zqtest {

// The factor is worked out at the first call and kept for the process. With an address sanitizer
// and ZQ_TEST_TIME_SCALE=4 it is 3 * 4 = 12, so 10 seconds become 120.
std::chrono::milliseconds patience(std::chrono::milliseconds timeout) {
    static const int scale = [] {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        int s = 3;
#else
        int s = 1;
#endif
        const char* env = std::getenv("ZQ_TEST_TIME_SCALE");
        if (env != nullptr) {
            const int asked = std::atoi(env);
            if (asked >= 1 && asked <= 20) {
                s *= asked;
            }
        }
        return s;
    }();
    return timeout * scale;
}

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "zqtest-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    m_path = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

// done runs before the clock is looked at, so it is asked at least once even with a zero limit,
// and once more after the last sleep.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout,
             std::chrono::milliseconds poll) {
    const auto deadline = std::chrono::steady_clock::now() + patience(timeout);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(poll);
    }
    return true;
}

// A file that cannot be opened reads as empty, the same as an empty one. Reading to the end
// instead of by size also suits /proc files, which report size 0.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> graphicsDriverMappings(pid_t pid) {
    std::istringstream maps(readFile("/proc/" + std::to_string(pid) + "/maps"));
    std::vector<std::string> found;
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("libGLX_mesa") != std::string::npos ||
            line.find("_dri.so") != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

void writeFile(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

namespace {

// Starts argv[0] with argv through posix_spawn: a sanitizer build's test process maps
// hundreds of megabytes, and fork copied their page tables (and had every page the parent
// then wrote copied once more) only for the child to exec; nor may a child of a threaded
// process allocate between fork and exec. `out` (when not -1) becomes its stdout and stderr.
// Returns the errno of a failed start.
int spawnProgram(const std::vector<std::string>& argv, int out, const std::string& workDir,
                 pid_t& pid) {
    if (argv.empty()) {
        return EINVAL;
    }
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates at 1 and 2 stay open across exec, while runProcess's own pipe descriptors are
    // close-on-exec and vanish from the child.
    if (out != -1) {
        posix_spawn_file_actions_adddup2(&actions, out, 1);
        posix_spawn_file_actions_adddup2(&actions, out, 2);
    }
    if (!workDir.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    }
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                         const std::string& workDir) {
    ProcessResult result;
    int pipefd[2];
    // Close-on-exec keeps a child that another thread starts meanwhile from inheriting the write
    // end, which would hold back the end of file below.
    if (pipe2(pipefd, O_CLOEXEC) != 0) {
        return result;
    }
    pid_t pid = -1;
    if (const int rc = spawnProgram(argv, pipefd[1], workDir, pid); rc != 0) {
        close(pipefd[0]);
        close(pipefd[1]);
        result.exitCode = 127;
        result.output =
            "cannot start " + (argv.empty() ? std::string() : argv[0]) + ": " + std::strerror(rc);
        return result;
    }
    // The parent's write end has to go first: while it is open, read would not report the end of
    // the output.
    close(pipefd[1]);
    auto deadline = std::chrono::steady_clock::now() + patience(timeout);
    char buf[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Besides ending the run, this keeps a negative wait from poll, which would take it as no
        // limit.
        if (left.count() <= 0) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd p{pipefd[0], POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left.count()));
        if (r > 0) {
            ssize_t n = read(pipefd[0], buf, sizeof(buf));
            if (n <= 0) {
                break;
            }
            result.output.append(buf, static_cast<size_t>(n));
        }
    }
    close(pipefd[0]);
    int status = 0;
    // Output closed: the child is exiting; wait for it within what is left of the time-out.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        // A run killed above comes here with its deadline about spent; if the child is not reaped
        // yet, it is killed again and waited for without a limit, so that no zombie stays.
        if (std::chrono::steady_clock::now() > deadline) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        // As a shell reports it: SIGKILL is 9, so a run that was killed gives 137.
        result.exitCode = 128 + WTERMSIG(status);
    }
    return result;
}

std::string stageDir() {
    const char* v = std::getenv("ZQ_STAGE_DIR");
    return v ? v : "";
}

std::string buildDir() {
    const char* v = std::getenv("ZQ_BUILD_DIR");
    return v ? v : "";
}

std::string sourceMainConfig() {
    return readFile(testPath("ZQ_SOURCE_DIR") + "/config/libAldrix.xml");
}

// Set but empty is a valid answer, which ZQ_REQUIRE_TEST_PKI relies on to skip tests; stageDir and
// buildDir return an empty string also when unset.
std::string testPath(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) {
        throw std::runtime_error(std::string(name) +
                                 " is not set: run the test through ctest, which sets it");
    }
    return v;
}

// Everything lands directly in dir under its last path component, so of two files with the same
// name the later one stays; directories are copied with their contents.
std::string stageCopy(const std::string& dir, const std::string& executable,
                      const std::vector<std::string>& files) {
    fs::create_directories(dir);
    fs::path exe = fs::path(dir) / fs::path(executable).filename();
    fs::copy_file(executable, exe, fs::copy_options::overwrite_existing);
    for (const auto& f : files) {
        fs::copy(f, fs::path(dir) / fs::path(f).filename(),
                 fs::copy_options::overwrite_existing | fs::copy_options::recursive);
    }
    return exe.string();
}

std::string helperProgram(const std::string& name) {
    std::string self = fs::read_symlink("/proc/self/exe").parent_path().string();
    return self + "/" + name;
}

pid_t startProcess(const std::vector<std::string>& argv) {
    pid_t pid = -1;
    if (spawnProgram(argv, -1, "", pid) != 0) {
        // Callers wait for the pid they get: one that could not start ends as an exec that
        // failed would.
        pid = ::fork();
        // _exit leaves out the exit handlers and the flush of stream buffers that the child
        // inherited from the test process.
        if (pid == 0) {
            ::_exit(127);
        }
    }
    return pid;
}

pid_t startInPrivateMounts(const std::string& setup, const std::vector<std::string>& argv) {
    // exec replaces the shell, and only after setup succeeded, so the returned pid becomes that of
    // the program itself and signals reach it.
    std::string script = setup + " && exec";
    for (const std::string& a : argv) {
        std::string quoted = "'";
        for (char ch : a) {
            // A quote in an argument closes the quoted text, adds an escaped quote and opens it
            // again: it's becomes 'it'\''s'.
            quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
        }
        script += " " + quoted + "'";
    }
    return startProcess(
        {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c", script});
}

// -1000 marks a time-out and cannot collide with an exit code (0 to 255) or with 128 plus a signal
// number.
int waitExit(pid_t pid, std::chrono::milliseconds timeout) {
    int status = 0;
    if (!waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeout)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1000;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string treeLogs(const std::string& dir) {
    std::string all;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir + "/log", ec)) {
        if (e.is_regular_file()) {
            all += readFile(e.path().string());
        }
    }
    return all;
}

RpcReply rpcExchange(const std::string& socketPath, unsigned type, const std::string& payload) {
    RpcReply r;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return r;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", socketPath.c_str());
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    uint32_t header[14] = {0, 1, type, static_cast<uint32_t>(payload.size())};
    std::string frame(reinterpret_cast<const char*>(header), sizeof(header));
    frame += payload;
    std::string in;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(frame.size())) {
        char buf[256];
        size_t want = sizeof(header);
        while (in.size() < want) {
            const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
            if (n <= 0) {
                break;
            }
            in.append(buf, static_cast<size_t>(n));
            // Once the header is in, want grows by the payload length it names: for 10 bytes from
            // 56 to 66. A length of 0 leaves it at 56, which ends the loop.
            if (want == sizeof(header) && in.size() >= sizeof(header)) {
                std::memcpy(header, in.data(), sizeof(header));
                want += header[3];
            }
        }
    }
    ::close(fd);
    if (in.size() >= sizeof(header)) {
        std::memcpy(header, in.data(), sizeof(header));
        // A reply cut short within its payload still gives its type and the bytes that came, with
        // got false; substr drops whatever followed the frame.
        r.got = in.size() >= sizeof(header) + header[3];
        r.type = header[2];
        r.payload = in.substr(sizeof(header), header[3]);
    }
    return r;
}

}  // namespace zqtest
