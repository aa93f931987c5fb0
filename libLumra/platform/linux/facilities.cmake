# The Linux side of the user interface's platform facilities: the console user's session
# (console user, display access, moving into the session, OS version) and the window functions
# that reach the X11 display, the link opener as another user and the windows' single-instance
# blocks. Included with include(); sets LUMRA_PLATFORM_SOURCES and
# LUMRA_PLATFORM_LIBS.
pkg_check_modules(LUMRA_XCB REQUIRED IMPORTED_TARGET xcb)
set(LUMRA_PLATFORM_SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/UiSession_linux.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/SessionText_linux.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/WindowNative_linux.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/UrlOpener_unix.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/WindowInstance_unix.cpp")
set(LUMRA_PLATFORM_LIBS PkgConfig::LUMRA_XCB)
