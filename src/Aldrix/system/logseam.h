// Log lines of the system layer. The layer cannot reach the framework logger (it lives in
// the packages above), so it writes through this seam, which each binary implements: libAldrix
// (the logging package) into the framework log, a client deliverable into its module log
// (src/Aldrix/AldrixClientLogSeam.cpp), anything else not at all (logseam_silent.cpp).
//
//   SYS_LOG_ERROR << "打开目录[" << path << "]失败";
//
// The threshold is asked before anything else: a statement whose level is filtered out
// evaluates none of its values (a value that must be computed for its effect belongs in a
// statement of its own). The statement is a whole `if ... else`, so it keeps a caller's `else`
// with the caller's `if`, and it is no expression.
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

// The text of one message that passed the threshold, and its level; written when it goes out
// of scope. Opening and writing are kept out of line, so a statement stays a few calls.
class LineText {
public:
    explicit LineText(LOG_LEVEL level) : m_level(level) { open(); }
    LineText(const LineText&) = delete;
    LineText& operator=(const LineText&) = delete;
    ~LineText() { finish(); }

    template <class T>
    LineText& operator<<(const T& value) {
        if constexpr (std::is_enum_v<T>) {
            *m_stream << static_cast<int>(value);
        } else {
            *m_stream << value;
        }
        return *this;
    }
    // A null text appends nothing; the rest of the message is kept.
    LineText& operator<<(const char* value) {
        if (value != nullptr) {
            *m_stream << value;
        }
        return *this;
    }
    LineText& operator<<(char* value) { return *this << static_cast<const char*>(value); }
    // Paths print in double quotes, inner quotes and backslashes escaped.
    LineText& operator<<(const std::filesystem::path& value) {
        *m_stream << std::quoted(value.string());
        return *this;
    }
    LineText& operator<<(const std::atomic<uint64_t>& value) {
        *m_stream << static_cast<unsigned long>(value.load());
        return *this;
    }
    LineText& operator<<(std::ios_base& (*manip)(std::ios_base&)) {
        *m_stream << manip;
        return *this;
    }

private:
    void open();
    void finish();

    std::unique_ptr<std::ostringstream> m_stream;
    LOG_LEVEL m_level;
};

__attribute__((noinline)) inline void LineText::open() {
    m_stream = std::make_unique<std::ostringstream>();
}

__attribute__((noinline)) inline void LineText::finish() {
    const std::string text = m_stream->str();
    if (!text.empty()) {
        write(m_level, text);
    }
}

}  // namespace detail

// One message of level L, written when it goes out of scope; made only by SYS_LOG_AT once the
// level passes.
template <LOG_LEVEL L>
class Line : public detail::LineText {
public:
    Line() : LineText(L) {}
};

}  // namespace logseam
}  // namespace sys

// The empty branch first: `if (c) SYS_LOG_ERROR << x; else f();` keeps its `else` with `if (c)`.
#define SYS_LOG_AT(L)                 \
    if (!::sys::logseam::passes(L)) { \
    } else                            \
        ::sys::logseam::Line<L>()
#define SYS_LOG_DIAGNOSE SYS_LOG_AT(LOG_LEVEL_DIAGNOSE)
#define SYS_LOG_DEBUG SYS_LOG_AT(LOG_LEVEL_DEBUG)
#define SYS_LOG_TRACE SYS_LOG_AT(LOG_LEVEL_TRACE)
#define SYS_LOG_ERROR SYS_LOG_AT(LOG_LEVEL_ERROR)
