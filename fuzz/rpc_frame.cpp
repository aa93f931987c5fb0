// A peer's arbitrary bytes on an RPC connection. The frame reader, fed in chunks of varying
// size as a socket hands them over: frames come out whole, within the cap and byte for byte as
// the input holds them, a bad header ends the stream, and nothing is allocated from an
// oversized length. Then the same bytes on a real session of a real server (its reader and
// writer threads, an echo of every frame, the close): the server gets the very same frames,
// answers each, and closes the session exactly once.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "packages/rpc/CSafeRpcManagerImpl.h"
#include "packages/rpc/RpcFrame.h"
#include "support/FuzzFramework.h"
#include "system/blockedipc.h"

namespace {

// How long a side may take to answer before it counts as hung: long, because the harness
// may share a loaded machine, and a hung side never answers anyway.
constexpr int kPatienceMs = 60000;

using Frames = std::vector<std::pair<uint32_t, std::string>>;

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

uint32_t word(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, sizeof(w));
    return w;
}

// The server of the harness: records every frame, echoes it, and tells when the session ends.
class Server : public Aldrix::rpc::ISafeRpcServerCallback {
public:
    void OnAccept(Aldrix::rpc::ISafeRpcSessionHandler*) override {}
    void OnReceiveData(Aldrix::rpc::ISafeRpcSessionHandler* session, unsigned type,
                       const void* data, unsigned long length) override {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_frames.emplace_back(type, std::string(static_cast<const char*>(data), length));
        }
        if (length > 0) {
            session->AsyncWrite(type, data, length);
        }
    }
    void OnCloseSession(Aldrix::rpc::ISafeRpcSessionHandler*, Aldrix::ErrorCode) override {
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_closes;
        m_changed.notify_all();
    }
    void reset() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_frames.clear();
        m_closes = 0;
    }
    // The frames of the session once it closed; aborts when it never does.
    Frames framesAfterClose() {
        std::unique_lock<std::mutex> hold(m_lock);
        if (!m_changed.wait_for(hold, std::chrono::milliseconds(kPatienceMs),
                                [&] { return m_closes > 0; }) ||
            m_closes != 1) {
            std::abort();
        }
        return m_frames;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    Frames m_frames;
    int m_closes = 0;
};

const char kServerName[] = "fuzz.frames";

// The server, in a socket directory of the process's own.
std::pair<Server*, std::string> startServer() {
    zqfuzz::frameworkUser();
    const char* tmp = std::getenv("TMPDIR");
    std::string dir =
        std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/zqfuzz-frames-XXXXXX";
    if (mkdtemp(&dir[0]) == nullptr) {
        std::abort();
    }
    static std::string s_dir = dir;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(s_dir, ec);
    });
    sys::systemobj::setSocketDirectories(dir + "/", dir + "/fb/");
    auto* server = new Server();  // a server's callback lives as long as the process
    if (Aldrix::rpc::CSafeRpcManagerImpl::instance()->CreateRpcServer(kServerName, server) != 0) {
        std::abort();
    }
    return {server, sys::systemobj::socketDirectory() + kServerName};
}

int connectTo(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        std::abort();
    }
    return fd;
}

// Sends the bytes while taking in what comes back, then hangs up its side and reads to the
// end; everything the server wrote.
std::string exchange(int fd, const uint8_t* data, size_t size) {
    std::string back;
    size_t sent = 0;
    bool writing = size > 0;
    if (!writing) {
        ::shutdown(fd, SHUT_WR);
    }
    for (;;) {
        pollfd p{fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
        const int ready = ::poll(&p, 1, kPatienceMs);
        if (ready < 0 && errno == EINTR) {
            continue;  // libFuzzer's timer signals interrupt calls that wait
        }
        if (ready != 1) {
            std::abort();  // a server that neither reads nor answers nor closes
        }
        if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char buffer[65536];
            const ssize_t n = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                return back;
            }
            if (n > 0) {
                back.append(buffer, static_cast<size_t>(n));
            }
        }
        if (writing && (p.revents & POLLOUT) != 0) {
            const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += static_cast<size_t>(n);
            }
            if (sent == size || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                writing = false;
                ::shutdown(fd, SHUT_WR);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Aldrix::rpc;
    if (size == 0)
        return 0;
    // The first byte picks the chunk size: 1 byte at a time up to whole reads.
    size_t chunk = data[0] == 0 ? 1 : static_cast<size_t>(data[0]) * 131;
    const uint8_t* stream = data + 1;
    const size_t length = size - 1;
    ChunkSource source(stream, length, chunk);
    FrameReader reader(source);
    Frames frames;
    size_t offset = 0;  // where the next frame's header lies in the stream
    for (;;) {
        FrameReader::Result r = reader.next();
        if (r != FrameReader::kFrame)
            break;
        if (reader.length() > kMaxPayload || reader.length() != reader.announcedLength())
            std::abort();
        if (reader.length() != 0 && reader.data() == nullptr)
            std::abort();
        // The frame is the input's: its header's type and length, its payload's bytes.
        if (offset + kFrameHeaderSize + reader.length() > length ||
            word(stream + offset + 8) != reader.type() ||
            word(stream + offset + 12) != reader.length() ||
            (reader.length() != 0 &&
             std::memcmp(reader.data(), stream + offset + kFrameHeaderSize, reader.length()) != 0))
            std::abort();
        frames.emplace_back(reader.type(), std::string(reinterpret_cast<const char*>(reader.data()),
                                                       reader.length()));
        offset += kFrameHeaderSize + reader.length();
    }
    if (offset > source.consumed())
        std::abort();

    // The same bytes on a real session.
    static const std::pair<Server*, std::string> s_server = startServer();
    s_server.first->reset();
    const int fd = connectTo(s_server.second);
    const std::string back = exchange(fd, stream, length);
    ::close(fd);
    if (s_server.first->framesAfterClose() != frames)
        std::abort();
    // Every frame with a payload came back in order, as the server wrote it.
    std::string expected;
    for (const auto& f : frames) {
        if (!f.second.empty()) {
            const uint32_t header[4] = {0, 1, f.first, static_cast<uint32_t>(f.second.size())};
            std::string h(kFrameHeaderSize, '\0');
            std::memcpy(&h[0], header, sizeof(header));
            expected += h + f.second;
        }
    }
    if (back.size() > expected.size() || expected.compare(0, back.size(), back) != 0)
        std::abort();
    return 0;
}
