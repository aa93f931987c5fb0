// A local user's attacks on the running agent, for the tests that run it as an ordinary user or
// as the console user (through setpriv). Speaks the agent's local frames over raw sockets and
// uses nothing of the agent's own code but the named lock's key rule.
//
//   peer_attack presem NAME              make the semaphore set of NAME first, held (value 0)
//   peer_attack send SOCKET TYPE FILE N  send the bytes of FILE as N frames of TYPE; prints the
//                                        last answer's payload (exit 2 when none came)
//   peer_attack hold SOCKET N REPORT     open N connections and keep them; writes
//                                        "open=<k> refused=<r>" to REPORT, then waits to be killed
//   peer_attack flood SOCKET N           connect and hang up N times
//   peer_attack receive SOCKET MS        connect, send nothing, and read what the server
//                                        writes for MS ms; prints "frames=<n>" and each
//                                        frame's type and payload on a line (exit 3 when the
//                                        connection was refused)
//   peer_attack flock DIR REPORT         hold flock(LOCK_EX) on DIR; writes "held" to REPORT,
//                                        then waits to be killed
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "NamedMutex.h"

namespace {

// With `nonBlocking` a full backlog fails the connect instead of waiting for room.
int connectTo(const std::string& path, bool nonBlocking = false) {
    const int fd =
        ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool readAll(int fd, char* out, size_t size) {
    while (size > 0) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1) {
            return false;
        }
        const ssize_t n = ::recv(fd, out, size, 0);
        if (n <= 0) {
            return false;
        }
        out += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string frame(uint32_t type, const std::string& payload) {
    std::string f(56, '\0');
    const uint32_t words[4] = {0, 1, type, static_cast<uint32_t>(payload.size())};
    std::memcpy(&f[0], words, sizeof(words));
    return f + payload;
}

bool readFrame(int fd, std::string* payload) {
    char header[56];
    if (!readAll(fd, header, sizeof(header))) {
        return false;
    }
    uint32_t words[4];
    std::memcpy(words, header, sizeof(words));
    payload->assign(words[3], '\0');
    return words[3] == 0 || readAll(fd, &(*payload)[0], payload->size());
}

void report(const std::string& path, const std::string& text) {
    std::ofstream(path + ".tmp") << text;
    std::rename((path + ".tmp").c_str(), path.c_str());
}

[[noreturn]] void waitToBeKilled() {
    for (;;) {
        ::pause();
    }
}

int presem(const std::string& name) {
    const int id = ::semget(Aldrix::namedMutexKey(name.c_str()), 1, IPC_CREAT | IPC_EXCL | 0666);
    if (id < 0) {
        std::perror("semget");
        return 1;
    }
    // Left at 0: whoever asks finds it taken.
    return 0;
}

int send(const std::string& socket, uint32_t type, const std::string& file, int count) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string one = frame(type, bytes.str());
    const int fd = connectTo(socket);
    if (fd < 0) {
        return 3;
    }
    std::string answer;
    for (int i = 0; i < count; ++i) {
        if (!writeAll(fd, one)) {
            std::fprintf(stderr, "frame %d not sent: %s\n", i, std::strerror(errno));
            return 2;
        }
        if (!readFrame(fd, &answer)) {
            std::fprintf(stderr, "no answer to frame %d: %s\n", i, std::strerror(errno));
            return 2;
        }
    }
    std::fwrite(answer.data(), 1, answer.size(), stdout);
    return 0;
}

int hold(const std::string& socket, int count, const std::string& out) {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    std::vector<int> fds;
    auto stalled = std::chrono::steady_clock::now();
    while (static_cast<int>(fds.size()) < count) {
        const int fd = connectTo(socket, true);
        if (fd >= 0) {
            fds.push_back(fd);
            stalled = std::chrono::steady_clock::now();
            continue;
        }
        // A full backlog makes room as the server accepts; anything else, or a server that
        // stopped accepting, ends the count.
        if (errno != EAGAIN ||
            std::chrono::steady_clock::now() - stalled > std::chrono::seconds(5)) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The refused ones are closed by the server: they turn readable at their end. Whatever
    // is still open once the count stops changing was accepted.
    size_t closed = 0;
    size_t last = SIZE_MAX;
    for (int round = 0; round < 200; ++round) {
        std::vector<pollfd> polls;
        for (int fd : fds) {
            polls.push_back(pollfd{fd, POLLIN, 0});
        }
        ::poll(polls.data(), polls.size(), 0);
        closed = 0;
        for (const pollfd& p : polls) {
            closed += (p.revents & (POLLIN | POLLHUP)) != 0 ? 1 : 0;
        }
        if (closed == last && closed + 16 >= fds.size()) {
            break;
        }
        last = closed;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    report(out, "open=" + std::to_string(fds.size() - closed) +
                    " refused=" + std::to_string(closed) + "\n");
    waitToBeKilled();
}

int flood(const std::string& socket, int count) {
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        const int fd = connectTo(socket);
        if (fd < 0) {
            ++failed;
            continue;
        }
        ::close(fd);
    }
    std::printf("failed=%d\n", failed);
    return 0;
}

int receive(const std::string& socket, int ms) {
    const int fd = connectTo(socket);
    if (fd < 0) {
        std::printf("refused: %s\n", std::strerror(errno));
        return 3;
    }
    std::string lines;
    int frames = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count()) + 1) != 1) {
            break;
        }
        char header[56];
        if (!readAll(fd, header, sizeof(header))) {
            break;  // closed by the server
        }
        uint32_t words[4];
        std::memcpy(words, header, sizeof(words));
        std::string payload(words[3], '\0');
        if (words[3] != 0 && !readAll(fd, &payload[0], payload.size())) {
            break;
        }
        ++frames;
        lines += std::to_string(words[2]) + " " + payload.c_str() + "\n";
    }
    ::close(fd);
    std::printf("frames=%d\n%s", frames, lines.c_str());
    return 0;
}

int lockDirectory(const std::string& dir, const std::string& out) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) {
        std::perror("flock");
        return 1;
    }
    report(out, "held\n");
    waitToBeKilled();
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() == 2 && a[0] == "presem") {
        return presem(a[1]);
    }
    if (a.size() == 5 && a[0] == "send") {
        return send(a[1], static_cast<uint32_t>(std::stoul(a[2])), a[3], std::stoi(a[4]));
    }
    if (a.size() == 4 && a[0] == "hold") {
        return hold(a[1], std::stoi(a[2]), a[3]);
    }
    if (a.size() == 3 && a[0] == "flood") {
        return flood(a[1], std::stoi(a[2]));
    }
    if (a.size() == 3 && a[0] == "receive") {
        return receive(a[1], std::stoi(a[2]));
    }
    if (a.size() == 3 && a[0] == "flock") {
        return lockDirectory(a[1], a[2]);
    }
    std::fprintf(stderr, "usage: see the top of peer_attack.cpp\n");
    return 64;
}
