// Helpers shared by the logger tests: bounded waits, line reading, a task that holds the
// task manager's thread until released, and forked children with a time-out.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "packages/log/CAsyncTaskManager.h"

namespace logtest {

using zqtest::waitFor;

inline std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(zqtest::readFile(path));
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

using Gate = zqtest::Gate;

// A one-shot task that keeps the run thread busy until its gate opens, so that tasks added
// meanwhile stay queued.
class BlockingTask : public Aldrix::CAsyncTaskManager::IAsyncTask {
public:
    BlockingTask(Gate& started, Gate& release) : m_started(started), m_release(release) {}
    bool taskIsReady() override { return true; }
    ErrorCode taskRun() override {
        m_started.open();
        m_release.wait();
        return 0;
    }
    void taskFinish() override {}
    bool isLoopTask() override { return false; }

private:
    Gate& m_started;
    Gate& m_release;
};

// Runs `body` in a forked child; its result becomes the child's exit code. Returns the exit
// code, or -1 when the child did not end within the time-out (it is killed then).
inline int runInChild(const std::function<int()>& body,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    pid_t pid = fork();
    if (pid == 0) {
        int rc = 99;
        try {
            rc = body();
        } catch (...) {
        }
        _exit(rc);
    }
    if (pid < 0) {
        return -2;
    }
    int status = 0;
    bool ended = waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace logtest
