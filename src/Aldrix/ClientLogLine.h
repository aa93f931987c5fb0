// One log statement of a client deliverable that writes its own module log: the streamed
// values become one line, handed to `Sink` with its level when the statement ends.
//
// Values are written in decimal unless the statement switches to std::hex; enumerators as
// their numbers; a null C string as nothing.
#pragma once

#include <sstream>
#include <string>
#include <type_traits>

namespace Aldrix {

// `Wanted` answers whether a line of a level would be taken anywhere now. The family's
// statement macro asks it first (CLIENT_LOG_LINE), so a line nobody takes evaluates none of
// its values: statements on a request's path cost nothing while their level is off.
template <void (*Sink)(int level, const std::string& line), bool (*Wanted)(int level)>
class ClientLogLine {
public:
    static bool wanted(int level) { return Wanted(level); }

    explicit ClientLogLine(int level) : m_level(level) {}
    ClientLogLine(const ClientLogLine&) = delete;
    ClientLogLine& operator=(const ClientLogLine&) = delete;
    ~ClientLogLine() { Sink(m_level, m_stream.str()); }

    template <class T>
    ClientLogLine& operator<<(const T& value) {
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
    ClientLogLine& operator<<(std::ios_base& (*manip)(std::ios_base&)) {
        m_stream << manip;
        return *this;
    }

private:
    int m_level;
    std::ostringstream m_stream;
};

}  // namespace Aldrix

// One statement of the ClientLogLine type `Line` at `level`. The empty branch first:
// `if (c) PQ_LOG_ERROR << x; else f();` keeps its `else` with `if (c)`.
#define CLIENT_LOG_LINE(Line, level) \
    if (!Line::wanted(level)) {      \
    } else                           \
        Line(level)
