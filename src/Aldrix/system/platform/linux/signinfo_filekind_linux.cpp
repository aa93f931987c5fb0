// ELF programs and libraries are this platform's program files.
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "signinfo_linux.h"

namespace sys {
namespace mac {
namespace detail {

namespace {

constexpr int64_t kOtherProgram = 1000;
constexpr int64_t kExecutable = 1001;
constexpr int64_t kLibrary = 1002;

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

bool readAt(int fd, void* buf, size_t n, off_t at) {
    return ::pread(fd, buf, n, at) == static_cast<ssize_t>(n);
}

}  // namespace

int64_t signInfoFileKind(const char* path) {
    if (path == nullptr) {
        return 0;
    }
    // Non-blocking so a FIFO in place of a program cannot stall the caller.
    Fd fd(::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return 0;
    }
    Elf64_Ehdr eh;
    if (!readAt(fd.get(), &eh, sizeof(eh), 0) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
        eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB) {
        return 0;
    }
    if (eh.e_type == ET_EXEC) {
        return kExecutable;
    }
    if (eh.e_type != ET_DYN) {
        return kOtherProgram;
    }
    // A shared object with an interpreter is a position-independent executable.
    if (eh.e_phentsize == sizeof(Elf64_Phdr)) {
        for (uint32_t i = 0; i < eh.e_phnum; ++i) {
            Elf64_Phdr ph;
            if (!readAt(fd.get(), &ph, sizeof(ph),
                        static_cast<off_t>(eh.e_phoff + i * sizeof(ph)))) {
                break;
            }
            if (ph.p_type == PT_INTERP) {
                return kExecutable;
            }
        }
    }
    return kLibrary;
}

}  // namespace detail
}  // namespace mac
}  // namespace sys
