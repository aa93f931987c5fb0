// The agent executables' process facts, read from /proc through the facility's readers.
#include "system/proc_info.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "procfs_linux.h"
#include "system/procutil.h"

namespace {

constexpr size_t kMaxListedPids = 10000;

std::string procFile(pid_t pid, const char* leaf) {
    return "/proc/" + std::to_string(pid) + "/" + leaf;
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
    const std::vector<int64_t> pids = sys::mac::getProcPidList();
    // The caller is a process itself: an empty list means /proc could not be read.
    if (pids.empty()) {
        return -1;
    }
    if (buffer == nullptr) {
        return static_cast<int>(pids.size() * sizeof(pid_t));
    }
    const size_t room = size > 0 ? static_cast<size_t>(size) / sizeof(pid_t) : 0;
    const size_t filled = std::min(room, pids.size());
    for (size_t i = 0; i < filled; ++i) {
        buffer[i] = static_cast<pid_t>(pids[i]);
    }
    return static_cast<int>(filled * sizeof(pid_t));
}

int proc_pids_by_name(const char* name, std::vector<pid_t>& pids) {
    return pidsMatching(name, pids, proc_name);
}

int proc_pids_by_path(const char* path, std::vector<pid_t>& pids) {
    return pidsMatching(path, pids, proc_path);
}

std::string proc_name(pid_t pid) {
    std::string text;
    if (pid <= 0 || !sys::procfs::readFile(procFile(pid, "comm"), 1023, &text)) {
        return std::string();
    }
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

std::string proc_path(pid_t pid) {
    std::string text;
    // The reader drops the mark the kernel adds to an executable replaced on disk (an
    // update): the process still runs the program of that path.
    if (pid <= 0 || !sys::procfs::readLink(procFile(pid, "exe"), &text)) {
        return std::string();
    }
    return text;
}

std::string proc_cmdline(pid_t pid) {
    std::string raw;
    if (pid <= 0 || !sys::procfs::readFile(procFile(pid, "cmdline"), 1 << 20, &raw) ||
        raw.empty()) {
        return std::string();
    }
    // Arguments each end in a NUL; the last one's NUL ends the text.
    if (raw.back() == '\0') {
        raw.pop_back();
    }
    std::replace(raw.begin(), raw.end(), '\0', ' ');
    return raw;
}
