#include "StreamLoggerEx.h"

#include <time.h>

#include "AldrixObject.h"
#include "IAldrix.h"

extern "C" Aldrix::IAldrixUser* getDefaultUser();

namespace Aldrix {

namespace {
// True while the current thread binds the logger: log lines raised by the binding itself (the
// default user's refusal, say) are dropped instead of recursing.
thread_local bool t_binding = false;
}  // namespace

int64_t steadyNowMs() {
    // Read by every log statement while no logger is bound, to space the retries a second
    // apart: the coarse clock is enough for that and costs a fraction of the precise one,
    // which on a virtual machine can cost more than the statement's own work.
    timespec ts{};
    if (::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

template <int Tag, bool Client>
StreamLoggerEx<Tag, Client>* StreamLoggerEx<Tag, Client>::get(LOG_LEVEL level) {
    static StreamLoggerEx* s_instance = new (std::nothrow) StreamLoggerEx(level);
    return s_instance;
}

template <int Tag, bool Client>
log::ILogger* StreamLoggerEx<Tag, Client>::logger() {
    if (!m_bound.load(std::memory_order_acquire)) {
        tryBind();
    }
    return m_bound.load(std::memory_order_acquire) ? m_logger.load(std::memory_order_acquire)
                                                   : nullptr;
}

template <int Tag, bool Client>
bool StreamLoggerEx<Tag, Client>::tryBind() {
    if (t_binding) {
        return false;
    }
    // A failed binding (no logger permitted yet, or no log directory configured yet) is
    // retried at most once a second.
    int64_t now = steadyNowMs();
    if (now - m_lastTryMs.load() < 1000) {
        return false;
    }
    std::unique_lock<std::mutex> lock(m_bindLock, std::try_to_lock);
    if (!lock.owns_lock()) {
        return false;
    }
    if (m_bound.load()) {
        return true;
    }
    m_lastTryMs.store(now);
    struct BindingScope {
        BindingScope() { t_binding = true; }
        ~BindingScope() { t_binding = false; }
    } scope;
    bindAndOpen();
    return m_bound.load();
}

template <int Tag, bool Client>
void StreamLoggerEx<Tag, Client>::bindAndOpen() {
    if (m_logger.load() == nullptr) {
        IAldrixUser* user = getDefaultUser();
        if (user != nullptr) {
            void* p = nullptr;
            if (user->createAldrixInterface(log::ALDRIXInterface_package_ILogger, &p) ==
                    ALDRIX_OK &&
                p != nullptr) {
                m_logger.store(static_cast<log::ILogger*>(p));
            }
        }
        if (m_logger.load() == nullptr) {
            return;
        }
    }
    log::ILogger* lg = m_logger.load();
    if (lg->open("Aldrix", false) != ALDRIX_OK) {
        m_bound.store(false);
        return;
    }
    LOG_LEVEL threshold = m_level;
    lg->getLevel(threshold);
    if (m_level < threshold) {
        lg->setLevel(m_level);
    }
    m_bound.store(true, std::memory_order_release);
}

template <int Tag, bool Client>
void StreamLoggerEx<Tag, Client>::write(const char* text, LOG_LEVEL level) {
    log::ILogger* lg = logger();
    if (lg != nullptr) {
        lg->write(text, level);
    }
}

template class StreamLoggerEx<0, false>;

}  // namespace Aldrix
