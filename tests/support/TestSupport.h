// Helpers shared by the tests: temporary directories, staged copies of binaries, and
// child processes run with a time-out.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zqtest {

// `timeout` stretched for builds that run slower than the one the waits were set for: three
// times under the sanitizers, times ZQ_TEST_TIME_SCALE when set (a whole number, 1 to 20).
// Waits only bound a hang, so a longer one costs nothing when the awaited thing comes.
std::chrono::milliseconds patience(std::chrono::milliseconds timeout);

// A fresh directory removed (with its contents) on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// A gate opened once; waits end when it opens or their time-out passes.
class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_open = true;
        m_cv.notify_all();
    }
    bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_cv.wait_for(lock, patience(timeout), [this] { return m_open; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_open = false;
};

// Polls `done` until it holds or `timeout` passes; whether it held. The default only bounds a
// hang: a starved machine (two cores, eight tests at once, the sanitizers) takes well over ten
// seconds to start a process that a quiet one starts in a tenth of that.
bool waitFor(const std::function<bool()>& done,
             std::chrono::milliseconds timeout = std::chrono::seconds(30),
             std::chrono::milliseconds poll = std::chrono::milliseconds(5));

// Reads and writes whole files.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

struct ProcessResult {
    bool timedOut = false;
    int exitCode = -1;   // exit status, or 128 + signal
    std::string output;  // stdout and stderr together
};

// Runs `argv` (argv[0] an absolute path), waits at most `timeout`, kills it past that.
ProcessResult runProcess(const std::vector<std::string>& argv,
                         std::chrono::milliseconds timeout = std::chrono::seconds(60),
                         const std::string& workDir = "");

// Starts `argv` (argv[0] an absolute path) as a child that outlives the call; its pid.
pid_t startProcess(const std::vector<std::string>& argv);

// Starts `argv` like startProcess, in a mount namespace of its own (mounts private) after the
// shell commands `setup` ran there; the child keeps its pid through both steps, and ends with
// the failing command's status when `setup` fails. Nothing outside the child changes.
pid_t startInPrivateMounts(const std::string& setup, const std::vector<std::string>& argv);

// One message to a local RPC server listening at `socketPath` (a bare frame: sequence 0,
// version 1, `type`, then `payload`) and the first frame it answers, 5 s at most; `got` is
// false when nothing whole came back.
struct RpcReply {
    bool got = false;
    unsigned type = 0;
    std::string payload;
};
RpcReply rpcExchange(const std::string& socketPath, unsigned type, const std::string& payload);

// Waits at most `timeout` for the child `pid` to end: its exit status, 128 + signal, or -1000
// when it had to be killed.
int waitExit(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(15));

// Every log file below `dir`/log, concatenated.
std::string treeLogs(const std::string& dir);

// The build's staged install tree and build directory (set by CTest).
std::string stageDir();
std::string buildDir();

// A path the build gives the test in its environment (zq_test_paths in CMake): the value of
// the variable `name`, empty when the build set it empty. Throws when the variable is unset,
// as when the binary runs outside CTest.
std::string testPath(const char* name);

// The source tree's main configuration (config/libAldrix.xml, below ZQ_SOURCE_DIR), as text:
// what tests change and pack for the staged processes they start.
std::string sourceMainConfig();

// Start-up scenarios: copies an executable and the files it needs (real copies, never
// symbolic links: the running executable's directory defines the install directory) into
// `dir`, then runs it. `files` are paths copied beside the executable.
std::string stageCopy(const std::string& dir, const std::string& executable,
                      const std::vector<std::string>& files);

// The path of a helper program built beside the test binaries.
std::string helperProgram(const std::string& name);

// The lines of /proc/`pid`/maps that map a GL driver of the host (its GLX vendor library or a
// DRI driver): what a process that only draws widgets must not load.
std::vector<std::string> graphicsDriverMappings(pid_t pid);

}  // namespace zqtest
