// Process facts from /proc.
#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <unordered_set>
#include <utility>

#include "procfs_linux.h"
#include "system/procutil.h"

namespace sys {
namespace {

constexpr size_t kArgAreaSize = 4096;
// The path limit of the process-path query, terminating NUL included.
constexpr size_t kProcPathLimit = 1024;

std::string procEntry(int64_t pid, const char* leaf) {
    return "/proc/" + std::to_string(pid) + "/" + leaf;
}

bool validPid(int64_t pid) {
    return pid > 0 && pid <= INT32_MAX;
}

int32_t stateFromLetter(char c) {
    switch (c) {
        case 'R':
        case 'W':
            return mac::kProcStateRun;
        case 'T':
        case 't':
            return mac::kProcStateStop;
        case 'Z':
        case 'X':
            return mac::kProcStateZombie;
        default:
            return mac::kProcStateSleep;
    }
}

// Second number after `key` in /proc/<pid>/status: the effective id of "Uid:" and "Gid:".
bool effectiveId(const std::string& status, const char* key, uint32_t* out) {
    size_t at = status.find(key);
    if (at == std::string::npos) {
        return false;
    }
    std::istringstream line(status.substr(at + std::strlen(key), 64));
    unsigned long real = 0, effective = 0;
    if (!(line >> real >> effective)) {
        return false;
    }
    *out = static_cast<uint32_t>(effective);
    return true;
}

bool readProcRecord(int64_t pid, mac::kinfo_proc* rec) {
    *rec = mac::kinfo_proc{};
    if (!validPid(pid)) {
        return false;
    }
    std::string stat, status;
    if (!procfs::readFile(procEntry(pid, "stat"), kArgAreaSize, &stat) ||
        !procfs::readFile(procEntry(pid, "status"), 1 << 16, &status)) {
        return false;
    }
    // The command name in parentheses may itself hold spaces and parentheses.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return false;
    }
    std::istringstream fields(stat.substr(close + 1));
    char state = 0;
    long long ppid = 0;
    if (!(fields >> state >> ppid)) {
        return false;
    }
    // starttime is field 22 of the line; state and ppid were fields 3 and 4.
    std::string skip;
    for (int field = 5; field < 22; ++field) {
        fields >> skip;
    }
    unsigned long long startTicks = 0;
    if (!(fields >> startTicks)) {
        return false;
    }
    mac::kinfo_proc r{};
    if (!effectiveId(status, "\nUid:", &r.euid) || !effectiveId(status, "\nGid:", &r.gid)) {
        return false;
    }
    static const long s_ticks = sysconf(_SC_CLK_TCK);
    const long hz = s_ticks > 0 ? s_ticks : 100;
    static const int64_t s_boot = procfs::bootTime();
    r.pid = static_cast<int32_t>(pid);
    r.state = stateFromLetter(state);
    r.ppid = static_cast<int32_t>(ppid);
    r.startSec = s_boot + static_cast<int64_t>(startTicks / static_cast<unsigned long long>(hz));
    r.startUsec =
        static_cast<int64_t>(startTicks % static_cast<unsigned long long>(hz)) * 1000000 / hz;
    *rec = r;
    return true;
}

}  // namespace

std::string getCurrentProcPath() {
    // Never destroyed: a detached thread (a reconnection loop) may still ask for it while the
    // process runs its exit handlers.
    static const std::string* const s_path = [] {
        std::string path;
        procfs::readLink("/proc/self/exe", &path);
        return new std::string(std::move(path));
    }();
    return *s_path;
}

int64_t getCurrentPid() {
    return static_cast<int64_t>(getpid());
}

int64_t getCurrentTid() {
    return static_cast<int64_t>(syscall(SYS_gettid));
}

