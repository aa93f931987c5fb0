/* A tiny library for the library loader's tests: each build tells which one it is. */
#define FIXTURE_EXPORT __attribute__((visibility("default")))

#ifdef FIXTURE_MARKS_LOAD
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

/* Runs the moment the library is mapped: a loader that maps an unchecked file has run code
   of it, whatever it does next. Marks the file ZQ_FIXTURE_LOAD_MARK names. */
__attribute__((constructor)) static void markLoad(void) {
    const char* mark = getenv("ZQ_FIXTURE_LOAD_MARK");
    if (mark != NULL) {
        int fd = open(mark, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            if (write(fd, "x", 1) != 1) {
                /* the mark is best effort */
            }
            close(fd);
        }
    }
}
#endif

FIXTURE_EXPORT const char* loaderFixtureOrigin(void) {
    return FIXTURE_ORIGIN;
}
