// The task plug-in's log statements: written to its module log ("PlugQuorvex"), and shown to
// an observer when one is set (the plug-in's tests read what was logged through it).
//
//   PQ_LOG_ERROR << "压缩文件失败，错误码[" << std::hex << rc << "]";
//
// Values are written in decimal unless the statement switches to std::hex; an error code then
// reads as its eight lower-case digits (e001001d), without "0x".
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <type_traits>

namespace PluginQuorvex {

enum PlugLogLevel : int {
    PQ_LEVEL_DEBUG = 5,
    PQ_LEVEL_TRACE = 10,
    PQ_LEVEL_ERROR = 35,
};

using LogObserver = void (*)(int level, const std::string& line);
void setLogObserver(LogObserver observer);
// Writes one finished line at `level`.
void logLine(int level, const std::string& line);

class PlugLogLine {
public:
    explicit PlugLogLine(int level) : m_level(level) {}
    PlugLogLine(const PlugLogLine&) = delete;
    PlugLogLine& operator=(const PlugLogLine&) = delete;
    ~PlugLogLine() { logLine(m_level, m_stream.str()); }

    template <class T>
    PlugLogLine& operator<<(const T& value) {
        if constexpr (std::is_enum_v<T>) {
            m_stream << static_cast<long long>(value);
        } else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
            if (value != nullptr) {
                m_stream << value;
            }
        } else {
            m_stream << value;
        }
        return *this;
    }
    PlugLogLine& operator<<(std::ios_base& (*manip)(std::ios_base&)) {
        m_stream << manip;
        return *this;
    }

private:
    int m_level;
    std::ostringstream m_stream;
};

}  // namespace PluginQuorvex

#define PQ_LOG_DEBUG ::PluginQuorvex::PlugLogLine(::PluginQuorvex::PQ_LEVEL_DEBUG)
#define PQ_LOG_TRACE ::PluginQuorvex::PlugLogLine(::PluginQuorvex::PQ_LEVEL_TRACE)
#define PQ_LOG_ERROR ::PluginQuorvex::PlugLogLine(::PluginQuorvex::PQ_LEVEL_ERROR)
