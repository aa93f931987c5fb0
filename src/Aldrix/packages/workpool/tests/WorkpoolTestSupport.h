// Counted tasks and observers for the pool and queue tests.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AldrixObject.h"
#include "TestSupport.h"
#include "packages/workpool/IThreadPool.h"

namespace Aldrix {
namespace workpool {
namespace test {

// Polls `done` until it holds or `timeout` passes.
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return zqtest::waitFor(done, timeout, std::chrono::milliseconds(2));
}

// One line of the shared event record: what happened to which task on which thread.
struct Event {
    std::string what;
    const void* task;
    std::thread::id thread;
    std::chrono::steady_clock::time_point when;
};

class EventLog {
public:
    void add(const char* what, const void* task) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_events.push_back(
            {what, task, std::this_thread::get_id(), std::chrono::steady_clock::now()});
    }
    std::vector<Event> events() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_events;
    }
    size_t count(const std::string& what) {
        std::lock_guard<std::mutex> lock(m_lock);
        size_t n = 0;
        for (const auto& e : m_events) {
            n += e.what == what ? 1 : 0;
        }
        return n;
    }

private:
    std::mutex m_lock;
    std::vector<Event> m_events;
};

// A task that records its run (and its worker's stack size) and counts its destruction.
class TestTask : public CObjectBaseImpl<TestTask, IWorkTask> {
public:
    TestTask(EventLog* log, std::atomic<int>* destroyed) : m_log(log), m_destroyed(destroyed) {}
    ~TestTask() override {
        if (m_destroyed != nullptr) {
            m_destroyed->fetch_add(1);
        }
    }

    static IWorkTask* make(EventLog* log, std::atomic<int>* destroyed = nullptr) {
        IAldrixUnknown* unk = nullptr;
        InternalCreateInstance(&unk, log, destroyed);
        return static_cast<IWorkTask*>(static_cast<TestTask*>(unk));
    }

    ErrorCode run() override {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstacksize(&attr, &m_stackSize);
            pthread_attr_destroy(&attr);
        }
        if (m_log != nullptr) {
            m_log->add("run", static_cast<IWorkTask*>(this));
        }
        return ALDRIX_OK;
    }

    uint32_t refs() const { return m_refCount.load(); }
    size_t stackSize() const { return m_stackSize; }

private:
    EventLog* m_log;
    std::atomic<int>* m_destroyed;
    size_t m_stackSize = 0;
};

// Counts its runs; made and freed by the test, its references only counted.
class RunCountTask final : public IWorkTask {
public:
    uint32_t addRef() override { return m_refs.fetch_add(1) + 1; }
    uint32_t release() override { return m_refs.fetch_sub(1) - 1; }
    ErrorCode queryInterface(const char*, void**) override { return ERR_NO_INTERFACE; }
    ErrorCode run() override {
        m_runs.fetch_add(1);
        return ALDRIX_OK;
    }
    uint32_t runs() const { return m_runs.load(); }
    uint32_t refs() const { return m_refs.load(); }

private:
    std::atomic<uint32_t> m_refs{1};
    std::atomic<uint32_t> m_runs{0};
};

// Waits until the queue let go of every task (a worker releases a task after it counted it
// done), then counts those that did not run exactly once.
inline size_t notRunOnce(const std::vector<RunCountTask>& tasks) {
    const bool released = waitUntil([&] {
        for (const RunCountTask& t : tasks) {
            if (t.refs() != 1) {
                return false;
            }
        }
        return true;
    });
    size_t wrong = released ? 0 : 1;
    for (const RunCountTask& t : tasks) {
        wrong += t.runs() == 1 ? 0 : 1;
    }
    return wrong;
}

// A task that opens `started` when it begins and runs until `release` opens (or its
// time-out passes), holding its worker meanwhile.
class GateTask : public CObjectBaseImpl<GateTask, IWorkTask> {
public:
    GateTask(zqtest::Gate* started, zqtest::Gate* release, std::atomic<int>* finished,
             std::chrono::milliseconds hold)
        : m_started(started), m_release(release), m_finished(finished), m_hold(hold) {}
    static IWorkTask* make(zqtest::Gate& started, zqtest::Gate& release,
                           std::atomic<int>* finished = nullptr,
                           std::chrono::milliseconds hold = std::chrono::seconds(10)) {
        IAldrixUnknown* unk = nullptr;
        InternalCreateInstance(&unk, &started, &release, finished, hold);
        return static_cast<IWorkTask*>(static_cast<GateTask*>(unk));
    }
    ErrorCode run() override {
        m_started->open();
        m_release->wait(m_hold);
        if (m_finished != nullptr) {
            m_finished->fetch_add(1);
        }
        return ALDRIX_OK;
    }

private:
    zqtest::Gate* m_started;
    zqtest::Gate* m_release;
    std::atomic<int>* m_finished;
    std::chrono::milliseconds m_hold;
};

// A second face of another object: answers IWorkTask itself but gives the other object's
// IAldrixUnknown identity.
class AliasTask : public CObjectBaseImpl<AliasTask, IWorkTask> {
public:
    explicit AliasTask(IAldrixUnknown* identity) : m_identity(identity) {}
    ErrorCode run() override { return ALDRIX_OK; }
    ErrorCode queryInterface(const char* name, void** out) override {
        if (name != nullptr && out != nullptr && std::string(name) == "IAldrixUnknown") {
            return m_identity->queryInterface(name, out);
        }
        return CObjectBaseImpl::queryInterface(name, out);
    }

private:
    IAldrixUnknown* m_identity;
};

class TestObserver : public CObjectBaseImpl<TestObserver, IThreadPoolObserver> {
public:
    TestObserver(EventLog* log, std::atomic<int>* destroyed) : m_log(log), m_destroyed(destroyed) {}
    ~TestObserver() override {
        if (m_destroyed != nullptr) {
            m_destroyed->fetch_add(1);
        }
    }
    static IThreadPoolObserver* make(EventLog* log, std::atomic<int>* destroyed = nullptr) {
        IAldrixUnknown* unk = nullptr;
        InternalCreateInstance(&unk, log, destroyed);
        return static_cast<IThreadPoolObserver*>(static_cast<TestObserver*>(unk));
    }
    void onTaskBegin(IWorkTask* task) override { m_log->add("begin", task); }
    void onTaskFinish(IWorkTask* task) override { m_log->add("finish", task); }

private:
    EventLog* m_log;
    std::atomic<int>* m_destroyed;
};

}  // namespace test
}  // namespace workpool
}  // namespace Aldrix
