/* Stand-in program of a module's "runexe" actions: "action_program OUT GATE [ARGS...]" waits
 * (at most 20 s) until the file GATE exists unless GATE is "-", then writes each argument on a
 * line of its own into OUT (a temporary file renamed into place, so OUT is read whole) and
 * exits with 7, a failure status the action must not look at. */
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        return 2;
    }
    if (strcmp(argv[2], "-") != 0) {
        for (int i = 0; i < 2000 && access(argv[2], F_OK) != 0; ++i) {
            struct timespec step = {0, 10 * 1000 * 1000};
            nanosleep(&step, NULL);
        }
    }
    char tmp[4096];
    snprintf(tmp, sizeof(tmp), "%s.tmp", argv[1]);
    FILE* f = fopen(tmp, "w");
    if (f == NULL) {
        return 4;
    }
    for (int i = 3; i < argc; ++i) {
        fprintf(f, "%s\n", argv[i]);
    }
    if (fclose(f) != 0 || rename(tmp, argv[1]) != 0) {
        return 5;
    }
    return 7;
}
