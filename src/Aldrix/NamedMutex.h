// Cross-process locks named by text, each over one System V semaphore set. Header code on
// purpose: every deliverable that shares a lock with another compiles the same key rule, so
// the same name reaches the same semaphore in every process.
//
//   Aldrix::NameMutex<1> lock("PlugShow", nullptr);   // semaphore of "ZQ-PlugShow"
//   lock.lock(); ... lock.unlock();
//
// The semaphore set is never removed: it stays in the system and is found again by its key.
#pragma once

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

#include "AldrixDefs.h"

namespace Aldrix {

// The key that stands in for a name whose hash is 0: key 0 is IPC_PRIVATE, which would make
// a new private set on every use and so exclude nobody.
inline constexpr key_t kNamedMutexZeroHashKey = 0x5A510000;

// The semaphore key of a lock name: the 32-bit FNV-1a hash of the name's bytes, each byte
// widened as a signed char (so 0xE4 is folded in as 0xFFFFFFE4). A null name hashes as "".
inline key_t namedMutexKey(const char* name) {
    uint32_t hash = 0x811C9DC5u;
    if (name != nullptr) {
        for (const char* p = name; *p != '\0'; ++p) {
            hash ^= static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
            hash *= 0x01000193u;
        }
    }
    return hash == 0 ? kNamedMutexZeroHashKey : static_cast<key_t>(hash);
}

// A cross-process lock over a set of N semaphores, of which the first is used (only N = 1 is
// in use). The semaphore starts at 1; taking it lowers it to 0 with SEM_UNDO, so a process
// that dies holding it gives it back. The set is open to its owner only.
template <int N = 1>
class NamedMutex {
    static_assert(N >= 1, "a semaphore set holds at least one semaphore");

public:
    // Creates the set (value 1) or attaches to an existing one. `error`, when given, gets 0,
    // or errno (0xE0010000 when errno is 0) when the value cannot be set (the object then
    // counts as holding the semaphore, so its first unlock makes it 1) or when the set can be
    // neither created nor attached (the object is then unusable: lock returns at once,
    // try_lock answers false, unlock does nothing; usable() tells). A set owned or created by
    // anyone but root or this process's user could be held or released by whoever made it
    // at will (its key is a hash of a public name, so any local user can make it first): as
    // root it is removed and made anew; otherwise it is refused (EACCES, foreign() true,
    // unusable). A set found uninitialised, because its creator died between making it and
    // giving it its value, is removed and made anew.
    NamedMutex(const char* name, ErrorCode* error) {
        if (error != nullptr) {
            *error = 0;
        }
        const key_t key = namedMutexKey(name);
        // Root may meet a user who makes the set again as fast as it is removed: a few more
        // rounds before giving up.
        const int attempts = geteuid() == 0 ? 32 : 4;
        for (int attempt = 0; attempt < attempts; ++attempt) {
            m_semId = semget(key, N, IPC_CREAT | IPC_EXCL | kMode);
            if (m_semId >= 0) {
                // The value comes from an operation, not SETVAL: it also stamps the set's
                // last-operation time, which tells attachers that the set is ready.
                sembuf op{0, 1, 0};
                if (semop(m_semId, &op, 1) != 0) {
                    setError(error);
                    m_held.store(true);
                }
                return;
            }
            m_semId = semget(key, N, kMode);
            if (m_semId < 0) {
                if (errno == ENOENT) {
                    continue;  // removed meanwhile: create it
                }
                if (errno == EINVAL && geteuid() == 0 && removeForeign(key)) {
                    continue;  // another user's set of another size
                }
                m_foreign = errno == EACCES;  // a set that is not open to us is not ours
                setError(error);
                return;
            }
            switch (waitUntilReady(m_semId)) {
                case Readiness::Ready:
                    return;
                case Readiness::Foreign:
                    if (geteuid() == 0 && semctl(m_semId, 0, IPC_RMID) == 0) {
                        break;  // made anew, ours, on the next round
                    }
                    m_semId = -1;
                    m_foreign = true;
                    errno = EACCES;
                    setError(error);
                    return;
                case Readiness::Abandoned:
                    semctl(m_semId, 0, IPC_RMID);
                    break;
                case Readiness::Gone:
                    break;
            }
        }
        m_semId = -1;
        errno = EAGAIN;
        setError(error);
    }

    ~NamedMutex() { unlock(); }

