// The update core's log statements: written to the module log "patchcore", and shown to an
// observer when one is set (the package's tests read what was logged through it).
//
//   PC_LOG_ERROR << "创建[" << id << "]失败！错误码[" << std::hex << rc << "]";
#pragma once

#include <cstdint>
#include <ios>
#include <sstream>
#include <string>
#include <type_traits>

namespace update {

enum PatchCoreLogLevel : int {
    PC_LEVEL_DEBUG = 5,
    PC_LEVEL_TRACE = 10,
    PC_LEVEL_ERROR = 35,
};

using PatchCoreLogObserver = void (*)(int level, const std::string& line);
void setPatchCoreLogObserver(PatchCoreLogObserver observer);
// Writes one finished line at `level`.
void patchCoreLogLine(int level, const std::string& line);

class PatchCoreLogLine {
public:
    explicit PatchCoreLogLine(int level) : m_level(level) {}
    PatchCoreLogLine(const PatchCoreLogLine&) = delete;
    PatchCoreLogLine& operator=(const PatchCoreLogLine&) = delete;
    ~PatchCoreLogLine() { patchCoreLogLine(m_level, m_stream.str()); }

    template <class T>
    PatchCoreLogLine& operator<<(const T& value) {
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
    PatchCoreLogLine& operator<<(std::ios_base& (*manip)(std::ios_base&)) {
        m_stream << manip;
        return *this;
    }

private:
    int m_level;
    std::ostringstream m_stream;
};

}  // namespace update

#define PC_LOG_DEBUG ::update::PatchCoreLogLine(::update::PC_LEVEL_DEBUG)
#define PC_LOG_TRACE ::update::PatchCoreLogLine(::update::PC_LEVEL_TRACE)
#define PC_LOG_ERROR ::update::PatchCoreLogLine(::update::PC_LEVEL_ERROR)
