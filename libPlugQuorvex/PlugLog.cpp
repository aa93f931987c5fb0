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

bool logLineWanted(int level) {
    return Aldrix::moduleLineTaken(level, s_observer.load());
}

void logLine(int level, const std::string& line) {
    Aldrix::writeModuleLine(level, line, std::string::npos, s_observer.load());
}

}  // namespace PluginQuorvex
