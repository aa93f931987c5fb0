// The system layer's log lines, and the framework's own (ALDRIX_LOG), go to the framework
// logger under the module "Aldrix".
#include <atomic>

#include "packages/aldrix/AldrixKernel.h"
#include "packages/log/StreamLoggerEx.h"
#include "system/logseam.h"

namespace sys {
namespace logseam {

// Asked by every log statement, also those below the threshold on hot paths: a bound logger
// answers by its level alone. While unbound, logger() tries to bind, and gives nothing to the
// thread that is binding it (the binding's own lines are dropped, not recursed into). A bound
// logger stays bound to the same object, so it is kept here once seen: a statement on a hot
// path (a task added to a pool, say) then costs one call, not three.
bool passes(LOG_LEVEL level) {
    static std::atomic<Aldrix::log::ILogger*> s_bound{nullptr};
    Aldrix::log::ILogger* logger = s_bound.load(std::memory_order_acquire);
    if (logger == nullptr) {
        auto* inst = Aldrix::FrameworkStreamLogger::get(LOG_LEVEL_TRACE);
        logger = inst != nullptr ? inst->logger() : nullptr;
        if (logger == nullptr) {
            return false;
        }
        s_bound.store(logger, std::memory_order_release);
    }
    LOG_LEVEL threshold = LOG_LEVEL_TRACE;
    logger->getLevel(threshold);
    return threshold <= level;
}

void write(LOG_LEVEL level, const std::string& text) {
    auto* inst = Aldrix::FrameworkStreamLogger::get(LOG_LEVEL_TRACE);
    if (inst != nullptr) {
        inst->write(text.c_str(), level);
    }
}

void flush() {
    auto* inst = Aldrix::FrameworkStreamLogger::get(LOG_LEVEL_TRACE);
    Aldrix::log::ILogger* logger = inst != nullptr ? inst->logger() : nullptr;
    if (logger != nullptr) {
        logger->flush();
    }
}

}  // namespace logseam
}  // namespace sys

namespace Aldrix {

void frameworkLogConfigured() {
    if (FrameworkStreamLogger* log = FrameworkStreamLogger::get(LOG_LEVEL_TRACE)) {
        log->retryBindingNow();
    }
}

}  // namespace Aldrix
