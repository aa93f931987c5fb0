#include "task/CAsyncTaskManager.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>

#include "AldrixClientLog.h"
#include "CQuorvexImpl.h"
#include "ThreadGuard.h"

namespace Quorvex {

namespace {

// Waits out a pause on a condition that stop wakes, so a queue being destroyed does not wait
// out a pause of minutes.
class HostClock : public ITaskQueueClock {
public:
    void pause(uint32_t ms, const std::atomic<bool>& stop) override {
        std::unique_lock<std::mutex> hold(m_lock);
        m_woken.wait_for(hold, std::chrono::milliseconds(ms), [&stop] { return stop.load(); });
    }
    void wake() override {
        // Taken so the notification cannot fall between the consumer's look at the flag and
        // its wait.
        std::lock_guard<std::mutex> hold(m_lock);
        m_woken.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_woken;
};

// An item's own failure never ends the consumer.
bool runItem(CAsyncTaskManager::IAsyncTask* task) {
    try {
        return task->taskRun();
    } catch (...) {
        return false;
    }
}

}  // namespace

std::shared_ptr<ITaskQueueClock> hostTaskQueueClock() {
    return std::make_shared<HostClock>();
}

uint32_t CAsyncTaskManager::computePauseMinutes(int32_t minimum, int32_t span) {
    // A span of 0 would divide by zero.
    const int32_t divisor = span == 0 ? 1 : span;
    return static_cast<uint32_t>(minimum + std::rand() % divisor);
}

CAsyncTaskManager::CAsyncTaskManager()
    : CAsyncTaskManager(hostTaskQueueClock(),
                        CQuorvexImpl::instance()->minReportIntervalWhenQueueFullInMinutes,
                        CQuorvexImpl::instance()->randomReportIntervalWhenQueueFullInMinutes) {}

CAsyncTaskManager::CAsyncTaskManager(std::shared_ptr<ITaskQueueClock> clock,
                                     int32_t minPauseMinutes, int32_t randomSpanMinutes)
    : m_clock(std::move(clock)) {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    m_pauseMinutes = computePauseMinutes(minPauseMinutes, randomSpanMinutes);
    init();
}

CAsyncTaskManager::~CAsyncTaskManager() {
    std::thread consumer;
    {
        // Under the lock, so no producer starts a consumer after this one is taken.
        std::lock_guard<std::mutex> hold(m_lock);
        m_stop.store(true);
        consumer = std::move(m_consumer);
    }
    m_clock->wake();
    if (consumer.joinable()) {
        if (consumer.get_id() == std::this_thread::get_id()) {
            // Destroyed by one of its own items: the consumer ends when that item returns.
            consumer.detach();
        } else {
            consumer.join();
        }
    }
    std::list<Item> left;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        left.swap(m_items);
        m_bytes = 0;
    }
    for (const Item& item : left) {
        delete item.task;
    }
}

bool CAsyncTaskManager::init() {
    std::call_once(m_started, [this] {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_consuming) {
            _startTaskThread();
        }
    });
    return true;
}

void CAsyncTaskManager::_startTaskThread() {
    if (m_consumer.joinable()) {
        // Not expected (an ended consumer detaches itself before it lets go of the lock); a
        // joinable handle must not be overwritten.
        m_consumer.join();
    }
    m_consumer = std::thread([this] {
        Aldrix::runCatching([this] { taskRunThreadFunc(); },
                            [this](const char* what) {
                                ZQ_LOG_ERROR << "[assert]队列消费线程发生异常[" << what << "]";
                                std::lock_guard<std::mutex> hold(m_lock);
                                _consumerEndsLocked();
                            });
    });
    m_consuming = true;
}

bool CAsyncTaskManager::_fits(size_t bytes) const {
    return m_items.size() < kMaxItems &&
           (m_maxBytes == 0 || (bytes <= m_maxBytes && m_bytes <= m_maxBytes - bytes));
}

