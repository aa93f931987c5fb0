#include "host/UiCall.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <memory>

#include "executor/CLumraUIExcutorImpl.h"
#include "host/CActionTrigger.h"

namespace lumra {

bool runOnUiThread(const std::function<void()>& work) {
    CLumraUIExcutorImpl* executor = CLumraUIExcutorImpl::instance();
    QCoreApplication* app = QCoreApplication::instance();
    if (executor == nullptr || app == nullptr || !executor->hasApplication()) {
        return false;
    }
    if (executor->isUIThread()) {
        work();
        return true;
    }
    auto trigger = std::make_shared<CActionTrigger>();
    if (!DialogWaiters::get().enlist(trigger)) {
        return false;
    }
    // The work is the caller's, alive while the caller waits; once the waiter was released
    // it is not touched any more.
    const std::function<void()>* borrowed = &work;
    QMetaObject::invokeMethod(
        app,
        [trigger, borrowed] {
            {
                std::lock_guard<std::mutex> hold(trigger->mutex);
                if (trigger->abandoned) {
                    return;
                }
            }
            (*borrowed)();
            std::lock_guard<std::mutex> hold(trigger->mutex);
            trigger->result = 0;
            trigger->cv.notify_all();
        },
        Qt::QueuedConnection);
    bool ran = false;
    {
        std::unique_lock<std::mutex> hold(trigger->mutex);
        trigger->cv.wait(hold, [&] { return trigger->settled(); });
        ran = trigger->result == 0;
        // Whatever happens later, the work is not run any more.
        trigger->abandoned = true;
    }
    DialogWaiters::get().remove(trigger);
    return ran;
}

}  // namespace lumra
