// An in-memory file that a harness refills for each input and hands to code that wants a
// descriptor or a path (its /proc/self/fd name).
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace zqfuzz {

class MemFile {
public:
    MemFile() : m_fd(::memfd_create("fuzz-input", MFD_CLOEXEC)) {
        if (m_fd < 0) {
            std::abort();
        }
        m_path = "/proc/self/fd/" + std::to_string(m_fd);
    }
    void fill(const uint8_t* data, size_t size) {
        if (::ftruncate(m_fd, 0) != 0 ||
            (size > 0 && ::pwrite(m_fd, data, size, 0) != static_cast<ssize_t>(size))) {
            std::abort();
        }
    }
    int fd() const { return m_fd; }
    const char* path() const { return m_path.c_str(); }

private:
    int m_fd;
    std::string m_path;
};

}  // namespace zqfuzz
