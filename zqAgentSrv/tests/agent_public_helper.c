/* Helper program of the process-utility tests. Modes:
 *   fds <out>   writes "<fd> <target>" for each open descriptor, then exits
 *   ignoreterm  ignores SIGTERM, tells it is ready on stdout, waits
 *   wait        waits for a signal */
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc > 2 && strcmp(argv[1], "fds") == 0) {
        FILE* out = fopen(argv[2], "w");
        DIR* dir = opendir("/proc/self/fd");
        if (out == NULL || dir == NULL) {
            return 2;
        }
        struct dirent* e;
        while ((e = readdir(dir)) != NULL) {
            if (e->d_name[0] == '.') {
                continue;
            }
            int fd = atoi(e->d_name);
            if (fd == dirfd(dir) || fd == fileno(out)) {
                continue;
            }
            char link[64];
            char target[4096] = {0};
            snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
            if (readlink(link, target, sizeof(target) - 1) < 0) {
                strcpy(target, "?");
            }
            fprintf(out, "%d %s\n", fd, target);
        }
        closedir(dir);
        fclose(out);
        return 0;
    }
    if (argc > 1 && strcmp(argv[1], "ignoreterm") == 0) {
        signal(SIGTERM, SIG_IGN);
        printf("ready\n");
        fflush(stdout);
    }
    for (;;) {
        pause();
    }
}
