#include "PatchCoreLog.h"

#include <atomic>
#include <cstddef>

#include "AldrixClientLog.h"

namespace update {

namespace {

std::atomic<PatchCoreLogObserver> s_observer{nullptr};

// Lines quote the channel configuration the server sent, which may be of any size: one such
// line must not push the whole history out of the size-capped log file.
constexpr size_t kLongestLine = 64 * 1024;

std::string bounded(const std::string& line) {
    size_t cut = kLongestLine;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) {
        --cut;  // not inside a UTF-8 sequence
    }
    return line.substr(0, cut) + "...[共" + std::to_string(line.size()) + "字节]";
}

}  // namespace

void setPatchCoreLogObserver(PatchCoreLogObserver observer) {
    s_observer.store(observer);
}

void patchCoreLogLine(int level, const std::string& whole) {
    if (whole.empty()) {
        return;
    }
    const std::string cut = whole.size() > kLongestLine ? bounded(whole) : std::string();
    const std::string& line = cut.empty() ? whole : cut;
    switch (level) {
        case PC_LEVEL_DEBUG:
            ZQ_LOG_DEBUG << line;
            break;
        case PC_LEVEL_TRACE:
            ZQ_LOG_TRACE << line;
            break;
        default:
            ZQ_LOG_ERROR << line;
            break;
    }
    PatchCoreLogObserver observer = s_observer.load();
    if (observer != nullptr) {
        observer(level, line);
    }
}

}  // namespace update
