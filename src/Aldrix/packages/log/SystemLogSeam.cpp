// The system layer's log lines, and the framework's own (ALDRIX_LOG), go to the framework
// logger under the module "Aldrix".
#include "packages/aldrix/AldrixKernel.h"
#include "packages/log/StreamLoggerEx.h"
#include "system/logseam.h"

namespace sys {
namespace logseam {

// Asked by every log statement, also those below the threshold on hot paths: a bound logger
// answers by its level alone. While unbound, logger() tries to bind, and gives nothing to the
// thread that is binding it (the binding's own lines are dropped, not recursed into).
bool passes(LOG_LEVEL level) {
    auto* inst = Aldrix::FrameworkStreamLogger::get(LOG_LEVEL_TRACE);
    Aldrix::log::ILogger* logger = inst != nullptr ? inst->logger() : nullptr;
    if (logger == nullptr) {
        return false;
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
