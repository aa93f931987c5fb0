// ELF programs and libraries are this platform's program files; the signature reader asks
// the same kind rules as the file-kind test, without its archive probe.
#include <sys/stat.h>
#include <unistd.h>

#include "signinfo_linux.h"
#include "system/fileutil.h"
#include "system/fileutil_platform.h"

namespace sys {
namespace mac {
namespace detail {

int64_t signInfoFileKind(int fd) {
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return 0;
    }
    unsigned char head[4096];
    ssize_t n = ::pread(fd, head, sizeof(head), 0);
    if (n <= 0) {
        return 0;
    }
    return sys::detail::platformProgramKind(fd, head, static_cast<size_t>(n));
}

}  // namespace detail
}  // namespace mac
}  // namespace sys
