#include "GatewayLog.h"

#include <atomic>
#include <cstddef>

#include "AldrixClientLog.h"

namespace gateway {

namespace {

std::atomic<LogObserver> s_observer{nullptr};

// Lines quote what the server answered, and a server may answer anything: one reply of many
// megabytes would push the whole log history out of its size-capped file. A quarter megabyte
// still shows any reply a person would read.
constexpr size_t kLongestLine = 256 * 1024;

std::string bounded(const std::string& line) {
    size_t cut = kLongestLine;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) {
        --cut;  // not inside a UTF-8 sequence
    }
    return line.substr(0, cut) + "...[共" + std::to_string(line.size()) + "字节]";
}

}  // namespace

void setLogObserver(LogObserver observer) {
    s_observer.store(observer);
}

void logLine(int level, const std::string& whole) {
    if (whole.empty()) {
        return;
    }
    const std::string cut = whole.size() > kLongestLine ? bounded(whole) : std::string();
    const std::string& line = cut.empty() ? whole : cut;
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
