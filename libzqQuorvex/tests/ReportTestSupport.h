// Stand-ins for the report road's tests: clocks the report managers wait through, queue
// clocks, and a gateway object that records the report calls and answers as told.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "public/IGateway.h"
#include "task/CAsyncTaskManager.h"
#include "task/HostClock.h"

namespace reporttest {

// How long the stand-ins wait for what the threads under test must do: long enough for a
// starved machine, and only ever spent when a test fails.
inline constexpr std::chrono::seconds kWaitLimit{60};

// Time that passes only when the test says: a sleep returns once the clock was advanced past
// its end. Tests see who sleeps and for how long.
class ManualClock final : public Quorvex::IHostClock {
public:
    int64_t nowMs() override {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_now;
    }
    void waitFor(std::condition_variable& /*cv*/, std::unique_lock<std::mutex>& lock,
                 uint32_t ms) override {
        lock.unlock();
        sleepMs(ms);
        lock.lock();
    }
    void sleepMs(uint32_t ms) override {
        std::unique_lock<std::mutex> hold(m_lock);
        const int64_t end = m_now + ms;
        m_sleeps.push_back(ms);
        m_cv.notify_all();
        m_cv.wait(hold, [&] { return m_now >= end; });
    }
    void advance(uint32_t ms) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_now += ms;
        m_cv.notify_all();
    }
    // Waits until `n` sleeps have begun in all (a minute at most).
    bool waitSleeps(size_t n) {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_cv.wait_for(hold, kWaitLimit, [&] { return m_sleeps.size() >= n; });
    }
    size_t sleepCount() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_sleeps.size();
    }
    std::vector<uint32_t> sleeps() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_sleeps;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    int64_t m_now = 1000000;
    std::vector<uint32_t> m_sleeps;
};

// Time that passes at once: every sleep is recorded and returns, moving the clock on.
class RecordingClock final : public Quorvex::IHostClock {
public:
    int64_t nowMs() override { return m_now.load(); }
    void waitFor(std::condition_variable&, std::unique_lock<std::mutex>&, uint32_t ms) override {
        sleepMs(ms);
    }
    void sleepMs(uint32_t ms) override {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_sleeps.push_back(ms);
        }
        m_now += ms;
        std::this_thread::yield();
    }
    std::vector<uint32_t> sleeps() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_sleeps;
    }
    uint64_t total() {
        std::lock_guard<std::mutex> hold(m_lock);
        uint64_t sum = 0;
        for (uint32_t s : m_sleeps) {
            sum += s;
        }
        return sum;
    }

private:
    std::mutex m_lock;
    std::atomic<int64_t> m_now{1000000};
    std::vector<uint32_t> m_sleeps;
};

// A queue pause of one real millisecond, whatever was asked: queued reports run at once.
class QuickQueueClock : public Quorvex::ITaskQueueClock {
public:
    void pause(uint32_t, const std::atomic<bool>&) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

// Lets through only as many queue pauses as the test allows; the rest wait.
class GatedQueueClock : public Quorvex::ITaskQueueClock {
public:
    void pause(uint32_t ms, const std::atomic<bool>& stop) override {
        std::unique_lock<std::mutex> hold(m_lock);
        m_pauses.push_back(ms);
        m_cv.notify_all();
        const size_t mine = m_pauses.size();
        m_cv.wait(hold, [&] { return stop.load() || mine <= m_allowed; });
    }
    void allow(size_t n) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_allowed += n;
        m_cv.notify_all();
    }
    // Waits until `n` pauses have begun (a minute at most).
    bool waitPauses(size_t n) {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_cv.wait_for(hold, kWaitLimit, [&] { return m_pauses.size() >= n; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<uint32_t> m_pauses;
    size_t m_allowed = 0;
};

// One report call the gateway got.
struct GatewayCall {
    std::string kind;      // "reportData", "finishTask", "uploadFile"
    long long first = 0;   // report type, task id, upload id
    long long second = 0;  // task status, upload time-out
    std::string text;      // report text, task detail, file path
};

// The gateway as the host holds it: report calls are recorded and answered by `answer`.
class TestGateway final : public gateway::IGatewayV3 {
public:
    using Answer = std::function<Aldrix::ErrorCode(const GatewayCall&)>;

    void setAnswer(Answer answer) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_answer = std::move(answer);
    }
    std::vector<GatewayCall> calls() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_calls;
    }
    // Waits until `n` calls came (a minute at most).
    bool waitCalls(size_t n) {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_cv.wait_for(hold, kWaitLimit, [&] { return m_calls.size() >= n; });
    }

    uint32_t addRef() override { return 20000; }
    uint32_t release() override { return 20000; }
    Aldrix::ErrorCode queryInterface(const char*, void**) override {
        return Aldrix::ERR_NO_INTERFACE;
    }
    Aldrix::ErrorCode subscribeInstructCallback(gateway::IInstructionCallbackSink*) override {
        return 0;
    }
    Aldrix::ErrorCode removeInstructCallback(gateway::IInstructionCallbackSink*) override {
        return 0;
    }
    Aldrix::ErrorCode init() override { return 0; }
    Aldrix::ErrorCode uninit() override { return 0; }
    Aldrix::ErrorCode start() override { return 0; }
    Aldrix::ErrorCode stop() override { return 0; }
    Aldrix::ErrorCode reportData(int type, const char* json) override {
        return take({"reportData", type, 0, json != nullptr ? json : ""});
    }
    Aldrix::ErrorCode simpleDownloadToFileA(const char*, const char*) override { return 0; }
    Aldrix::ErrorCode simpleUploadFileA(const char*, const char*) override { return 0; }
    Aldrix::ErrorCode indicate(int, void*) override { return 0; }
    Aldrix::ErrorCode finishTask(long long taskId, long long status, const char* detail) override {
        return take({"finishTask", taskId, status, detail != nullptr ? detail : ""});
    }
    Aldrix::ErrorCode uploadFile(const char* path, unsigned int id, const Aldrix::IDataBundle*,
                                 unsigned int timeOut) override {
        return take({"uploadFile", id, timeOut, path != nullptr ? path : ""});
    }
    Aldrix::ErrorCode simpleDownloadToFileV2(const char*, const char*) override { return 0; }
    Aldrix::ErrorCode uploadFileV2(Aldrix::IAldrixUser*, const char*, const char*, const char*,
                                   Aldrix::IDataBundle*, Aldrix::encoding::json::ISafeJsonValue**,
                                   unsigned int) override {
        return Aldrix::ERR_NOT_IMPL;
    }
    Aldrix::ErrorCode reportDataV2(Aldrix::IAldrixUser*, const char*, int, const char*,
                                   Aldrix::encoding::json::ISafeJsonValue**,
                                   unsigned int) override {
        return Aldrix::ERR_NOT_IMPL;
    }
    Aldrix::ErrorCode getNetworkConfigInfos(Aldrix::IAldrixUser*, long long,
                                            Aldrix::IIntDataBundle**) override {
        return Aldrix::ERR_NOT_IMPL;
    }

private:
    Aldrix::ErrorCode take(const GatewayCall& call) {
        Answer answer;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            answer = m_answer;
        }
        const Aldrix::ErrorCode rc = answer ? answer(call) : 0;
        std::lock_guard<std::mutex> hold(m_lock);
        m_calls.push_back(call);
        m_cv.notify_all();
        return rc;
    }

    std::mutex m_lock;
    std::condition_variable m_cv;
    Answer m_answer;
    std::vector<GatewayCall> m_calls;
};

}  // namespace reporttest
