// Stand-in of the guard process for the launcher's tests: listens at the guard's socket, takes
// one connection, reads exactly the 16-byte launch command, records whether it is the launch
// GUID, then answers as told and exits.
//
// guard_standin <socket path> <record file> <answer> <mode> [uid]
//   mode: "whole" (the 4 bytes in one write), "bytes" (one byte per write), "close" (no
//   answer); uid: listen as this user instead of root.
// The socket file appears only once it listens, so a caller may wait for the file.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "GuardProtocol.h"

namespace {

bool readExactly(int fd, void* data, size_t size) {
    char* bytes = static_cast<char*>(data);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::recv(fd, bytes + done, size - done, 0);
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

void record(const std::string& path, const std::string& text) {
    if (FILE* f = std::fopen(path.c_str(), "w")) {
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: guard_standin <socket> <record> <answer> <mode> [uid]\n");
        return 2;
    }
    const std::string socketPath = argv[1];
    const std::string recordPath = argv[2];
    const int32_t answer = static_cast<int32_t>(std::strtol(argv[3], nullptr, 10));
    const std::string mode = argv[4];
    // Never outlive a test that forgot us.
    ::alarm(60);
    ::signal(SIGPIPE, SIG_IGN);
    if (argc > 5) {
        uid_t uid = static_cast<uid_t>(std::strtoul(argv[5], nullptr, 10));
        if (::setgid(uid) != 0 || ::setuid(uid) != 0) {
            std::perror("setuid");
            return 3;
        }
    }

    const std::string pending = socketPath + ".pending";
    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (listener < 0 || pending.size() >= sizeof(address.sun_path)) {
        return 4;
    }
    std::memcpy(address.sun_path, pending.c_str(), pending.size() + 1);
    ::unlink(pending.c_str());
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener, 1) != 0 || ::rename(pending.c_str(), socketPath.c_str()) != 0) {
        std::perror("listen");
        return 5;
    }
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) {
        return 6;
    }
    zqlaunch::LaunchGuid received{};
    if (!readExactly(fd, &received, sizeof(received))) {
        record(recordPath, "short");
    } else if (std::memcmp(&received, &zqlaunch::GUID_LAUNCH_AGENT, sizeof(received)) != 0) {
        record(recordPath, "other");
    } else {
        record(recordPath, "launch");
    }
    if (mode == "whole") {
        ::send(fd, &answer, sizeof(answer), 0);
    } else if (mode == "bytes") {
        const char* bytes = reinterpret_cast<const char*>(&answer);
        for (size_t i = 0; i < sizeof(answer); ++i) {
            ::send(fd, bytes + i, 1, 0);
            ::usleep(20000);
        }
    }
    ::close(fd);
    ::close(listener);
    ::unlink(socketPath.c_str());
    return 0;
}
