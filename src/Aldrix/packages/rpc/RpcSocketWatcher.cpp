#include "RpcSocketWatcher.h"

#include <sys/epoll.h>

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

}  // namespace

struct RpcSocketWatcher::State {
    FileHandle epoll{::epoll_create1(EPOLL_CLOEXEC)};
    std::once_flag once;
    bool running = false;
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

void RpcSocketWatcher::loop() {
    epoll_event events[64];
    for (;;) {
        const int n = ::epoll_wait(m_state->epoll.get(), events, 64, -1);
        for (int i = 0; i < n; ++i) {
            auto* target = static_cast<IWatchedSocket*>(events[i].data.ptr);
            target->holdForWake();
            try {
                Aldrix::startDetachedThread([target] {
                    runCatching([target] { target->wake(); }, [](const char*) {});
                    target->releaseAfterWake();
                });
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
