// Logon history from the wtmp records, read newest first with our own reader (no shared
// cursor, so several threads may read at once).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utmpx.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <unordered_map>
#include <vector>

#include "hostpaths_linux.h"
#include "system/fdio.h"
#include "system/userinfo.h"
#include "system/userinfo_internal.h"

namespace sys {
namespace detail {
namespace {

// Walks the whole records of a wtmp file from the last one to the first.
class WtmpReverseReader {
public:
    explicit WtmpReverseReader(const std::string& path) {
        m_fd.reset(open(path.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st {};
        if (m_fd.valid() && fstat(m_fd.get(), &st) == 0 && st.st_size > 0) {
            // A record still being appended at the end is not whole yet: skip it.
            m_next = static_cast<uint64_t>(st.st_size) / sizeof(utmpx);
        }
    }
    WtmpReverseReader(const WtmpReverseReader&) = delete;
    WtmpReverseReader& operator=(const WtmpReverseReader&) = delete;

    bool next(utmpx* rec) {
        if (m_cached == 0 && !fill()) {
            return false;
        }
        --m_cached;
        std::memcpy(rec, m_chunk.data() + m_cached * sizeof(utmpx), sizeof(utmpx));
        return true;
    }

private:
    bool fill() {
        if (!m_fd.valid() || m_next == 0) {
            return false;
        }
        const uint64_t count = std::min<uint64_t>(m_next, kChunkRecords);
        const uint64_t first = m_next - count;
        m_chunk.resize(count * sizeof(utmpx));
        size_t done = 0;
        while (done < m_chunk.size()) {
            const ssize_t n = pread(m_fd.get(), m_chunk.data() + done, m_chunk.size() - done,
                                    static_cast<off_t>(first * sizeof(utmpx) + done));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                m_next = 0;
                return false;
            }
            done += static_cast<size_t>(n);
        }
        m_next = first;
        m_cached = static_cast<size_t>(count);
        return true;
    }

    static constexpr uint64_t kChunkRecords = 64;
    Aldrix::FileHandle m_fd;
    uint64_t m_next = 0;  // records before this index are still unread
    std::vector<char> m_chunk;
    size_t m_cached = 0;
};

using Times = generic::Bytes<32>;

// Feeds the logons and logoffs of the login history, newest first, to a handler. Logout
// records carry no user name here, so a logout is remembered by its line until the logon it
// closes is reached.
class LogonScanner {
public:
    // handler(user, slot, time, consoleLine) answers true to stop the reading.
    using Handler = std::function<bool(const std::string&, size_t, int64_t, bool)>;

    void run(const std::string& path, int64_t now, const Handler& handler) {
        WtmpReverseReader reader(path);
        utmpx rec;
        while (reader.next(&rec)) {
            const int64_t t = static_cast<int64_t>(rec.ut_tv.tv_sec);
            if (now - t > kLogonWindowSeconds) {
                return;
            }
            if (rec.ut_type == BOOT_TIME) {
                // Logouts after a boot cannot close the sessions of the boot before it.
                m_pendingLogoffs.clear();
                continue;
            }
            if (rec.ut_type != USER_PROCESS && rec.ut_type != DEAD_PROCESS) {
                continue;
            }
            const std::string user = field(rec.ut_user, sizeof(rec.ut_user));
            const std::string line = field(rec.ut_line, sizeof(rec.ut_line));
            const bool console = isConsoleLine(line);
            if (rec.ut_type == DEAD_PROCESS) {
                if (!user.empty()) {
                    if (handler(user, mac::kLastLogoff, t, console)) {
                        return;
                    }
                } else if (!line.empty()) {
                    // An older logout of the same line ended an older session: keep the
                    // oldest one seen so far, the first logout after the logon ahead.
                    m_pendingLogoffs[line] = t;
                }
                continue;
            }
            if (user.empty()) {
                continue;
            }
            bool stop = handler(user, mac::kLastLogon, t, console);
            auto pending = m_pendingLogoffs.find(line);
            if (pending != m_pendingLogoffs.end()) {
                const int64_t logoff = pending->second;
                m_pendingLogoffs.erase(pending);
                stop = handler(user, mac::kLastLogoff, logoff, console) || stop;
            }
            if (stop) {
                return;
            }
        }
    }

