// How often a root server writes about one local user. Any user may connect, send or be
// refused as fast as it likes; a log line for each would roll the log file over and take the
// lines of the start with it. Header-only: the servers of other deliverables use it too.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace Aldrix {
namespace rpc {

// At most one line per user and period (a minute unless told otherwise); the lines left out
// are counted, and the next line written about that user says how many there were.
class PeerLogThrottle {
public:
    using Clock = std::chrono::steady_clock;

    explicit PeerLogThrottle(std::chrono::seconds period = std::chrono::seconds(60),
                             std::function<Clock::time_point()> now = nullptr)
        : m_period(period), m_now(now ? std::move(now) : [] { return Clock::now(); }) {}

    // True when a line about `uid` may be written now; *skipped (optional) then gets the
    // number of lines left out about it since the last one written.
    bool admit(int64_t uid, uint64_t* skipped = nullptr) {
        const Clock::time_point now = m_now();
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_users.size() >= kMaxUsers && m_users.count(uid) == 0) {
            forgetQuietUsers(now);
            if (m_users.size() >= kMaxUsers) {
                uid = kEveryoneElse;  // more users at once than are followed: one account
            }
        }
        auto found = m_users.find(uid);
        if (found == m_users.end()) {
            m_users.emplace(uid, Entry{now, 0});
            if (skipped != nullptr) {
                *skipped = 0;
            }
            return true;
        }
        Entry& e = found->second;
        if (now - e.lastWritten < m_period) {
            ++e.leftOut;
            return false;
        }
        if (skipped != nullptr) {
            *skipped = e.leftOut;
        }
        e.lastWritten = now;
        e.leftOut = 0;
        return true;
    }

private:
    struct Entry {
        Clock::time_point lastWritten;
        uint64_t leftOut;
    };
    static constexpr size_t kMaxUsers = 256;
    static constexpr int64_t kEveryoneElse = INT64_MIN;

    // Users with nothing left out whose period is over need no entry any more.
    void forgetQuietUsers(Clock::time_point now) {
        for (auto it = m_users.begin(); it != m_users.end();) {
            if (it->second.leftOut == 0 && now - it->second.lastWritten >= m_period) {
                it = m_users.erase(it);
            } else {
                ++it;
            }
        }
    }

    const std::chrono::seconds m_period;
    const std::function<Clock::time_point()> m_now;
    std::mutex m_lock;
    std::unordered_map<int64_t, Entry> m_users;
};

}  // namespace rpc
}  // namespace Aldrix
