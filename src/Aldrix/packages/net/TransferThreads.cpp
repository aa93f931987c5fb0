#include "packages/net/TransferThreads.h"

#include <chrono>

#include "DetachedThread.h"
#include "ThreadGuard.h"
#include "packages/aldrix/AldrixKernel.h"

namespace Aldrix::net {

namespace {
// How long a thread without a job stays for the next one.
constexpr std::chrono::seconds kIdleLife(30);
}  // namespace

TransferThreads* TransferThreads::get() {
    static TransferThreads* s_threads = new TransferThreads();
    return s_threads;
}

bool TransferThreads::run(std::function<void()> job) {
    std::unique_lock<std::mutex> lock(m_lock);
    m_jobs.push_back(std::move(job));
    if (m_idle >= m_jobs.size()) {
        m_wake.notify_one();
        return true;
    }
    try {
        Aldrix::startDetachedThread([this] { work(); });
    } catch (...) {
        m_jobs.pop_back();
        return false;
    }
    return true;
}

void TransferThreads::work() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        if (!m_jobs.empty()) {
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            runCatching(job, [](const char* what) {
                ALDRIX_LOG_ERROR << "传输任务发生异常[" << what << "]";
            });
            job = nullptr;
            lock.lock();
            continue;
        }
        ++m_idle;
        const bool woken = m_wake.wait_for(lock, kIdleLife, [&] { return !m_jobs.empty(); });
        --m_idle;
        if (!woken) {
            return;
        }
    }
}

}  // namespace Aldrix::net
