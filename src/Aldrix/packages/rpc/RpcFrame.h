// The RPC frame on the wire and the reader that cuts a byte stream into frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Aldrix {
namespace rpc {

inline constexpr size_t kFrameHeaderSize = 56;
inline constexpr size_t kFrameCap = 0x200000;  // header and payload together
inline constexpr size_t kMaxPayload = kFrameCap - kFrameHeaderSize;
inline constexpr size_t kReadBufferSize = 16384;  // header plus payloads below 16,329 bytes

// Gives the connection `fd` room in each direction for a whole frame, so that a sender need
// not wait for the reader's callback before the next frame goes in. Above the system's limit
// only where the process may (the plain option is capped there).
void sizeSocketBuffers(int fd);

struct FrameHeader {
    uint32_t marker0;
    uint32_t marker1;
    uint32_t messageType;
    uint32_t payloadLength;
    uint8_t reserved[40];
};
static_assert(sizeof(FrameHeader) == kFrameHeaderSize, "the frame header is 56 bytes");

// The header of a frame of `messageType` carrying `length` payload bytes, zero-filled apart
// from its fields.
FrameHeader makeFrameHeader(uint32_t messageType, size_t length);

// Storage of frame bytes, kept for reuse by its owner.
class FrameStorage {
public:
    FrameStorage() = default;
    ~FrameStorage() { reset(); }
    FrameStorage(FrameStorage&& other) noexcept { *this = std::move(other); }
    FrameStorage& operator=(FrameStorage&& other) noexcept;
    FrameStorage(const FrameStorage&) = delete;
    FrameStorage& operator=(const FrameStorage&) = delete;

    // Room for at least `n` bytes (the old contents are dropped when it grows); throws
    // std::bad_alloc when there is no memory.
    void reserve(size_t n);
    void reset();
    uint8_t* get() const { return m_bytes; }
    size_t capacity() const { return m_capacity; }

private:
    uint8_t* m_bytes = nullptr;
    size_t m_capacity = 0;
};

// Bytes of one frame to send; the storage may be reused for a later frame.
struct FrameBuffer {
    FrameStorage storage;
    size_t size = 0;
    const uint8_t* bytes() const { return storage.get(); }
};

// Fills `out` with one frame (header zero-filled apart from its fields, then the payload),
// reusing its storage when it is large enough.
void buildFrame(uint32_t messageType, const void* data, size_t length, FrameBuffer& out);

// Where the reader's bytes come from: like recv, more than 0 bytes read, 0 at the end of
// the stream, negative on a failure.
class FrameSource {
public:
    virtual long receive(void* buffer, size_t capacity) = 0;

protected:
    ~FrameSource() = default;
};

// Cuts the stream into frames. Small frames are taken from one reused buffer that reads
// ahead as far as the peer has written; a payload that does not fit gets its own buffer.
// Nothing is allocated from a header that announces more than the frame cap.
class FrameReader {
public:
    enum Result {
        kFrame,       // a frame: see type(), data(), length()
        kPeerClosed,  // the stream ended before a whole header
        kReadFailed,  // a failed receive, or the stream ended inside a payload
        kBadMarker,   // a header whose first two words are not 0 and 1
        kTooLong,     // a header announcing more than the frame cap
    };

    explicit FrameReader(FrameSource& source);

    // Reads the next frame; the previous frame's data is invalid from here on.
    Result next();

    uint32_t type() const { return m_type; }
    const uint8_t* data() const { return m_data; }
    size_t length() const { return m_length; }
    // The announced payload length of the last header (also for kTooLong).
    uint32_t announcedLength() const { return m_announced; }
    // Whether bytes already read from the source wait for the next call.
    bool buffered() const { return m_begin != m_end; }
    // With nothing buffered: one receive from `from` into the reader's buffer, answered as
    // `from` answers it. Lets a caller wait for the next frame in the receive that also
    // reads it, instead of a wait and then a read.
    long readAhead(FrameSource& from);

private:
    // Buffers at least `want` bytes (want <= kReadBufferSize) from m_begin on.
    Result fill(size_t want, bool inHeader);

    FrameSource& m_source;
    std::unique_ptr<uint8_t[]> m_buffer;
    size_t m_begin = 0;
    size_t m_end = 0;
    FrameStorage m_large;  // kept while large frames follow one another
    uint32_t m_type = 0;
    uint32_t m_announced = 0;
    const uint8_t* m_data = nullptr;
    size_t m_length = 0;
};

}  // namespace rpc
}  // namespace Aldrix
