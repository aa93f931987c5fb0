#include "PlugLog.h"

#include <atomic>

#include "AldrixClientLog.h"

namespace PluginQuorvex {

namespace {

std::atomic<LogObserver> s_observer{nullptr};

}  // namespace

void setLogObserver(LogObserver observer) {
    s_observer.store(observer);
}

void logLine(int level, const std::string& line) {
    if (line.empty()) {
        return;
    }
    switch (level) {
        case PQ_LEVEL_DEBUG:
            ZQ_LOG_DEBUG << line;
            break;
        case PQ_LEVEL_TRACE:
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

}  // namespace PluginQuorvex
