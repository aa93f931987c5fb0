#include "RpcFrame.h"

#include <cstring>
#include <new>

namespace Aldrix {
namespace rpc {

FrameStorage& FrameStorage::operator=(FrameStorage&& other) noexcept {
    if (this != &other) {
        reset();
        m_bytes = other.m_bytes;
        m_capacity = other.m_capacity;
        other.m_bytes = nullptr;
        other.m_capacity = 0;
    }
    return *this;
}

void FrameStorage::reserve(size_t n) {
    if (n <= m_capacity) {
        return;
    }
    reset();
    m_bytes = new uint8_t[n];  // not zeroed: every byte sent or delivered is written first
    m_capacity = n;
}

void FrameStorage::reset() {
    delete[] m_bytes;
    m_bytes = nullptr;
    m_capacity = 0;
}

FrameHeader makeFrameHeader(uint32_t messageType, size_t length) {
    FrameHeader header{};
    header.marker0 = 0;
    header.marker1 = 1;
    header.messageType = messageType;
    header.payloadLength = static_cast<uint32_t>(length);
    return header;
}

void buildFrame(uint32_t messageType, const void* data, size_t length, FrameBuffer& out) {
    size_t size = kFrameHeaderSize + length;
    out.storage.reserve(size);
    out.size = size;
    const FrameHeader header = makeFrameHeader(messageType, length);
    std::memcpy(out.storage.get(), &header, sizeof(header));
    if (length != 0) {
        std::memcpy(out.storage.get() + kFrameHeaderSize, data, length);
    }
}

FrameReader::FrameReader(FrameSource& source)
    : m_source(source), m_buffer(new uint8_t[kReadBufferSize]) {}

FrameReader::Result FrameReader::fill(size_t want, bool inHeader) {
    if (m_end - m_begin >= want) {
        return kFrame;
    }
    if (m_begin + want > kReadBufferSize) {
        std::memmove(m_buffer.get(), m_buffer.get() + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_begin = 0;
    }
    while (m_end - m_begin < want) {
        long n = m_source.receive(m_buffer.get() + m_end, kReadBufferSize - m_end);
        if (n == 0) {
            return inHeader ? kPeerClosed : kReadFailed;
        }
        if (n < 0) {
            return kReadFailed;
        }
        m_end += static_cast<size_t>(n);
    }
    return kFrame;
}

long FrameReader::readAhead(FrameSource& from) {
    if (m_begin != m_end) {
        return static_cast<long>(m_end - m_begin);
    }
    m_begin = m_end = 0;
    const long n = from.receive(m_buffer.get(), kReadBufferSize);
    if (n > 0) {
        m_end = static_cast<size_t>(n);
    }
    return n;
}

FrameReader::Result FrameReader::next() {
    m_data = nullptr;
    m_length = 0;
    if (m_begin == m_end) {
        m_begin = m_end = 0;
    }
    Result r = fill(kFrameHeaderSize, true);
    if (r != kFrame) {
        return r;
    }
    FrameHeader header;
    std::memcpy(&header, m_buffer.get() + m_begin, sizeof(header));
    m_type = header.messageType;
    m_announced = header.payloadLength;
    if (header.marker0 != 0 || header.marker1 != 1) {
        return kBadMarker;
    }
    size_t n = header.payloadLength;
    if (n > kMaxPayload) {
        return kTooLong;
    }
    if (kFrameHeaderSize + n <= kReadBufferSize) {
        r = fill(kFrameHeaderSize + n, false);
        if (r != kFrame) {
            return r;
        }
        m_data = m_buffer.get() + m_begin + kFrameHeaderSize;
        m_length = n;
        m_begin += kFrameHeaderSize + n;
        m_large.reset();
        return kFrame;
    }
    // A large payload: what was read ahead goes first, the rest straight into its buffer.
    m_large.reserve(n);
    size_t have = m_end - m_begin - kFrameHeaderSize;
    if (have > n) {
        have = n;
    }
    std::memcpy(m_large.get(), m_buffer.get() + m_begin + kFrameHeaderSize, have);
    m_begin += kFrameHeaderSize + have;
    while (have < n) {
        long got = m_source.receive(m_large.get() + have, n - have);
        if (got <= 0) {
            return kReadFailed;
        }
        have += static_cast<size_t>(got);
    }
    m_data = m_large.get();
    m_length = n;
    return kFrame;
}

}  // namespace rpc
}  // namespace Aldrix
