// Log lines of the system layer. The layer cannot reach the framework logger (it lives in
// the packages above), so it writes through this seam, which each binary implements: libAldrix
// (the logging package) into the framework log, a client deliverable into its module log
// (src/Aldrix/AldrixClientLogSeam.cpp), anything else not at all (logseam_silent.cpp).
//
//   SYS_LOG_ERROR << "打开目录[" << path << "]失败";
//
// Values are formatted only when the message passes the logger's threshold.
#pragma once

#include <optional>
#include <sstream>
#include <string>
#include <type_traits>

#include "AldrixDefs.h"

namespace sys {
namespace logseam {

// Whether a message of `level` would be written now; false while no logger is bound.
bool passes(LOG_LEVEL level);
// Writes one finished message of `level`.
void write(LOG_LEVEL level, const std::string& text);
// Hands the messages written so far to their file (before the process ends without its
// destructors).
void flush();

// One message of level L, written when it goes out of scope.
template <LOG_LEVEL L>
class Line {
public:
    Line() = default;
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;
    ~Line() {
        if (m_stream) {
            std::string text = m_stream->str();
            if (!text.empty()) {
                write(L, text);
            }
        }
    }

    template <class T>
    Line& operator<<(const T& value) {
        if (active()) {
            if constexpr (std::is_enum_v<T>) {
                *m_stream << static_cast<int>(value);
            } else {
                *m_stream << value;
            }
        }
        return *this;
    }
    // A null text appends nothing; the rest of the message is kept.
    Line& operator<<(const char* value) {
        if (value != nullptr && active()) {
            *m_stream << value;
        }
        return *this;
    }
    Line& operator<<(char* value) { return *this << static_cast<const char*>(value); }
    Line& operator<<(std::ios_base& (*manip)(std::ios_base&)) {
        if (active()) {
            *m_stream << manip;
        }
        return *this;
    }

private:
    // The threshold is asked once per message, on its first value.
    bool active() {
        if (!m_checked) {
            m_checked = true;
            if (passes(L)) {
                m_stream.emplace();
            }
        }
        return m_stream.has_value();
    }

    std::optional<std::ostringstream> m_stream;
    bool m_checked = false;
};

}  // namespace logseam
}  // namespace sys

#define SYS_LOG_DIAGNOSE ::sys::logseam::Line<LOG_LEVEL_DIAGNOSE>()
#define SYS_LOG_DEBUG ::sys::logseam::Line<LOG_LEVEL_DEBUG>()
#define SYS_LOG_TRACE ::sys::logseam::Line<LOG_LEVEL_TRACE>()
#define SYS_LOG_ERROR ::sys::logseam::Line<LOG_LEVEL_ERROR>()
