/* Stand-in of the service daemon for the agent executable's tests: writes its arguments, one
 * a line, into "daemon.args" beside itself (through a temporary file and a rename, so a test
 * that finds the file reads it whole) and exits. */
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
    char dir[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", dir, sizeof(dir) - 1);
    if (n <= 0) {
        return 2;
    }
    dir[n] = '\0';
    char* slash = strrchr(dir, '/');
    if (slash == NULL) {
        return 2;
    }
    *slash = '\0';
    char tmp[PATH_MAX + 32];
    char out[PATH_MAX + 32];
    snprintf(tmp, sizeof(tmp), "%s/daemon.args.tmp", dir);
    snprintf(out, sizeof(out), "%s/daemon.args", dir);
    FILE* f = fopen(tmp, "w");
    if (f == NULL) {
        return 3;
    }
    for (int i = 0; i < argc; ++i) {
        fprintf(f, "%s\n", argv[i]);
    }
    if (fclose(f) != 0 || rename(tmp, out) != 0) {
        return 4;
    }
    return 0;
}
