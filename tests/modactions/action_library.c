/* Stand-in library of a module's "calldll" actions: each entry form appends one line naming
 * itself and its arguments to the file named by ZQ_ACTION_RECORD, then answers as its name
 * says (the "Fail" entry answers 0, every other entry 1). */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#define EXPORT __attribute__((visibility("default")))

static void record(const char* entry, const void* user, const char* param) {
    const char* path = getenv("ZQ_ACTION_RECORD");
    if (path == NULL) {
        return;
    }
    FILE* f = fopen(path, "a");
    if (f == NULL) {
        return;
    }
    fprintf(f, "%s user=%p param=%s\n", entry, user, param != NULL ? param : "(none)");
    fclose(f);
}

EXPORT int32_t ActUserParam(void* user, const char* param) {
    record("ActUserParam", user, param);
    return 1;
}

EXPORT int32_t ActUser(void* user) {
    record("ActUser", user, NULL);
    return 1;
}

EXPORT int32_t ActParam(const char* param) {
    record("ActParam", NULL, param);
    return 1;
}

EXPORT int32_t ActPlain(void) {
    record("ActPlain", NULL, NULL);
    return 1;
}

EXPORT int32_t ActFail(void) {
    record("ActFail", NULL, NULL);
    return 0;
}
