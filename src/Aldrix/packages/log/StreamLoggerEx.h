// The framework library's own stream logger: the binding behind the framework's log lines
// under the module "Aldrix" (the log seam, ALDRIX_LOG in the kernel header).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iomanip>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>

#include "ILogger.h"

namespace Aldrix {

// The process-wide binding to a "log.ILogger" opened under the module "Aldrix".
template <int Tag, bool Client>
class StreamLoggerEx {
public:
    // The single instance (made on first use, never destroyed); null when it cannot be made.
    static StreamLoggerEx* get(LOG_LEVEL level);

    // The bound logger, binding (at most once a second while it fails) when needed.
    log::ILogger* logger();
    // Writes one finished message; the logger's result is ignored.
    void write(const char* text, LOG_LEVEL level);
    // Lets the next log statement try to bind at once (the configuration it needs came).
    void retryBindingNow() { m_lastTryMs.store(-1000000); }

    explicit StreamLoggerEx(LOG_LEVEL level) : m_level(level) {}

private:
    void bindAndOpen();
    bool tryBind();

    std::atomic<bool> m_bound{false};
    std::atomic<log::ILogger*> m_logger{nullptr};
    LOG_LEVEL m_level;
    std::mutex m_bindLock;
    std::atomic<int64_t> m_lastTryMs{-1000000};
};

using FrameworkStreamLogger = StreamLoggerEx<0, false>;

// Milliseconds of the monotonic clock, for the once-a-second binding retries.
int64_t steadyNowMs();

}  // namespace Aldrix
