// The log of a client deliverable: log statements under the deliverable's own module name,
// written through a "log.ILogger" of libAldrix.
//
//   ZQ_LOG_ERROR << "启动失败，错误码[" << std::hex << rc << "]";
//
// The module defines ALDRIX_CLIENT_MODULE_NAME (a text literal such as "zqHelper") for every
// translation unit, and one of the binding modes of AldrixClient.h. The logger binds once, at
// the first log statement of the module, through the default user: a module that logs before
// the framework is started (createAldrix) and before the main configuration permits
// "log.ILogger" and "encoding.IConverter" to the default user stays silent for good.
#pragma once

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include "AldrixClient.h"
#include "AldrixObject.h"
#include "packages/encoding/IConverter.h"
#include "packages/log/ILogger.h"

#ifndef ALDRIX_CLIENT_MODULE_NAME
#error "define ALDRIX_CLIENT_MODULE_NAME, the module name of this deliverable's log"
#endif

namespace Aldrix {

// The module's binding to its logger and converter (one per module, never destroyed).
class CStreamLogger {
public:
    explicit CStreamLogger(LOG_LEVEL level = LOG_LEVEL_TRACE) : m_level(level) { bindAndOpen(); }
    CStreamLogger(const CStreamLogger&) = delete;
    CStreamLogger& operator=(const CStreamLogger&) = delete;

    static CStreamLogger* instance() { return static_single_instance<CStreamLogger, 0>::get(); }

    // The bound logger; null when binding failed (then for the life of the process).
    log::ILogger* logger() const { return m_logger; }

    // `text` as UTF-8: a copy when it is UTF-8 already, else converted from GBK; empty for a
    // null or empty text, without a converter, or when the conversion fails.
    std::string convertToSString(const char* text, bool isUtf8) const {
        if (text == nullptr || text[0] == '\0' || m_converter == nullptr) {
            return std::string();
        }
        if (isUtf8) {
            return std::string(text);
        }
        try {
            return m_converter->gbkToUtf8String_inl(text);
        } catch (...) {
            return std::string();
        }
    }

private:
    template <class I>
    I* createThroughDefaultUser(const char* id) {
        IAldrixUser* user = _getDefaultUserDynamic();
        if (user == nullptr) {
            return nullptr;
        }
        user->addRef();
        void* p = nullptr;
        if (user->createAldrixInterface(id, &p) != ALDRIX_OK) {
            p = nullptr;
        }
        user->release();
        return static_cast<I*>(p);
    }

    void bindAndOpen() {
        if (m_converter == nullptr) {
            m_converter = createThroughDefaultUser<encoding::IConverter>(
                encoding::ALDRIXInterface_package_IConverter);
        }
        if (m_logger == nullptr) {
            m_logger = createThroughDefaultUser<log::ILogger>(log::ALDRIXInterface_package_ILogger);
            if (m_logger == nullptr) {
                return;
            }
        }
        m_logger->open(ALDRIX_CLIENT_MODULE_NAME, false);
        // Stream loggers see at least the TRACE lines, whatever "logger.dat" asks.
        LOG_LEVEL threshold = m_level;
        m_logger->getLevel(threshold);
        if (m_level < threshold) {
            m_logger->setLevel(m_level);
        }
    }

    log::ILogger* m_logger = nullptr;
    encoding::IConverter* m_converter = nullptr;
    LOG_LEVEL m_level;
};

// One log message of level L, handed to the module's logger when the statement ends. Made by
// ZQ_LOG_AT once wanted() said yes, so the values are formatted without asking again.
template <int InstanceLevel, int L>
class CStreamLoggerWriter {
public:
    // Whether a statement of level L is formatted now; asked per statement, so a threshold
    // changed at run time applies to the next one. An unbound module formats its messages all
    // the same and drops them at the end of the statement.
    static bool wanted() {
        log::ILogger* lg = CStreamLogger::instance()->logger();
        if (lg == nullptr) {
            return true;
        }
        LOG_LEVEL threshold = static_cast<LOG_LEVEL>(InstanceLevel);
        lg->getLevel(threshold);
        return threshold <= L;
    }

    CStreamLoggerWriter() = default;
    CStreamLoggerWriter(const CStreamLoggerWriter&) = delete;
    CStreamLoggerWriter& operator=(const CStreamLoggerWriter&) = delete;
    ~CStreamLoggerWriter() {
        const std::string text = m_stream.str();
        log::ILogger* lg = CStreamLogger::instance()->logger();
        if (!text.empty() && lg != nullptr) {
            lg->write(text.c_str(), static_cast<LOG_LEVEL>(L));
        }
    }

