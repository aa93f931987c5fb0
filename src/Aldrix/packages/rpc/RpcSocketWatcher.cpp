#include "RpcSocketWatcher.h"

#include <sys/epoll.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "DetachedThread.h"
#include "ThreadGuard.h"
#include "packages/aldrix/AldrixKernel.h"
#include "system/fdio.h"

namespace Aldrix {
namespace rpc {

namespace {

// A pause before the watcher looks at a socket again after it could not start a thread.
constexpr std::chrono::milliseconds kRetryPause(50);

constexpr uint32_t kArmedEvents = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;

// A thread that has run a wake waits this long for the next one before it ends. Traffic that
// comes back at a steady pace (a heartbeat's notices every 30 s) then reuses the same threads
// instead of starting new ones for every message.
constexpr std::chrono::seconds kParkFor(90);

}  // namespace

struct RpcSocketWatcher::State {
    FileHandle epoll{::epoll_create1(EPOLL_CLOEXEC)};
    std::once_flag once;
    bool running = false;
    // Threads waiting for a next wake, and the targets handed to them.
    std::mutex parkLock;
    std::condition_variable handedOver;
    size_t parked = 0;
    std::deque<IWatchedSocket*> handoff;
};

RpcSocketWatcher& RpcSocketWatcher::instance() {
    // Never destroyed: woken threads may still run while the process exits.
    static RpcSocketWatcher* s = new RpcSocketWatcher();
    return *s;
}

RpcSocketWatcher::RpcSocketWatcher() : m_state(new State()) {}

bool RpcSocketWatcher::started() {
    std::call_once(m_state->once, [this] {
        try {
            Aldrix::startDetachedThread([this] { loop(); });
            m_state->running = true;
        } catch (...) {
            ALDRIX_LOG_ERROR << "RPC 会话监视线程无法启动！";
        }
    });
    return m_state->running;
}

bool RpcSocketWatcher::arm(IWatchedSocket* target, int fd, bool add) {
    if (!m_state->epoll.valid() || fd < 0 || !started()) {
        return false;
    }
    epoll_event ev{};
    ev.events = kArmedEvents;
    ev.data.ptr = target;
    return ::epoll_ctl(m_state->epoll.get(), add ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &ev) == 0;
}

void RpcSocketWatcher::forget(int fd) {
    if (m_state->epoll.valid() && fd >= 0) {
        epoll_event ev{};
        ::epoll_ctl(m_state->epoll.get(), EPOLL_CTL_DEL, fd, &ev);
    }
}

bool RpcSocketWatcher::handOver(IWatchedSocket* target) {
    std::lock_guard<std::mutex> hold(m_state->parkLock);
    // One waiting thread for every target handed over and not yet taken.
    if (m_state->parked <= m_state->handoff.size()) {
        return false;
    }
    m_state->handoff.push_back(target);
    m_state->handedOver.notify_one();
    return true;
}

void RpcSocketWatcher::runWakes(IWatchedSocket* target) {
    for (;;) {
        runCatching([target] { target->wake(); }, [](const char*) {});
        target->releaseAfterWake();
        std::unique_lock<std::mutex> lock(m_state->parkLock);
        if (m_state->parked >= kMaxWaitingWakeThreads) {
            return;
        }
        ++m_state->parked;
        m_state->handedOver.wait_for(lock, kParkFor, [&] { return !m_state->handoff.empty(); });
        --m_state->parked;
        if (m_state->handoff.empty()) {
            return;
        }
        target = m_state->handoff.front();
        m_state->handoff.pop_front();
    }
}

void RpcSocketWatcher::loop() {
    epoll_event events[64];
    for (;;) {
        const int n = ::epoll_wait(m_state->epoll.get(), events, 64, -1);
        for (int i = 0; i < n; ++i) {
            auto* target = static_cast<IWatchedSocket*>(events[i].data.ptr);
            target->holdForWake();
            if (handOver(target)) {
                continue;
            }
            try {
                Aldrix::startDetachedThread([this, target] { runWakes(target); });
            } catch (...) {
                // No thread now: look at it again shortly (it is still armed for nobody, so
                // its descriptor is still open).
                std::this_thread::sleep_for(kRetryPause);
                epoll_event ev{};
                ev.events = kArmedEvents;
                ev.data.ptr = target;
                ::epoll_ctl(m_state->epoll.get(), EPOLL_CTL_MOD, target->watchedHandle(), &ev);
                target->releaseAfterWake();
            }
        }
    }
}

}  // namespace rpc
}  // namespace Aldrix
