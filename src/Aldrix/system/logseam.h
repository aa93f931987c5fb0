// Log lines of the system layer. The layer cannot reach the framework logger (it lives in
// the packages above), so it writes through this seam, which each binary implements: libAldrix
// (the logging package) into the framework log, a client deliverable into its module log
// (src/Aldrix/AldrixClientLogSeam.cpp), anything else not at all (logseam_silent.cpp).
//
//   SYS_LOG_ERROR << "打开目录[" << path << "]失败";
//
// Values are formatted only when the message passes the logger's threshold.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <iomanip>
#include <memory>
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

namespace detail {

// The text of one message and its level; written when it goes out of scope. The threshold is
// asked once per message, on its first value, and values are formatted only when it passes.
// Opening and writing are kept out of line, so a statement stays a few calls.
class LineText {
public:
    explicit LineText(LOG_LEVEL level) : m_level(level) {}
    LineText(const LineText&) = delete;
    LineText& operator=(const LineText&) = delete;
    ~LineText() {
        if (m_stream) {
            finish();
        }
    }

    template <class T>
    LineText& operator<<(const T& value) {
        if (std::ostringstream* out = stream()) {
            if constexpr (std::is_enum_v<T>) {
                *out << static_cast<int>(value);
            } else {
                *out << value;
            }
        }
        return *this;
    }
    // A null text appends nothing; the rest of the message is kept.
    LineText& operator<<(const char* value) {
        if (value != nullptr) {
            if (std::ostringstream* out = stream()) {
                *out << value;
            }
        }
        return *this;
    }
    LineText& operator<<(char* value) { return *this << static_cast<const char*>(value); }
    // Paths print in double quotes, inner quotes and backslashes escaped.
    LineText& operator<<(const std::filesystem::path& value) {
        if (std::ostringstream* out = stream()) {
            *out << std::quoted(value.string());
        }
        return *this;
    }
    LineText& operator<<(const std::atomic<uint64_t>& value) {
        if (std::ostringstream* out = stream()) {
            *out << static_cast<unsigned long>(value.load());
        }
        return *this;
    }
    LineText& operator<<(std::ios_base& (*manip)(std::ios_base&)) {
        if (std::ostringstream* out = stream()) {
            *out << manip;
        }
        return *this;
    }

private:
    std::ostringstream* stream() {
        if (!m_checked) {
            open();
        }
        return m_stream.get();
    }
    void open();
    void finish();

    std::unique_ptr<std::ostringstream> m_stream;
    LOG_LEVEL m_level;
    bool m_checked = false;
};

__attribute__((noinline)) inline void LineText::open() {
    m_checked = true;
    if (passes(m_level)) {
        m_stream = std::make_unique<std::ostringstream>();
    }
}

__attribute__((noinline)) inline void LineText::finish() {
    const std::string text = m_stream->str();
    if (!text.empty()) {
        write(m_level, text);
    }
}

}  // namespace detail

// One message of level L, written when it goes out of scope.
template <LOG_LEVEL L>
class Line : public detail::LineText {
public:
    Line() : LineText(L) {}
};

}  // namespace logseam
}  // namespace sys

#define SYS_LOG_DIAGNOSE ::sys::logseam::Line<LOG_LEVEL_DIAGNOSE>()
#define SYS_LOG_DEBUG ::sys::logseam::Line<LOG_LEVEL_DEBUG>()
#define SYS_LOG_TRACE ::sys::logseam::Line<LOG_LEVEL_TRACE>()
#define SYS_LOG_ERROR ::sys::logseam::Line<LOG_LEVEL_ERROR>()
