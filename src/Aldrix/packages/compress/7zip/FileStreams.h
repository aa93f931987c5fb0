// File streams that packing and extraction hand to the 7-Zip engine.
#pragma once

#include <atomic>

#include "EngineAbi.h"

namespace Aldrix {
namespace compress {

// Reads a file for the engine. A new stream has no reference: its first owner adds one
// (EnginePtr does), and the last Release closes the file and frees the stream. Every
// failed system call answers the system error in the engine's failure form.
class normalFileInStream final : public IInStream {
public:
    // Opens `path` (UTF-32) read-only; a path that cannot be converted or opened leaves the
    // stream without a file, and every read or seek then fails.
    explicit normalFileInStream(const wchar_t* path);
    // Takes over `fd`, an open file the caller has already checked.
    struct AdoptDescriptor {};
    normalFileInStream(AdoptDescriptor, int fd) : m_fd(fd) {}
    normalFileInStream(const normalFileInStream&) = delete;
    normalFileInStream& operator=(const normalFileInStream&) = delete;

    bool isOpen() const { return m_fd >= 0; }

    // Answers IUnknown, ISequentialInStream and IInStream.
    HRESULT QueryInterface(const GUID& iid, void** out) override;
    ULONG AddRef() override { return m_refs.add(); }
    ULONG Release() override { return m_refs.drop(this); }
    // One read of at most `size` bytes; *processed is 0 when the read fails.
    HRESULT Read(void* data, uint32_t size, uint32_t* processed) override;
    HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) override;

private:
    ~normalFileInStream();
    friend class EngineRefCount;

    EngineRefCount m_refs;
    int m_fd = -1;
};

// Writes a file for the engine; reference counting as normalFileInStream.
class NormalFileOutStream final : public IOutStream {
public:
    // Creates or truncates `path` (UTF-32) for reading and writing, mode 0755. A symbolic
    // link at the end of the path is refused, so an archive cannot redirect the write.
    explicit NormalFileOutStream(const wchar_t* path);
    NormalFileOutStream(const NormalFileOutStream&) = delete;
    NormalFileOutStream& operator=(const NormalFileOutStream&) = delete;

    bool isOpen() const { return m_fd >= 0; }

    // Answers IUnknown, ISequentialOutStream and IOutStream.
    HRESULT QueryInterface(const GUID& iid, void** out) override;
    ULONG AddRef() override { return m_refs.add(); }
    ULONG Release() override { return m_refs.drop(this); }
    // One write of at most `size` bytes; *processed is 0 when the write fails.
    HRESULT Write(const void* data, uint32_t size, uint32_t* processed) override;
    HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) override;
    HRESULT SetSize(uint64_t size) override;

private:
    ~NormalFileOutStream();
    friend class EngineRefCount;

    EngineRefCount m_refs;
    int m_fd = -1;
};

}  // namespace compress
}  // namespace Aldrix