bool CAsyncTaskManager::addTask(IAsyncTask* task, size_t bytes) {
    if (task == nullptr) {
        return false;
    }
    std::list<Item> discarded;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        while (!m_items.empty() && !_fits(bytes)) {
            m_bytes -= m_items.front().bytes;
            discarded.splice(discarded.end(), m_items, m_items.begin());
        }
        m_items.push_back(Item{task, bytes});
        m_bytes += bytes;
        if (!m_consuming && !m_stop.load()) {
            try {
                _startTaskThread();
            } catch (const std::system_error&) {
                // The item stays queued for the next consumer that can start.
            }
        }
    }
    for (const Item& item : discarded) {
        delete item.task;
    }
    return true;
}

void CAsyncTaskManager::setMaxBytes(size_t bytes) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_maxBytes = bytes;
}

size_t CAsyncTaskManager::getQueuedBytes() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_bytes;
}

void CAsyncTaskManager::removeTask(IAsyncTask* task) {
    if (task == nullptr) {
        return;
    }
    bool found = false;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        auto it = std::find_if(m_items.begin(), m_items.end(),
                               [task](const Item& item) { return item.task == task; });
        if (it != m_items.end()) {
            m_bytes -= it->bytes;
            m_items.erase(it);
            found = true;
        }
    }
    if (found) {
        delete task;
    }
}

unsigned long CAsyncTaskManager::getTaskListSize() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_items.size();
}

void CAsyncTaskManager::_internalUninit() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stop.store(true);
    }
    m_clock->wake();
}

bool CAsyncTaskManager::_keepConsuming() {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_stop.load() || m_items.empty()) {
        _consumerEndsLocked();
        return false;
    }
    return true;
}

void CAsyncTaskManager::_consumerEndsLocked() {
    m_consuming = false;
    // A consumer that ends on its own is detached by design: the queues live as long as the
    // process, so an ended consumer left for the next start to join would still be unjoined
    // at exit. Past this point it touches nothing of the queue but the lock it lets go of. A
    // consumer the destructor took is joined there instead.
    if (m_consumer.joinable() && m_consumer.get_id() == std::this_thread::get_id()) {
        m_consumer.detach();
    }
}

void CAsyncTaskManager::taskRunThreadFunc() {
    while (!m_stop.load()) {
        unsigned completed = 0;
        // One cycle: items one at a time until the queue is empty, an item failed or looped,
        // or 100 items completed.
        while (!m_stop.load()) {
            std::unique_lock<std::mutex> hold(m_lock);
            if (m_items.size() >= kMaxItems) {
                ZQ_LOG_TRACE << "^^^  [消费线程]队列已满，需延迟" << m_pauseMinutes
                             << "分钟后继续消费队列内容  ^^^";
                // Without the lock: producers keep queuing (and discarding the oldest) in
                // the meantime instead of blocking for minutes.
                hold.unlock();
                m_clock->pause(m_pauseMinutes * 60000u, m_stop);
                hold.lock();
            }
            if (m_items.empty()) {
                break;
            }
            const Item item = m_items.front();
            IAsyncTask* task = item.task;
            m_items.pop_front();
            m_bytes -= item.bytes;
            hold.unlock();

            if (!runItem(task)) {
                m_clock->pause(kItemPauseMs, m_stop);
                hold.lock();
                if (_fits(item.bytes)) {
                    m_items.push_back(item);
                    m_bytes += item.bytes;
                    break;
                }
                hold.unlock();
            }
            if (task->isLoopTask()) {
                addTask(task, item.bytes);
                break;
            }
            ++completed;
            delete task;
            m_clock->pause(kItemPauseMs, m_stop);
            if (completed >= kItemsPerCycle) {
                break;
            }
        }
        m_clock->pause(kCyclePauseMs, m_stop);
        if (!_keepConsuming()) {
            return;
        }
    }
    std::lock_guard<std::mutex> hold(m_lock);
    _consumerEndsLocked();
}

}  // namespace Quorvex
