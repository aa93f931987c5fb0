// The framework library's own stream logger: log statements under the module "Aldrix".
//
//   ALDRIX_LOG_ERROR << "创建目录[" << path << "]失败";
//
// Values are formatted only when the message passes the logger's threshold.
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

// True while the current thread binds the framework logger: log lines raised by the
// binding itself (the default user's refusal, say) are dropped instead of recursing.
bool frameworkLoggerBindingInProgress();

// Milliseconds of the monotonic clock, for the once-a-second binding retries.
int64_t steadyNowMs();

// One log message of level L.
template <int InstanceLevel, int L, int Tag, bool Client>
class StreamLoggerWriterEx {
public:
    StreamLoggerWriterEx() = default;
    StreamLoggerWriterEx(const StreamLoggerWriterEx&) = delete;
    StreamLoggerWriterEx& operator=(const StreamLoggerWriterEx&) = delete;
    ~StreamLoggerWriterEx() {
        if (m_stream) {
            std::string text = m_stream->str();
            if (!text.empty()) {
                writeText(text.c_str(), static_cast<LOG_LEVEL>(L));
            }
        }
    }

    // Numbers, strings, pointers and other streamable values; enumerations (error codes of
    // other libraries, flags) print as their signed 32-bit value.
    template <class T>
    StreamLoggerWriterEx& operator<<(const T& value) {
        if (passes()) {
            if constexpr (std::is_enum_v<T>) {
                stream() << static_cast<int>(value);
            } else {
                stream() << value;
            }
        }
        return *this;
    }
    // A null text appends nothing; the rest of the message is kept.
    StreamLoggerWriterEx& operator<<(const char* value) {
        if (value != nullptr && passes()) {
            stream() << value;
        }
        return *this;
    }
    StreamLoggerWriterEx& operator<<(char* value) {
        return *this << static_cast<const char*>(value);
    }
    // Paths print in double quotes, inner quotes and backslashes escaped.
    StreamLoggerWriterEx& operator<<(const std::filesystem::path& value) {
        if (passes()) {
            stream() << std::quoted(value.string());
        }
        return *this;
    }
    StreamLoggerWriterEx& operator<<(const std::atomic<uint64_t>& value) {
        if (passes()) {
            stream() << static_cast<unsigned long>(value.load());
        }
        return *this;
    }
    // Manipulators such as std::hex affect the values that follow in the same message.
    StreamLoggerWriterEx& operator<<(std::ios_base& (*manip)(std::ios_base&)) {
        if (passes()) {
            stream() << manip;
        }
        return *this;
    }

    static void writeText(const char* text, LOG_LEVEL level) {
        auto* inst = StreamLoggerEx<Tag, Client>::get(static_cast<LOG_LEVEL>(InstanceLevel));
        if (inst != nullptr) {
            inst->write(text, level);
        }
    }

private:
    // The logger is looked up once per message (a disabled statement costs one lookup and
    // one level query per value, and no text stream); the threshold is asked per value so a
    // level changed at run time applies at once.
    bool passes() {
        if (!m_checked) {
            m_checked = true;
            if (!frameworkLoggerBindingInProgress()) {
                auto* inst =
                    StreamLoggerEx<Tag, Client>::get(static_cast<LOG_LEVEL>(InstanceLevel));
                m_logger = inst != nullptr ? inst->logger() : nullptr;
            }
        }
        if (m_logger == nullptr) {
            return false;
        }
        LOG_LEVEL threshold = LOG_LEVEL_TRACE;
        m_logger->getLevel(threshold);
        return threshold <= L;
    }

    std::ostringstream& stream() {
        if (!m_stream) {
            m_stream.emplace();
        }
        return *m_stream;
    }

    std::optional<std::ostringstream> m_stream;
    log::ILogger* m_logger = nullptr;
    bool m_checked = false;
};

}  // namespace Aldrix

#define ALDRIX_LOG_AT(L) ::Aldrix::StreamLoggerWriterEx<10, L, 0, false>()
#define ALDRIX_LOG_DIAGNOSE ALDRIX_LOG_AT(3)
#define ALDRIX_LOG_DEBUG ALDRIX_LOG_AT(5)
#define ALDRIX_LOG_TRACE ALDRIX_LOG_AT(10)
#define ALDRIX_LOG_ERROR ALDRIX_LOG_AT(35)
