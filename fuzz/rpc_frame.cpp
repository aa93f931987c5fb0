// The RPC frame reader fed with a peer's arbitrary bytes, handed over in chunks of varying
// size as a socket would: frames come out whole and within the cap, a bad header ends the
// stream, and nothing is allocated from an oversized length.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "packages/rpc/RpcFrame.h"

namespace {

class ChunkSource : public Aldrix::rpc::FrameSource {
public:
    ChunkSource(const uint8_t* data, size_t size, size_t chunk)
        : m_data(data), m_size(size), m_chunk(chunk) {}
    long receive(void* buffer, size_t capacity) override {
        if (capacity == 0)
            std::abort();
        size_t n = m_size - m_pos;
        if (n > capacity)
            n = capacity;
        if (n > m_chunk)
            n = m_chunk;
        std::memcpy(buffer, m_data + m_pos, n);
        m_pos += n;
        return static_cast<long>(n);
    }
    size_t consumed() const { return m_pos; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_chunk;
    size_t m_pos = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Aldrix::rpc;
    if (size == 0)
        return 0;
    // The first byte picks the chunk size: 1 byte at a time up to whole reads.
    size_t chunk = data[0] == 0 ? 1 : static_cast<size_t>(data[0]) * 131;
    ChunkSource source(data + 1, size - 1, chunk);
    FrameReader reader(source);
    size_t payloadBytes = 0;
    size_t frames = 0;
    for (;;) {
        FrameReader::Result r = reader.next();
        if (r != FrameReader::kFrame)
            break;
        if (reader.length() > kMaxPayload || reader.length() != reader.announcedLength())
            std::abort();
        if (reader.length() != 0 && reader.data() == nullptr)
            std::abort();
        // Touch every delivered byte so the sanitizers see any read outside the buffers.
        volatile uint8_t sum = 0;
        for (size_t i = 0; i < reader.length(); ++i)
            sum = static_cast<uint8_t>(sum + reader.data()[i]);
        (void)sum;
        payloadBytes += reader.length();
        ++frames;
    }
    if (payloadBytes + frames * kFrameHeaderSize > source.consumed())
        std::abort();
    return 0;
}
