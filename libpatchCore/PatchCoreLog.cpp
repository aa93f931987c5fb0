/*
 * Hands finished log lines to the framework's module-line writer along with one process-wide
 * observer, kept in an atomic so that it may be set or cleared (null) while other threads are
 * logging.
 */
#include "PatchCoreLog.h"

#include <atomic>
#include <cstddef>

#include "AldrixClientLog.h"

namespace update {

namespace {

std::atomic<PatchCoreLogObserver> s_observer{nullptr};

// Lines quote the channel configuration the server sent.
constexpr size_t kLongestLine = 64 * 1024;

}  // namespace

void setPatchCoreLogObserver(PatchCoreLogObserver observer) {
    s_observer.store(observer);
}

bool patchCoreLogLineWanted(int level) {
    return Aldrix::moduleLineTaken(level, s_observer.load());
}

void patchCoreLogLine(int level, const std::string& whole) {
    Aldrix::writeModuleLine(level, whole, kLongestLine, s_observer.load());
}

}  // namespace update
