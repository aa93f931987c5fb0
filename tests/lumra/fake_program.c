/* A stand-in of a program the user interface starts (zqAgent, a menu entry's program): it
 * appends its arguments, one per line, then a line "--", to "<its own path>.args" and ends.
 * A test fixture, never product. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 6);
    if (n <= 0) {
        return 2;
    }
    memcpy(exe + n, ".args", 6);
    int fd = open(exe, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        return 3;
    }
    for (int i = 1; i < argc; ++i) {
        dprintf(fd, "%s\n", argv[i]);
    }
    dprintf(fd, "--\n");
    close(fd);
    return 0;
}
