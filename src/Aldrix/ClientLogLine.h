// One log statement of a client deliverable that writes its own module log: the streamed
// values become one line, handed to `Sink` with its level when the statement ends.
//
// Values are written in decimal unless the statement switches to std::hex; enumerators as
// their numbers; a null C string as nothing.
#pragma once

#include <optional>
#include <sstream>
#include <string>
#include <type_traits>

namespace Aldrix {

// `Wanted` (optional) answers whether a line of a level would be written anywhere; a line
// nobody takes is then not formatted at all (statements on a request's path cost nothing
// while their level is off).
template <void (*Sink)(int level, const std::string& line), bool (*Wanted)(int level) = nullptr>
class ClientLogLine {
public:
    explicit ClientLogLine(int level) : m_level(level) {
        if (Wanted == nullptr || Wanted(level)) {
            m_stream.emplace();
        }
    }
    ClientLogLine(const ClientLogLine&) = delete;
    ClientLogLine& operator=(const ClientLogLine&) = delete;
    ~ClientLogLine() {
        if (m_stream) {
            Sink(m_level, m_stream->str());
        }
    }

    template <class T>
    ClientLogLine& operator<<(const T& value) {
        if (!m_stream) {
            return *this;
        }
        if constexpr (std::is_enum_v<T>) {
            *m_stream << static_cast<long long>(value);
        } else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
            if (value != nullptr) {
                *m_stream << value;
            }
        } else {
            *m_stream << value;
        }
        return *this;
    }
    ClientLogLine& operator<<(std::ios_base& (*manip)(std::ios_base&)) {
        if (m_stream) {
            *m_stream << manip;
        }
        return *this;
    }

private:
    int m_level;
    std::optional<std::ostringstream> m_stream;
};

}  // namespace Aldrix
