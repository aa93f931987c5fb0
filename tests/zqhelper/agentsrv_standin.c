/* Stand-in of the service daemon's server "pipe.process.agent.srv" for the stop request:
 *
 *   agentsrv_standin SOCKET MODE RECORD [UID]
 *
 * listens on the Unix socket SOCKET (mode 0666; as user UID when given), and for every frame
 * received appends "type payload-length payload-as-text" to RECORD (after a line "connect"
 * per connection). MODE: "answer" answers with the same type and a 1-byte payload, then
 * ends after an "exit" message; "late" answers the same after 4.5 s; "other" answers with
 * type + 1; "never" answers nothing; "close" answers nothing and closes the connection after
 * its first frame. Frames: 56-byte header (0, 1, type, payload length,
 * 40 zero bytes), then the payload. Writes "RECORD.ready" once listening. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

static int readAll(int fd, void* buf, size_t len) {
    char* p = buf;
    while (len > 0) {
        ssize_t n = read(fd, p, len);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return -1;
        }
        p += n;
        len -= (size_t)n;
    }
    return 0;
}

static void record(const char* path, const char* text) {
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ssize_t w = write(fd, text, strlen(text));
        (void)w;
        close(fd);
    }
}

int main(int argc, char** argv) {
    if (argc < 4) {
        return 2;
    }
    const char* sock = argv[1];
    const char* mode = argv[2];
    const char* rec = argv[3];
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", sock);
    if (argc > 4) {
        uid_t uid = (uid_t)strtoul(argv[4], NULL, 10);
        if (setgid(uid) != 0 || setuid(uid) != 0) {
            return 3;
        }
    }
    unlink(sock);
    if (fd < 0 || bind(fd, (struct sockaddr*)&addr, sizeof(addr)) != 0 || listen(fd, 8) != 0) {
        return 4;
    }
    chmod(sock, 0666);
    char ready[4096];
    snprintf(ready, sizeof(ready), "%s.ready", rec);
    record(ready, "ready\n");
    for (;;) {
        int c = accept4(fd, NULL, NULL, SOCK_CLOEXEC);
        if (c < 0) {
            if (errno == EINTR) {
                continue;
            }
            return 5;
        }
        record(rec, "connect\n");
        uint32_t header[14];
        while (readAll(c, header, sizeof(header)) == 0) {
            uint32_t type = header[2];
            uint32_t len = header[3];
            if (len > 4096) {
                break;
            }
            char payload[4097];
            if (readAll(c, payload, len) != 0) {
                break;
            }
            char line[4200];
            char text[4097];
            memcpy(text, payload, len);
            text[len] = '\0';
            for (uint32_t i = 0; i < len; ++i) {
                if (text[i] == '\0') {
                    text[i] = '.'; /* the NUL shows as a point */
                }
            }
            snprintf(line, sizeof(line), "%#x %u %s\n", type, len, text);
            record(rec, line);
            if (strcmp(mode, "close") == 0) {
                break;
            }
            if (strcmp(mode, "never") == 0) {
                continue;
            }
            if (strcmp(mode, "late") == 0) {
                struct timespec pause = {4, 500000000};
                nanosleep(&pause, NULL);
            }
            uint32_t reply[15] = {0, 1, strcmp(mode, "other") == 0 ? type + 1 : type, 1};
            ssize_t w = write(c, reply, sizeof(header) + 1);
            (void)w;
            if (strcmp(mode, "answer") == 0 && strcmp(payload, "exit") == 0) {
                record(rec, "exited\n");
                return 0;
            }
        }
        close(c);
    }
}
