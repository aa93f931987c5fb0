// Helpers for the settings-store tests: a bundle directory in a temp dir, unique section
// names whose semaphores are removed afterwards, and child processes whose output is read
// line by line with time-outs.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ISettingStrorage.h"
#include "NamedMutex.h"
#include "TestSupport.h"
#include "packages/aldrix/CAldrix.h"
#include "packages/aldrix/CSettingStrorageImpl.h"

extern char** environ;

namespace Aldrix {
namespace test {

// The root object's bundle directory, pointed at a fresh temp dir for the lifetime of the
// object. Semaphores of the names registered with lockName() are removed at the end.
class SettingsSandbox {
public:
    SettingsSandbox() : m_saved(CAldrix::instance()->m_bundleDir) {
        m_bundleDir = m_temp.path() + "/bundle";
        CAldrix::instance()->m_bundleDir = m_bundleDir;
    }
    ~SettingsSandbox() {
        CAldrix::instance()->m_bundleDir = m_saved;
        for (const std::string& name : m_lockNames) {
            int id = semget(namedMutexKey(name.c_str()), 1, 0);
            if (id >= 0) {
                semctl(id, 0, IPC_RMID);
            }
        }
    }
    SettingsSandbox(const SettingsSandbox&) = delete;
    SettingsSandbox& operator=(const SettingsSandbox&) = delete;

    const std::string& bundleDir() const { return m_bundleDir; }
    const std::string& tempDir() const { return m_temp.path(); }
    std::string fileOf(const std::string& section) const { return m_bundleDir + "/" + section; }

    // A section name no other test process uses; its lock is removed at the end.
    std::string section(const std::string& base) {
        static std::atomic<int> counter{0};
        std::string name =
            base + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
        lockName(NameMutex<1>::prefixed(name.c_str()));
        return name;
    }
    // Registers a full semaphore name for removal at the end.
    void lockName(const std::string& name) { m_lockNames.push_back(name); }

private:
    zqtest::TempDir m_temp;
    std::string m_saved;
    std::string m_bundleDir;
    std::vector<std::string> m_lockNames;
};

// A new, unbound settings store (one reference, released by the holder).
class Store {
public:
    Store() {
        IAldrixUnknown* unk = nullptr;
        EXPECT_EQ(CSettingStrorageImpl::InternalCreateInstance(&unk), ALDRIX_OK);
        void* p = nullptr;
        EXPECT_EQ(unk->queryInterface("aldrix.ISettingStrorage", &p), ALDRIX_OK);
        unk->release();
        m_store = static_cast<ISettingStrorage*>(p);
    }
    explicit Store(const std::string& section) : Store() {
        EXPECT_EQ(m_store->openStrorage(section.c_str()), ALDRIX_OK);
    }
    ~Store() { m_store->release(); }
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    ISettingStrorage* operator->() const { return m_store; }
    ISettingStrorage* get() const { return m_store; }

    ErrorCode putInt32(const char* key, int32_t v) {
        return m_store->putBundleValue(key, VT_INT32, &v, sizeof(v), true);
    }
    // The 32-bit value of `key`, or `fallback` when it cannot be read.
    int32_t int32Of(const char* key, int32_t fallback = -1) {
        int32_t v = 0;
        size_t len = sizeof(v);
        ErrorCode rc =
            m_store->getBundleValue(key, VT_INT32, reinterpret_cast<unsigned char*>(&v), &len);
        return rc == ALDRIX_OK ? v : fallback;
    }
    size_t count() {
        size_t n = 0;
        EXPECT_EQ(m_store->getBundleValueCount(n), ALDRIX_OK);
        return n;
    }

private:
    ISettingStrorage* m_store = nullptr;
};

inline int fileMode(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// A child process with its stdout on a pipe; killed and reaped on destruction.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        if (posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        m_out = fds[0];
    }
    ~Child() {
        if (m_pid > 0) {
            kill(SIGKILL);
            wait(std::chrono::seconds(10));
        }
        if (m_out >= 0) {
            ::close(m_out);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return m_pid > 0; }
    void kill(int sig) {
        if (m_pid > 0) {
            ::kill(m_pid, sig);
        }
    }

    // The next complete line of output (without its line feed); false at end of output or
    // when none arrives within `timeout`.
    bool readLine(std::string& line, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            size_t nl = m_buffer.find('\n');
            if (nl != std::string::npos) {
                line = m_buffer.substr(0, nl);
                m_buffer.erase(0, nl + 1);
                return true;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || m_out < 0) {
                return false;
            }
            pollfd pfd{m_out, POLLIN, 0};
            if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            char chunk[4096];
            ssize_t n = ::read(m_out, chunk, sizeof(chunk));
            if (n <= 0) {
                ::close(m_out);
                m_out = -1;
                return false;
            }
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
    }

    // Waits for the exit; the exit code, 128 + signal, or -1 when it did not end in time.
    int wait(std::chrono::milliseconds timeout) {
        if (m_pid <= 0) {
            return m_status;
        }
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            int status = 0;
            pid_t r = ::waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                m_pid = -1;
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return m_status;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    int m_status = -1;
    std::string m_buffer;
};

// The helper program that writes sections and holds locks from another process.
inline std::string writerProgram() {
    return zqtest::helperProgram("zq_settings_writer");
}

}  // namespace test
}  // namespace Aldrix