    // Whether the set under the name belongs to another user and was refused.
    bool foreign() const { return m_foreign; }
    // Whether the object has a semaphore set at all; an unusable one never holds the lock,
    // which says nothing about whether anyone else holds it.
    bool usable() const { return m_semId >= 0; }
    // Whether this object holds the semaphore now (after lock(), whether it got it).
    bool held() const { return m_held.load(); }

    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Takes the semaphore without waiting; true when this object now holds it.
    bool try_lock() {
        if (m_semId < 0) {
            return false;
        }
        sembuf op{0, -1, static_cast<short>(IPC_NOWAIT | SEM_UNDO)};
        int rc;
        do {
            rc = semop(m_semId, &op, 1);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            return false;
        }
        m_held.store(true);
        return true;
    }

    // Waits for the semaphore and gives up after about one second (999,999,999 ns); the
    // caller cannot tell whether it got it. Waiters queue in the kernel rather than poll, so
    // the semaphore passes to the longest waiter when it is given back: a process that takes
    // the lock again and again cannot starve the others into the time-out.
    void lock() {
        if (m_semId < 0 || try_lock()) {
            return;
        }
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline = Clock::now() + std::chrono::nanoseconds(999999999);
        while (true) {
            const auto left =
                std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                return;
            }
            timespec wait;
            wait.tv_sec = static_cast<time_t>(left.count() / 1000000000);
            wait.tv_nsec = static_cast<long>(left.count() % 1000000000);
            sembuf op{0, -1, static_cast<short>(SEM_UNDO)};
            if (semtimedop(m_semId, &op, 1, &wait) == 0) {
                m_held.store(true);
                return;
            }
            if (errno != EINTR) {
                return;
            }
        }
    }

    // Gives the semaphore back when this object holds it; otherwise does nothing.
    void unlock() {
        if (m_semId < 0 || !m_held.exchange(false)) {
            return;
        }
        sembuf op{0, 1, static_cast<short>(SEM_UNDO)};
        int rc;
        do {
            rc = semop(m_semId, &op, 1);
        } while (rc != 0 && errno == EINTR);
    }

private:
    // Owner only: other local users must not stall or release the lock.
    static constexpr int kMode = 0600;

    union semun_arg {
        int val;
        semid_ds* buf;
        unsigned short* array;
    };

    static void setError(ErrorCode* error) {
        if (error != nullptr) {
            *error = errno != 0 ? static_cast<ErrorCode>(errno) : ERR_GENERAL;
        }
    }

    enum class Readiness { Ready, Foreign, Abandoned, Gone };

    static bool trustedUid(uid_t uid) { return uid == 0 || uid == geteuid(); }

    // Removes the set under `key` when another user owns or made it; whether it did.
    static bool removeForeign(key_t key) {
        const int id = semget(key, 0, 0);
        semid_ds ds{};
        semun_arg arg;
        arg.buf = &ds;
        if (id < 0 || semctl(id, 0, IPC_STAT, arg) != 0 ||
            (trustedUid(ds.sem_perm.uid) && trustedUid(ds.sem_perm.cuid))) {
            return false;
        }
        return semctl(id, 0, IPC_RMID) == 0;
    }

    // Waits (about a second at most) until the set's creator has given it its value. A set
    // that another user owns or made is never used; one of our own that is open to others
    // is narrowed to its owner.
    static Readiness waitUntilReady(int semId) {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(1);
        auto pause = std::chrono::microseconds(100);
        while (true) {
            semid_ds ds{};
            semun_arg arg;
            arg.buf = &ds;
            if (semctl(semId, 0, IPC_STAT, arg) != 0) {
                return errno == EIDRM || errno == EINVAL ? Readiness::Gone : Readiness::Foreign;
            }
            if (!trustedUid(ds.sem_perm.uid) || !trustedUid(ds.sem_perm.cuid)) {
                return Readiness::Foreign;
            }
            if ((ds.sem_perm.mode & 077) != 0 && ds.sem_perm.uid == geteuid()) {
                ds.sem_perm.mode = kMode;
                semctl(semId, 0, IPC_SET, arg);
            }
            if (ds.sem_otime != 0) {
                return Readiness::Ready;
            }
            if (Clock::now() >= deadline) {
                return Readiness::Abandoned;
            }
            timespec wait{0, static_cast<long>(pause.count() * 1000)};
            nanosleep(&wait, nullptr);
            pause = std::min(pause * 2, std::chrono::microseconds(20000));
        }
    }

    int m_semId = -1;
    bool m_foreign = false;
    std::atomic<bool> m_held{false};
};

// NamedMutex named "ZQ-" followed by the given name; every named lock of the product but the
// workers' liveness locks goes through it.
template <int N = 1>
class NameMutex : public NamedMutex<N> {
public:
    NameMutex(const char* name, ErrorCode* error) : NamedMutex<N>(prefixed(name).c_str(), error) {}

    static std::string prefixed(const char* name) {
        return std::string("ZQ-") + (name != nullptr ? name : "");
    }
};

}  // namespace Aldrix
