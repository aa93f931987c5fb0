/* Stand-in program for the launch tests: "launch_recorder OUT [ARGS...]" writes its working
 * directory and then each argument (OUT included) on a line of its own into OUT. It writes a
 * temporary file first and renames it, so a test that finds OUT reads it whole. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    size_t n = strlen(argv[1]);
    char* tmp = malloc(n + 5);
    if (tmp == NULL) {
        return 3;
    }
    memcpy(tmp, argv[1], n);
    memcpy(tmp + n, ".tmp", 5);
    FILE* f = fopen(tmp, "w");
    if (f == NULL) {
        return 4;
    }
    char cwd[4096];
    fprintf(f, "%s\n", getcwd(cwd, sizeof(cwd)) != NULL ? cwd : "?");
    for (int i = 1; i < argc; ++i) {
        fprintf(f, "%s\n", argv[i]);
    }
    if (fclose(f) != 0 || rename(tmp, argv[1]) != 0) {
        return 5;
    }
    free(tmp);
    return 0;
}
