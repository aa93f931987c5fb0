/* Stand-in of the guard program "zqGuard": appends one line with its arguments (separated by
 * blanks) to "zqGuard.calls" beside its own executable, and ends; or, given "-restart" while
 * a file "zqGuard.start" lies beside it, becomes the service daemon "zqAgentSrv" beside it
 * (as the guard brings the agent back). */
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n <= 0) {
        return 2;
    }
    exe[n] = '\0';
    char* slash = strrchr(exe, '/');
    if (slash == NULL) {
        return 3;
    }
    slash[1] = '\0';
    char path[PATH_MAX + 32];
    snprintf(path, sizeof(path), "%szqGuard.calls", exe);
    char line[4096] = "";
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            strncat(line, " ", sizeof(line) - strlen(line) - 1);
        }
        strncat(line, argv[i], sizeof(line) - strlen(line) - 1);
    }
    strncat(line, "\n", sizeof(line) - strlen(line) - 1);
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        return 4;
    }
    ssize_t w = write(fd, line, strlen(line));
    close(fd);
    if (w != (ssize_t)strlen(line)) {
        return 5;
    }
    char marker[PATH_MAX + 32];
    snprintf(marker, sizeof(marker), "%szqGuard.start", exe);
    if (argc == 2 && strcmp(argv[1], "-restart") == 0 && access(marker, F_OK) == 0) {
        char daemon[PATH_MAX + 32];
        snprintf(daemon, sizeof(daemon), "%szqAgentSrv", exe);
        execl(daemon, daemon, "Korvane", (char*)NULL);
        return 6;
    }
    return 0;
}
