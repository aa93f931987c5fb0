// A bare client of a local RPC server: connects to the socket at a path and writes and reads
// whole frames (56-byte header: 0, 1, type, payload length, zero bytes; then the payload), so a
// test sees exactly what a server sends. Reads wait at most the given time.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace zqtest {

class RawRpcClient {
public:
    explicit RawRpcClient(const std::string& socketPath) {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", socketPath.c_str());
        m_connected =
            m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    }
    ~RawRpcClient() { close(); }
    RawRpcClient(const RawRpcClient&) = delete;
    RawRpcClient& operator=(const RawRpcClient&) = delete;

    bool connected() const { return m_connected; }
    void close() {
        if (m_fd >= 0) {
            ::shutdown(m_fd, SHUT_RDWR);
            ::close(m_fd);
            m_fd = -1;
        }
    }

    bool send(unsigned type, const std::string& payload) {
        uint32_t header[14] = {0, 1, type, static_cast<uint32_t>(payload.size())};
        std::string frame(reinterpret_cast<const char*>(header), sizeof(header));
        frame += payload;
        return ::send(m_fd, frame.data(), frame.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(frame.size());
    }

    // One whole frame within `timeout`; false on a time-out, a closed connection or a short
    // frame.
    bool receive(unsigned* type, std::string* payload,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        timeval tv{};
        tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
        tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        uint32_t header[14];
        if (!readAll(header, sizeof(header))) {
            return false;
        }
        *type = header[2];
        payload->assign(header[3], '\0');
        return readAll(payload->data(), payload->size());
    }

    // Whether the server ended the connection within `timeout` (an orderly end or a reset,
    // with nothing more to read).
    bool closedByServer(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        timeval tv{};
        tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
        tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        char c;
        const ssize_t n = ::recv(m_fd, &c, 1, 0);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }

private:
    bool readAll(void* to, size_t n) {
        auto* p = static_cast<char*>(to);
        while (n > 0) {
            const ssize_t got = ::recv(m_fd, p, n, 0);
            if (got <= 0) {
                return false;
            }
            p += got;
            n -= static_cast<size_t>(got);
        }
        return true;
    }

    int m_fd = -1;
    bool m_connected = false;
};

}  // namespace zqtest
