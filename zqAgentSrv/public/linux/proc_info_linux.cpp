// The process list and process facts from /proc.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "proc_info.h"

namespace {

constexpr size_t kMaxListedPids = 10000;

std::string procFile(pid_t pid, const char* leaf) {
    return "/proc/" + std::to_string(pid) + "/" + leaf;
}

// The whole content of a small /proc file (at most `limit` bytes); false when unreadable.
bool readSmallFile(const std::string& path, size_t limit, std::string& out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    out.clear();
    char chunk[4096];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof(chunk));
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0) {
            break;
        }
        out.append(chunk, static_cast<size_t>(n));
        if (out.size() >= limit) {
            out.resize(limit);
            break;
        }
    }
    ::close(fd);
    return true;
}

bool numericName(const char* name, pid_t& pid) {
    if (name[0] == '\0') {
        return false;
    }
    long value = 0;
    for (const char* p = name; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
        value = value * 10 + (*p - '0');
        if (value > 0x7fffffffL) {
            return false;
        }
    }
    pid = static_cast<pid_t>(value);
    return value > 0;
}

template <class Fact>
int pidsMatching(const char* text, std::vector<pid_t>& pids, Fact fact) {
    if (text == nullptr) {
        return 0;
    }
    std::vector<pid_t> all(kMaxListedPids, 0);
    int bytes = proc_all_pids(all.data(), static_cast<int>(all.size() * sizeof(pid_t)));
    if (bytes <= 0) {
        return 0;
    }
    int added = 0;
    size_t count = static_cast<size_t>(bytes) / sizeof(pid_t);
    for (size_t i = 0; i < count; ++i) {
        if (fact(all[i]) == text) {
            pids.push_back(all[i]);
            ++added;
        }
    }
    return added;
}

}  // namespace

int proc_all_pids(pid_t* buffer, int size) {
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) {
        return -1;
    }
    size_t room = buffer != nullptr && size > 0 ? static_cast<size_t>(size) / sizeof(pid_t) : 0;
    size_t filled = 0;
    size_t seen = 0;
    while (dirent* entry = ::readdir(dir)) {
        pid_t pid = 0;
        if (!numericName(entry->d_name, pid)) {
            continue;
        }
        ++seen;
        if (buffer != nullptr && filled < room) {
            buffer[filled++] = pid;
        }
    }
    ::closedir(dir);
    return static_cast<int>((buffer != nullptr ? filled : seen) * sizeof(pid_t));
}

int proc_pids_by_name(const char* name, std::vector<pid_t>& pids) {
    return pidsMatching(name, pids, proc_name);
}

int proc_pids_by_path(const char* path, std::vector<pid_t>& pids) {
    return pidsMatching(path, pids, proc_path);
}

std::string proc_name(pid_t pid) {
    std::string text;
    if (pid <= 0 || !readSmallFile(procFile(pid, "comm"), 1023, text)) {
        return std::string();
    }
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

std::string proc_path(pid_t pid) {
    if (pid <= 0) {
        return std::string();
    }
    char buffer[4096] = {};
    ssize_t n = ::readlink(procFile(pid, "exe").c_str(), buffer, sizeof(buffer) - 1);
    if (n <= 0) {
        return std::string();
    }
    std::string text(buffer, static_cast<size_t>(n));
    // The kernel marks an executable replaced on disk (an update) this way; the process
    // still runs the program of that path.
    static constexpr char kDeleted[] = " (deleted)";
    const size_t deletedLen = sizeof(kDeleted) - 1;
    if (text.size() > deletedLen &&
        text.compare(text.size() - deletedLen, deletedLen, kDeleted) == 0) {
        text.resize(text.size() - deletedLen);
    }
    return text;
}

std::string proc_cmdline(pid_t pid) {
    std::string raw;
    if (pid <= 0 || !readSmallFile(procFile(pid, "cmdline"), 1 << 20, raw) || raw.empty()) {
        return std::string();
    }
    // Arguments each end in a NUL; the last one's NUL ends the text.
    if (raw.back() == '\0') {
        raw.pop_back();
    }
    for (char& c : raw) {
        if (c == '\0') {
            c = ' ';
        }
    }
    return raw;
}
