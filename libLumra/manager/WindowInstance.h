// The single-instance block of one window: the pid of the process that shows it, and the lock
// a process holds while it checks for that pid or publishes its own. It is a file in the
// install directory's "data/proc/", beside the daemon's pid file, where only root (or the
// user this process runs as) can create anything: no other user can make the block first and
// so stall, or steer, the process that opens the window. A block that is not this user's (or
// a directory on the way that others could change) is refused, never waited on.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "AldrixDefs.h"

namespace lumra {

// Where the blocks live, below the install directory.
inline constexpr char kWindowInstanceDirectory[] = "data/proc/";

class WindowInstance {
public:
    WindowInstance() = default;
    ~WindowInstance();
    WindowInstance(const WindowInstance&) = delete;
    WindowInstance& operator=(const WindowInstance&) = delete;

    // Opens the block of the window key `key` below `installDirectory`, making the missing
    // directories (0755) and the file (0600). 0; 0xE0010013 when the file or a directory on
    // the way belongs to another user, may be written by others, or is not what it should be
    // (a link, not a directory, not a regular file); 0xE0010004 for an empty key; errno
    // otherwise.
    Aldrix::ErrorCode open(const std::string& installDirectory, const std::string& key);
    // The block's path (for the log), once open was called.
    const std::string& path() const { return m_path; }
    // Whether the file was there before this process opened it.
    bool existed() const { return m_existed; }

    // Takes the block's lock, waiting at most `timeout` for the process that holds it; whether
    // it was taken. A process that ends gives its hold back.
    bool lock(std::chrono::milliseconds timeout);
    void unlock();

    // The pid the block holds; 0 when none was published.
    int64_t readPid() const;
    // Publishes `pid`; whether it was written.
    bool writePid(int64_t pid);

    // The file name of a window key: characters other than letters, digits and "{}-_." are
    // replaced by "_", so a key names one file of the directory.
    static std::string fileName(const std::string& key);

private:
    int m_fd = -1;
    bool m_locked = false;
    bool m_existed = false;
    std::string m_path;
};

}  // namespace lumra
