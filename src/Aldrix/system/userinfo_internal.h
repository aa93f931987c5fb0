// Re-entrant user-database lookups and the login-history reader, shared by the user and OS
// facts and by their tests.
#pragma once

#include <pwd.h>
#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace sys {
namespace detail {

// A fixed-size text field of a login record, which need not end in a NUL.
inline std::string field(const char* data, size_t size) {
    return std::string(data, strnlen(data, size));
}

// One user record together with the storage its text fields point into.
class PasswdRecord {
public:
    bool lookupByName(const char* name);
    bool lookupByUid(uid_t uid);
    const passwd* get() const { return m_found ? &m_pw : nullptr; }

private:
    template <class Lookup>
    bool lookup(Lookup call);

    passwd m_pw{};
    std::vector<char> m_storage;
    bool m_found = false;
};

// Records older than this many seconds end every reading of the login history.
constexpr int64_t kLogonWindowSeconds = 10367999;

// A line that belongs to the machine's own console or display, not a remote terminal.
bool isConsoleLine(const std::string& line);

// Time of the newest shutdown record of the login history at `path` within the window
// before `now`; 0 when there is none.
int64_t lastShutdownTime(const std::string& path, int64_t now);

}  // namespace detail
}  // namespace sys
