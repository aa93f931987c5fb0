/* A library in the display plug-in's place for the uninstaller stand-in's own test: its
 * checkCanUninstall refuses (0xE0010013) any caller that passes a user and answers 1 for none.
 * A test fixture, never product. */
__attribute__((visibility("default"))) unsigned checkCanUninstall(void* user) {
    return user != 0 ? 0xE0010013u : 1u;
}
