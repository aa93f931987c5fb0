#include "runloop/CRunLoop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <system_error>

#include "AldrixClientLog.h"
#include "ThreadGuard.h"

namespace Quorvex {

CRunLoop::~CRunLoop() {
    if (m_thread.joinable()) {
        m_quit.store(true);
        const uint64_t one = 1;
        while (::write(m_wake, &one, sizeof(one)) < 0 && errno == EINTR) {
        }
        m_thread.join();
    }
    if (m_wake >= 0) {
        ::close(m_wake);
    }
    if (m_epoll >= 0) {
        ::close(m_epoll);
    }
}

bool CRunLoop::start() {
    std::unique_lock<std::mutex> hold(m_lock);
    if (m_epoll >= 0) {
        return false;
    }
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = m_wake;
    if (m_epoll < 0 || m_wake < 0 || ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &ev) != 0) {
        return false;
    }
    // The creator goes on only once the thread has its loop, so sources attached right after
    // this call are served.
    std::condition_variable started;
    bool ready = false;
    try {
        m_thread = std::thread([this, &started, &ready] {
            {
                std::lock_guard<std::mutex> inner(m_lock);
                m_loopThread.store(std::this_thread::get_id());
                ready = true;
                // Under the lock: once it is released the creator may return and take
                // `started` with it.
                started.notify_all();
            }
            run();
        });
    } catch (const std::system_error&) {
        return false;
    }
    started.wait(hold, [&ready] { return ready; });
    return true;
}

bool CRunLoop::addSource(int fd, Callback callback) {
    if (fd < 0 || !callback) {
        return false;
    }
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_epoll < 0 || !m_thread.joinable() || m_sources.count(fd) != 0) {
        return false;
    }
    m_sources[fd] = std::make_shared<Callback>(std::move(callback));
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
        m_sources.erase(fd);
        return false;
    }
    return true;
}

bool CRunLoop::onLoopThread() const {
    return m_loopThread.load() == std::this_thread::get_id();
}

void CRunLoop::run() {
    epoll_event events[16];
    while (!m_quit.load()) {
        const int n = ::epoll_wait(m_epoll, events, 16, -1);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // A loop that cannot wait any more must not spin.
            std::this_thread::sleep_for(std::chrono::seconds(1));
            continue;
        }
        for (int i = 0; i < n && !m_quit.load(); ++i) {
            const int fd = events[i].data.fd;
            if (fd == m_wake) {
                uint64_t count = 0;
                while (::read(m_wake, &count, sizeof(count)) < 0 && errno == EINTR) {
                }
                continue;
            }
            std::shared_ptr<Callback> callback;
            {
                std::lock_guard<std::mutex> hold(m_lock);
                auto it = m_sources.find(fd);
                if (it != m_sources.end()) {
                    callback = it->second;
                }
            }
            if (callback) {
                // A source reads what others wrote (logind's files): whatever it throws stays
                // here, and the loop serves the next event.
                Aldrix::runCatching(*callback, [](const char* what) {
                    ZQ_LOG_ERROR << "[assert]事件循环处理事件时发生异常[" << what << "]";
                });
            }
        }
    }
}

}  // namespace Quorvex
