#include "host/CActionTrigger.h"

namespace lumra {

void CActionTrigger::fail() {
    {
        std::lock_guard<std::mutex> hold(mutex);
        failed = true;
    }
    cv.notify_all();
}

DialogWaiters& DialogWaiters::get() {
    // Never destroyed: requests may still be released while the process ends.
    static DialogWaiters* s_waiters = new DialogWaiters();
    return *s_waiters;
}

bool DialogWaiters::enlist(const std::shared_ptr<CActionTrigger>& trigger) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_closed) {
        return false;
    }
    m_waiting.insert(trigger);
    return true;
}

void DialogWaiters::remove(const std::shared_ptr<CActionTrigger>& trigger) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_waiting.erase(trigger);
}

void DialogWaiters::open() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_closed = false;
}

void DialogWaiters::close() {
    std::set<std::shared_ptr<CActionTrigger>> released;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_closed = true;
        released.swap(m_waiting);
    }
    for (const auto& trigger : released) {
        std::lock_guard<std::mutex> hold(trigger->mutex);
        trigger->abandoned = true;
        trigger->cv.notify_all();
    }
}

}  // namespace lumra