    // True when all four times are known and no logout still waiting for its logon could
    // belong to a newer session of this user.
    bool settled(const Times& times) const {
        for (size_t slot = 0; slot < 4; ++slot) {
            if (times.get<int64_t>(slot) == 0) {
                return false;
            }
        }
        for (const auto& [line, t] : m_pendingLogoffs) {
            if (t > times.get<int64_t>(mac::kLastLogoff) ||
                (isConsoleLine(line) && t > times.get<int64_t>(mac::kLastConsoleLogoff))) {
                return false;
            }
        }
        return true;
    }

private:
    std::unordered_map<std::string, int64_t> m_pendingLogoffs;
};

void record(Times* times, size_t slot, int64_t t, bool console) {
    if (t > times->get<int64_t>(slot)) {
        times->set<int64_t>(slot, t);
    }
    const size_t consoleSlot = slot + 2;
    if (console && t > times->get<int64_t>(consoleSlot)) {
        times->set<int64_t>(consoleSlot, t);
    }
}

int64_t now() {
    return static_cast<int64_t>(std::time(nullptr));
}

}  // namespace

bool isConsoleLine(const std::string& line) {
    auto digitsFrom = [&](size_t at) {
        return line.size() > at && std::all_of(line.begin() + static_cast<long>(at), line.end(),
                                               [](char c) { return c >= '0' && c <= '9'; });
    };
    if (line == "console") {
        return true;
    }
    if (line.size() > 1 && line[0] == ':') {
        // A display, possibly with a screen number (":0.0").
        return line[1] >= '0' && line[1] <= '9';
    }
    return line.compare(0, 3, "tty") == 0 && digitsFrom(3);
}

int64_t lastShutdownTime(const std::string& path, int64_t nowSec) {
    WtmpReverseReader reader(path);
    utmpx rec;
    while (reader.next(&rec)) {
        const int64_t t = static_cast<int64_t>(rec.ut_tv.tv_sec);
        if (nowSec - t > kLogonWindowSeconds) {
            return 0;
        }
        if (rec.ut_type == RUN_LVL && field(rec.ut_user, sizeof(rec.ut_user)) == "shutdown") {
            return t;
        }
    }
    return 0;
}

}  // namespace detail

namespace mac {

LogonInfoTokens getUsersLogonInfoToken(size_t limit) {
    LogonInfoTokens tokens;
    detail::LogonScanner scanner;
    size_t settledCount = 0;
    scanner.run(hostpaths::wtmpPath(), detail::now(),
                [&](const std::string& user, size_t slot, int64_t t, bool console) {
                    detail::Times& times = tokens[user];
                    detail::record(&times, slot, t, console);
                    return limit > 0 && scanner.settled(times) && ++settledCount >= limit;
                });
    return tokens;
}

ErrorCode getUserLastLogonTime(const char* name, LowNumOutput* lastLogon, LowNumOutput* lastLogoff,
                               LowNumOutput* lastConsoleLogon, LowNumOutput* lastConsoleLogoff,
                               const LogonInfoTokens* tokens) {
    LowNumOutput* holders[4] = {lastLogon, lastLogoff, lastConsoleLogon, lastConsoleLogoff};
    auto markAll = [&](ErrorCode err) {
        for (LowNumOutput* h : holders) {
            setNumError(h, err);
        }
    };
    if (name == nullptr || name[0] == '\0') {
        markAll(Aldrix::ERR_GONE);
        return Aldrix::ERR_GONE;
    }
    detail::Times times;
    if (tokens != nullptr) {
        auto it = tokens->find(name);
        if (it == tokens->end()) {
            markAll(Aldrix::ERR_GONE);
            return 0;
        }
        times = it->second;
    } else {
        const std::string wanted(name);
        bool seen = false;
        detail::LogonScanner scanner;
        scanner.run(hostpaths::wtmpPath(), detail::now(),
                    [&](const std::string& user, size_t slot, int64_t t, bool console) {
                        if (user != wanted) {
                            return false;
                        }
                        seen = true;
                        detail::record(&times, slot, t, console);
                        return scanner.settled(times);
                    });
        if (!seen) {
            markAll(Aldrix::ERR_GONE);
            return 0;
        }
    }
    for (size_t slot = 0; slot < 4; ++slot) {
        setNumOutput(holders[slot], times.get<int64_t>(slot));
    }
    return 0;
}

}  // namespace mac
}  // namespace sys
