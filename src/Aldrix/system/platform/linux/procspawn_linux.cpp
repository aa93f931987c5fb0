// Platform steps of starting a child: descriptor hygiene and the owner-only mode.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "system/fdio.h"
#include "system/fdload.h"
#include "system/procutil_internal.h"

namespace sys {
namespace detail {

SpawnLimits prepareSpawnLimits() {
    SpawnLimits limits;
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0) {
        // A descriptor may sit anywhere below the hard limit (the soft one can be lowered
        // after it was opened); past a million the loop would take too long.
        const rlim_t cap = 1u << 20;
        rlim_t end = rl.rlim_max == RLIM_INFINITY ? cap : std::min(rl.rlim_max, cap);
        limits.fallbackCloseEnd = static_cast<int>(std::max<rlim_t>(end, 1024));
    }
    return limits;
}

void closeInheritedDescriptors(const SpawnLimits& limits, int keep) {
    if (keep < 3) {
        if (close_range(3, ~0U, 0) == 0) {
            return;
        }
    } else if ((keep == 3 || close_range(3, static_cast<unsigned>(keep) - 1, 0) == 0) &&
               close_range(static_cast<unsigned>(keep) + 1, ~0U, 0) == 0) {
        return;
    }
    for (int fd = 3; fd < limits.fallbackCloseEnd; ++fd) {
        if (fd != keep) {
            close(fd);
        }
    }
}

bool makeOwnerExecutable(const char* path) {
    // O_PATH opens without reading rights and without blocking on a FIFO; O_NOFOLLOW keeps
    // a planted symbolic link from redirecting the mode change to another file.
    const Aldrix::FileHandle fd(open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        return false;
    }
    bool changed = false;
    struct stat st {};
    if (fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) {
        // fchmod refuses O_PATH descriptors; the descriptor's /proc entry names the very
        // inode that was checked.
        const std::string self = descriptorName(fd.get());
        changed = chmod(self.c_str(), S_IRWXU) == 0;
    }
    return changed;
}

bool makeOwnerExecutableFile(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
           fchmod(fd, S_IRWXU) == 0;
}

}  // namespace detail
}  // namespace sys
