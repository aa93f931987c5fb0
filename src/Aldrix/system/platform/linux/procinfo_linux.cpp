// Process facts from /proc.
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

#include "../../procutil.h"

namespace sys {

std::string getCurrentProcPath() {
    static const std::string s_path = [] {
        char buf[PATH_MAX + 1] = {0};
        ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
        if (n <= 0) {
            return std::string();
        }
        std::string path(buf, static_cast<size_t>(n));
        // After an update replaced the running binary the kernel appends this marker.
        const std::string deleted = " (deleted)";
        if (path.size() > deleted.size() &&
            path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
            path.resize(path.size() - deleted.size());
        }
        return path;
    }();
    return s_path;
}

int64_t getCurrentPid() {
    return static_cast<int64_t>(getpid());
}

int64_t getCurrentTid() {
    return static_cast<int64_t>(syscall(SYS_gettid));
}

}  // namespace sys
