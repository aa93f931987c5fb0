#include "GatewayLog.h"

#include <atomic>

#include "AldrixClientLog.h"

namespace gateway {

namespace {
std::atomic<LogObserver> s_observer{nullptr};
}

void setLogObserver(LogObserver observer) {
    s_observer.store(observer);
}

void logLine(int level, const std::string& line) {
    if (line.empty()) {
        return;
    }
    switch (level) {
        case GW_LEVEL_DIAGNOSE:
            ZQ_LOG_DIAGNOSE << line;
            break;
        case GW_LEVEL_DEBUG:
            ZQ_LOG_DEBUG << line;
            break;
        case GW_LEVEL_TRACE:
            ZQ_LOG_TRACE << line;
            break;
        default:
            ZQ_LOG_ERROR << line;
            break;
    }
    LogObserver observer = s_observer.load();
    if (observer != nullptr) {
        observer(level, line);
    }
}

}  // namespace gateway
