/* A stand-in of a program the user interface starts (zqAgent, a menu entry's program): it
 * appends its arguments, one per line, then a line "--", to "<its own path>.args" and ends.
 * Two runs may end at once: each writes its record whole, under a lock on the file, so the
 * records never interleave. A test fixture, never product. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

int main(int argc, char** argv) {
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 6);
    if (n <= 0) {
        return 2;
    }
    memcpy(exe + n, ".args", 6);
    size_t size = 4;
    for (int i = 1; i < argc; ++i) {
        size += strlen(argv[i]) + 1;
    }
    char* record = malloc(size);
    if (record == NULL) {
        return 4;
    }
    size_t used = 0;
    for (int i = 1; i < argc; ++i) {
        const size_t length = strlen(argv[i]);
        memcpy(record + used, argv[i], length);
        used += length;
        record[used++] = '\n';
    }
    memcpy(record + used, "--\n", 3);
    used += 3;
    int fd = open(exe, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) {
        return 3;
    }
    for (size_t done = 0; done < used;) {
        const ssize_t written = write(fd, record + done, used - done);
        if (written <= 0) {
            return 5;
        }
        done += (size_t)written;
    }
    close(fd);
    free(record);
    return 0;
}