    template <class T>
    CStreamLoggerWriter& operator<<(const T& value) {
        if constexpr (std::is_enum_v<T>) {
            m_stream << static_cast<int>(value);
        } else {
            m_stream << value;
        }
        return *this;
    }
    // Error codes print as signed 32-bit values (after std::hex as e0010004).
    CStreamLoggerWriter& operator<<(uint32_t value) {
        m_stream << static_cast<int32_t>(value);
        return *this;
    }
    // A null text appends nothing; the rest of the message is kept.
    CStreamLoggerWriter& operator<<(const char* value) {
        if (value != nullptr) {
            m_stream << value;
        }
        return *this;
    }
    CStreamLoggerWriter& operator<<(char* value) {
        return *this << static_cast<const char*>(value);
    }
    // A system error as its category's name, ":" and its value.
    CStreamLoggerWriter& operator<<(const std::error_code& value) {
        m_stream << value.category().name() << ':' << value.value();
        return *this;
    }
    CStreamLoggerWriter& operator<<(std::ios_base& (*manip)(std::ios_base&)) {
        m_stream << manip;
        return *this;
    }

private:
    std::ostringstream m_stream;
};

}  // namespace Aldrix

// A statement whose level is filtered out evaluates none of its values. The empty branch
// first: `if (c) ZQ_LOG_ERROR << x; else f();` keeps its `else` with `if (c)`.
#define ZQ_LOG_AT(L)                                       \
    if (!::Aldrix::CStreamLoggerWriter<10, L>::wanted()) { \
    } else                                                 \
        ::Aldrix::CStreamLoggerWriter<10, L>()
#define ZQ_LOG_DIAGNOSE ZQ_LOG_AT(3)
#define ZQ_LOG_DEBUG ZQ_LOG_AT(5)
#define ZQ_LOG_TRACE ZQ_LOG_AT(10)
#define ZQ_LOG_ERROR ZQ_LOG_AT(35)

namespace Aldrix {

// Whether writeModuleLine would put a line of `level` into the module log: the module is
// bound and the logger's threshold lets the level through.
inline bool moduleLineWanted(int level) {
    log::ILogger* lg = CStreamLogger::instance()->logger();
    if (lg == nullptr) {
        return false;
    }
    const int written = level == 3 || level == 5 || level == 10 ? level : 35;
    LOG_LEVEL threshold = LOG_LEVEL_TRACE;
    lg->getLevel(threshold);
    return threshold <= written;
}

// Whether writeModuleLine with `observer` would hand a line of `level` to anyone: the rule a
// deliverable's ClientLogLine asks before it evaluates a statement's values.
inline bool moduleLineTaken(int level, void (*observer)(int level, const std::string& line)) {
    return observer != nullptr || moduleLineWanted(level);
}

// The sink of a deliverable whose log statements are its own (ClientLogLine): writes `whole`
// to the module log at `level` (3, 5 or 10; anything else as an error), cut at a UTF-8
// boundary to at most `longest` bytes with the whole length noted, and hands the line as
// written to `observer` when one is given (the deliverable's tests read the log through it).
// Lines may quote what a server sent, which may be of any size: one such line must not push
// the whole history out of the size-capped log file.
inline void writeModuleLine(int level, const std::string& whole, size_t longest,
                            void (*observer)(int level, const std::string& line)) {
    if (whole.empty()) {
        return;
    }
    std::string cut;
    if (whole.size() > longest) {
        size_t at = longest;
        while (at > 0 && (static_cast<unsigned char>(whole[at]) & 0xC0) == 0x80) {
            --at;
        }
        cut = whole.substr(0, at) + "...[共" + std::to_string(whole.size()) + "字节]";
    }
    const std::string& line = cut.empty() ? whole : cut;
    switch (level) {
        case 3:
            ZQ_LOG_AT(3) << line;
            break;
        case 5:
            ZQ_LOG_AT(5) << line;
            break;
        case 10:
            ZQ_LOG_AT(10) << line;
            break;
        default:
            ZQ_LOG_AT(35) << line;
            break;
    }
    if (observer != nullptr) {
        observer(level, line);
    }
}

}  // namespace Aldrix