ErrorCode getCmdline(int64_t pid, LowStrOutput* out) {
    std::string area;
    if (!validPid(pid) || !procfs::readFile(procEntry(pid, "cmdline"), kArgAreaSize, &area)) {
        setStrError(out, Aldrix::ERR_GONE);
        return Aldrix::ERR_GONE;
    }
    std::vector<std::string> argv;
    for (size_t at = 0; at < area.size();) {
        size_t end = area.find('\0', at);
        if (end == std::string::npos) {
            end = area.size();
        }
        argv.emplace_back(area, at, end - at);
        at = end + 1;
    }
    std::string text;
    if (!procfs::readLink(procEntry(pid, "exe"), &text) && !argv.empty()) {
        // Another user's process hides its executable link; argv[0] is the best we have.
        text = argv[0];
    }
    if (text.empty()) {
        setStrError(out, Aldrix::ERR_GONE);
        return Aldrix::ERR_GONE;
    }
    for (size_t i = 1; i < argv.size(); ++i) {
        text += ' ';
        text += argv[i];
    }
    setStrOutput(out, text);
    return 0;
}

ErrorCode getProcPath(int64_t pid, LowStrOutput* pathOut, LowStrOutput* nameOut) {
    if (pathOut == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    std::string path;
    if (!validPid(pid) || !procfs::readLink(procEntry(pid, "exe"), &path) || path.empty() ||
        path.size() >= kProcPathLimit) {
        setStrError(pathOut, Aldrix::ERR_GONE);
        setStrError(nameOut, Aldrix::ERR_GONE);
        return Aldrix::ERR_GONE;
    }
    setStrOutput(pathOut, path);
    const size_t slash = path.rfind('/');
    if (nameOut != nullptr && slash != std::string::npos) {
        setStrOutput(nameOut, path.substr(slash));
    }
    return 0;
}

ErrorCode getProcWorkingDir(int64_t pid, LowStrOutput* out) {
    std::string dir;
    if (!validPid(pid) || !procfs::readLink(procEntry(pid, "cwd"), &dir) || dir.empty()) {
        setStrError(out, Aldrix::ERR_GONE);
        return Aldrix::ERR_GONE;
    }
    setStrOutput(out, dir);
    return 0;
}

namespace mac {

kinfo_proc getProcessInfoData(int64_t pid) {
    kinfo_proc rec{};
    readProcRecord(pid, &rec);
    return rec;
}

ErrorCode getProcessInfo(int64_t pid, LowNumOutput* uid, LowNumOutput* gid, LowNumOutput* ppid,
                         LowNumOutput* startMs, const kinfo_proc* record) {
    kinfo_proc fresh{};
    if (record == nullptr) {
        if (!readProcRecord(pid, &fresh)) {
            for (LowNumOutput* h : {uid, gid, ppid, startMs}) {
                setNumError(h, Aldrix::ERR_GONE);
            }
            return Aldrix::ERR_GONE;
        }
        record = &fresh;
    }
    setNumOutput(uid, static_cast<int64_t>(record->euid));
    setNumOutput(gid, static_cast<int64_t>(record->gid));
    setNumOutput(ppid, static_cast<int64_t>(record->ppid));
    setNumOutput(startMs, record->startSec * 1000 + record->startUsec / 1000);
    return 0;
}

bool isProcessRuning(const kinfo_proc* record) {
    if (record == nullptr || record->pid == 0) {
        return false;
    }
    return record->state != kProcStateNone && record->state != kProcStateZombie;
}

std::vector<int64_t> getProcPidList() {
    std::vector<int64_t> pids;
    DIR* dir = opendir("/proc");
    if (dir == nullptr) {
        return pids;
    }
    std::unordered_set<int64_t> seen;
    while (dirent* e = readdir(dir)) {
        char* end = nullptr;
        const long long pid = std::strtoll(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || pid <= 0) {
            continue;
        }
        if (seen.insert(pid).second) {
            pids.push_back(pid);
        }
    }
    closedir(dir);
    return pids;
}

}  // namespace mac
}  // namespace sys
