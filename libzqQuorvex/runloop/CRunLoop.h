// The system worker thread's event loop: one thread waiting on an epoll descriptor, running
// the callback of each source whose descriptor became readable. Sources are attached from any
// thread; their callbacks always run on the loop's thread.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace Quorvex {

class CRunLoop {
public:
    using Callback = std::function<void()>;

    CRunLoop() = default;
    // Ends the loop's thread and closes the loop's own descriptors (not the sources').
    ~CRunLoop();
    CRunLoop(const CRunLoop&) = delete;
    CRunLoop& operator=(const CRunLoop&) = delete;

    // Starts the thread and returns once the thread runs its loop. False when the loop's
    // descriptors or its thread cannot be made, or when it was started already.
    bool start();
    // Runs `callback` on the loop's thread each time `fd` is readable. The caller keeps
    // owning `fd` and must keep it open while the loop lives. False when the loop is not
    // running or the descriptor cannot be watched.
    bool addSource(int fd, Callback callback);
    // Whether the calling thread is the loop's.
    bool onLoopThread() const;

private:
    void run();

    int m_epoll = -1;
    int m_wake = -1;
    std::thread m_thread;
    std::atomic<bool> m_quit{false};
    std::atomic<std::thread::id> m_loopThread{};
    mutable std::mutex m_lock;
    // Per descriptor; shared so a callback may run while another source is added.
    std::map<int, std::shared_ptr<Callback>> m_sources;
};

}  // namespace Quorvex
