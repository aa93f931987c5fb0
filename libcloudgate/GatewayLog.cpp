#include "GatewayLog.h"

#include <atomic>
#include <cstddef>

#include "AldrixClientLog.h"

namespace gateway {

namespace {

std::atomic<LogObserver> s_observer{nullptr};

// Lines quote what the server answered; a quarter megabyte still shows any reply a person
// would read.
constexpr size_t kLongestLine = 256 * 1024;

}  // namespace

void setLogObserver(LogObserver observer) {
    s_observer.store(observer);
}

bool logLineWanted(int level) {
    return Aldrix::moduleLineTaken(level, s_observer.load());
}

void logLine(int level, const std::string& whole) {
    Aldrix::writeModuleLine(level, whole, kLongestLine, s_observer.load());
}

}  // namespace gateway
