/* A tiny library for the library loader's tests: each build tells which one it is. */
#define FIXTURE_EXPORT __attribute__((visibility("default")))

FIXTURE_EXPORT const char* loaderFixtureOrigin(void) {
    return FIXTURE_ORIGIN;
}
