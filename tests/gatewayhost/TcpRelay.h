// A TCP relay on a fixed loopback port whose far end a test can switch while a client keeps
// the same address: refusing connections (the port closed, as a server that is down) or
// passing bytes through to another loopback port. A switch drops every relayed connection,
// so a client's kept connection does not outlive the server it was made to. The port stays
// the relay's while it refuses: a second socket holds it bound (never listening), so no other
// test running beside this one can take the port over and answer in the relay's place.
#pragma once

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace gwhost {

class TcpRelay {
public:
    TcpRelay() {
        int pipeFds[2] = {-1, -1};
        if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
            return;
        }
        m_wakeRead = pipeFds[0];
        m_wakeWrite = pipeFds[1];
        m_holder = boundSocket(0);
        if (m_holder >= 0) {
            sockaddr_in address{};
            socklen_t length = sizeof(address);
            if (::getsockname(m_holder, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
                m_port = ntohs(address.sin_port);
                m_listener = openListener(m_port);
            }
        }
        if (m_listener < 0) {
            m_port = 0;
        }
        m_thread = std::thread([this] { run(); });
    }
    ~TcpRelay() {
        m_stop = true;
        wake();
        if (m_thread.joinable()) {
            m_thread.join();
        }
        closeAll();
        if (m_listener >= 0) {
            ::close(m_listener);
        }
        if (m_holder >= 0) {
            ::close(m_holder);
        }
        ::close(m_wakeRead);
        ::close(m_wakeWrite);
    }
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    int port() const { return m_port; }
    // Connections accepted so far.
    int accepted() const { return m_accepted; }

    // The port closes: connections are refused. Returns once the relay has switched.
    bool refuse() { return command(0); }
    // Connections go to 127.0.0.1:`target`. Returns once the relay listens again.
    bool forwardTo(int target) { return command(target); }

private:
    struct Pair {
        int client;
        int server;
    };

    // A socket bound to `port` on loopback (0: any free one). Sockets of this user that share
    // the port all ask for it, so the holder and a listener can be bound to it at once; a
    // connection finds the port refused once no listener is left.
    static int boundSocket(int port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return -1;
        }
        const int one = 1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0 ||
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one)) != 0 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    static int openListener(int port) {
        const int fd = boundSocket(port);
        if (fd >= 0 && ::listen(fd, 64) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    static int connectTo(int port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return -1;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    void wake() {
        const char byte = 1;
        (void)!::write(m_wakeWrite, &byte, 1);
    }

    bool command(int target) {
        std::unique_lock<std::mutex> lock(m_lock);
        const unsigned long wanted = ++m_requested;
        m_wantedTarget = target;
        wake();
        return m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return m_applied >= wanted; }) &&
               (target == 0 || m_listener >= 0);
    }

    void closeAll() {
        for (const Pair& p : m_pairs) {
            ::close(p.client);
            ::close(p.server);
        }
        m_pairs.clear();
    }

    void apply() {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_applied == m_requested) {
            return;
        }
        closeAll();
        m_target = m_wantedTarget;
        if (m_target == 0 && m_listener >= 0) {
            ::close(m_listener);
            m_listener = -1;
        } else if (m_target != 0 && m_listener < 0) {
            m_listener = openListener(m_port);
        }
        m_applied = m_requested;
        m_cv.notify_all();
    }

    // Copies what `from` has to `to`; false when either end is finished. A reset from one
    // end is passed on as a reset to the other.
    static bool pump(int from, int to) {
        char buffer[65536];
        const ssize_t n = ::recv(from, buffer, sizeof(buffer), 0);
        if (n < 0 && errno == ECONNRESET) {
            const linger abort{1, 0};
            ::setsockopt(to, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
        }
        if (n <= 0) {
            return false;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w =
                ::send(to, buffer + done, static_cast<size_t>(n - done), MSG_NOSIGNAL);
            if (w <= 0) {
                return false;
            }
            done += w;
        }
        return true;
    }

    void run() {
        while (!m_stop) {
            apply();
            std::vector<pollfd> fds;
            fds.push_back({m_wakeRead, POLLIN, 0});
            fds.push_back({m_listener, POLLIN, 0});
            for (const Pair& p : m_pairs) {
                fds.push_back({p.client, POLLIN, 0});
                fds.push_back({p.server, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), 1000) <= 0) {
                continue;
            }
            if (fds[0].revents != 0) {
                char drain[64];
                while (::read(m_wakeRead, drain, sizeof(drain)) > 0) {
                }
                continue;
            }
            // Only the pairs polled above have entries in `fds`; one accepted now waits for
            // the next round.
            const size_t polled = m_pairs.size();
            if (m_listener >= 0 && (fds[1].revents & POLLIN) != 0) {
                const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) {
                    ++m_accepted;
                    const int server = connectTo(m_target);
                    if (server < 0) {
                        ::close(client);
                    } else {
                        m_pairs.push_back({client, server});
                    }
                }
            }
            std::vector<Pair> alive;
            for (size_t i = 0; i < polled; ++i) {
                const Pair& p = m_pairs[i];
                const pollfd& c = fds[2 + 2 * i];
                const pollfd& s = fds[3 + 2 * i];
                bool ok = true;
                if (c.revents != 0) {
                    ok = pump(p.client, p.server);
                }
                if (ok && s.revents != 0) {
                    ok = pump(p.server, p.client);
                }
                if (ok) {
                    alive.push_back(p);
                } else {
                    ::close(p.client);
                    ::close(p.server);
                }
            }
            alive.insert(alive.end(), m_pairs.begin() + static_cast<std::ptrdiff_t>(polled),
                         m_pairs.end());
            m_pairs.swap(alive);
        }
    }

    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    int m_listener = -1;
    int m_holder = -1;
    int m_port = 0;
    int m_target = 0;
    std::atomic<int> m_accepted{0};
    std::atomic<bool> m_stop{false};
    std::vector<Pair> m_pairs;
    std::mutex m_lock;
    std::condition_variable m_cv;
    unsigned long m_requested = 0;
    unsigned long m_applied = 0;
    int m_wantedTarget = 0;
    std::thread m_thread;
};

}  // namespace gwhost
