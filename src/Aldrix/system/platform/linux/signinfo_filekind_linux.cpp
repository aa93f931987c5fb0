// ELF programs and libraries are this platform's program files; the signature reader asks
// the same kind rules as the file-kind test, without its archive probe.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../../fileutil.h"
#include "../../fileutil_platform.h"
#include "signinfo_linux.h"

namespace sys {
namespace mac {
namespace detail {

int64_t signInfoFileKind(const char* path) {
    if (path == nullptr) {
        return 0;
    }
    // Non-blocking so a FIFO in place of a program cannot stall the caller.
    Aldrix::FileHandle fd(::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return 0;
    }
    unsigned char head[4096];
    ssize_t n = ::pread(fd.get(), head, sizeof(head), 0);
    if (n <= 0) {
        return 0;
    }
    return sys::detail::platformProgramKind(fd.get(), head, static_cast<size_t>(n));
}

}  // namespace detail
}  // namespace mac
}  // namespace sys
