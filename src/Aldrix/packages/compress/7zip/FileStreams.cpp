/*
 * Backs the engine's input and output streams with plain system calls on one file descriptor per
 * stream. The constructor opens the file, and the destructor, reached through the last Release,
 * closes it. A failed open leaves -1 in the descriptor, so later calls fail in the kernel and come
 * back as an engine failure code. Both streams share the helpers for opening, seeking and closing.
 */
#include "FileStreams.h"

#include "system/charconv.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace Aldrix {
namespace compress {

namespace {

// Returns -1 without calling open when the conversion yields no text. O_CLOEXEC keeps the
// descriptor from leaking into programs the process starts.
int openWide(const wchar_t* path, int flags, mode_t mode) {
    std::string utf8;
    utf8 = sys::wideToUtf8(path);
    if (utf8.empty()) {
        return -1;
    }
    int fd;
    do {
        fd = ::open(utf8.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Maps the engine's origin to the system's. With origin 2 and offset -22, a 100-byte file ends up
// at position 78.
HRESULT seekFd(int fd, int64_t offset, uint32_t origin, uint64_t* newPosition) {
    int whence;
    switch (origin) {
        case 0:
            whence = SEEK_SET;
            break;
        case 1:
            whence = SEEK_CUR;
            break;
        case 2:
            whence = SEEK_END;
            break;
        default:
            return STG_E_INVALIDFUNCTION;
    }
    off_t pos = ::lseek(fd, static_cast<off_t>(offset), whence);
    // For a stream without a file, lseek sets EBADF (9), which the engine sees as 0x80070009.
    if (pos < 0) {
        return hresultFromErrno(errno);
    }
    if (newPosition != nullptr) {
        *newPosition = static_cast<uint64_t>(pos);
    }
    return S_OK;
}

void closeFd(int fd) {
    if (fd >= 0) {
        ::close(fd);
    }
}

}  // namespace

normalFileInStream::normalFileInStream(const wchar_t* path) {
    m_fd = openWide(path, O_RDONLY, 0);
}

normalFileInStream::~normalFileInStream() {
    closeFd(m_fd);
}

HRESULT normalFileInStream::QueryInterface(const GUID& iid, void** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    // One chain of single inheritance: every answered interface sits at the same address.
    if (iid == IID_IUnknown || iid == IID_ISequentialInStream || iid == IID_IInStream) {
        *out = static_cast<IInStream*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

// A short read is passed on as it is; S_OK with a count of 0 means the end of the file, so callers
// must look at the count.
HRESULT normalFileInStream::Read(void* data, uint32_t size, uint32_t* processed) {
    if (processed != nullptr) {
        *processed = 0;
    }
    ssize_t n;
    do {
        n = ::read(m_fd, data, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        return hresultFromErrno(errno);
    }
    if (processed != nullptr) {
        *processed = static_cast<uint32_t>(n);
    }
    return S_OK;
}

HRESULT normalFileInStream::Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) {
    return seekFd(m_fd, offset, origin, newPosition);
}

NormalFileOutStream::NormalFileOutStream(const wchar_t* path) {
    m_fd = openWide(path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, 0755);
}

NormalFileOutStream::~NormalFileOutStream() {
    closeFd(m_fd);
}

HRESULT NormalFileOutStream::QueryInterface(const GUID& iid, void** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    if (iid == IID_IUnknown || iid == IID_ISequentialOutStream || iid == IID_IOutStream) {
        *out = static_cast<IOutStream*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

// Does not loop: S_OK may cover fewer than `size` bytes, and the caller has to send the rest,
// starting at *processed.
HRESULT NormalFileOutStream::Write(const void* data, uint32_t size, uint32_t* processed) {
    if (processed != nullptr) {
        *processed = 0;
    }
    ssize_t n;
    do {
        n = ::write(m_fd, data, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        return hresultFromErrno(errno);
    }
    if (processed != nullptr) {
        *processed = static_cast<uint32_t>(n);
    }
    return S_OK;
}

HRESULT NormalFileOutStream::Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) {
    return seekFd(m_fd, offset, origin, newPosition);
}

// The file position stays where it was. After a cut below it, the next write leaves a zero-filled
// gap unless the caller seeks first.
HRESULT NormalFileOutStream::SetSize(uint64_t size) {
    int rc;
    do {
        rc = ::ftruncate(m_fd, static_cast<off_t>(size));
    } while (rc < 0 && errno == EINTR);
    return rc == 0 ? S_OK : hresultFromErrno(errno);
}

}  // namespace compress
}  // namespace Aldrix
