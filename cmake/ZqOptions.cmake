# Build options, warnings, sanitizers and compiler cache for every target.

option(ZQ_BUILD_TESTS "Build the unit and integration tests" ON)
option(ZQ_BUILD_BENCH "Build the benchmarks" OFF)
option(ZQ_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(ZQ_SANITIZE_THREAD "Build with ThreadSanitizer (a tree of its own, for the threaded parts' tests)" OFF)
option(ZQ_WERROR "Treat warnings as errors" ON)
option(ZQ_FUZZ "Build the fuzz harnesses with libFuzzer (clang only)" OFF)
set(ZQ_TEST_UNITY_BATCH 8 CACHE STRING
    "Most sources of a test binary compiled as one translation unit (below 2: each on its own)")
set(ZQ_TEST_CASE_BATCH 16 CACHE STRING
    "Most quick cases of a suite run in one test process (1: each case in its own)")
set(ZQ_UNITY_BATCH 8 CACHE STRING
    "Most sources of a deliverable compiled as one translation unit (below 2: each on its own)")
option(ZQ_FUZZ_REPLAY "Replay the fuzz harnesses' seed corpora as tests" ON)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
    set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()
# Release optimises as RelWithDebInfo does (which only adds debug information): at -O3 the
# staged libAldrix grows from 1.42 to 1.70 MB.
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")

find_program(ZQ_CCACHE ccache)
if(ZQ_CCACHE)
    set(CMAKE_C_COMPILER_LAUNCHER "${ZQ_CCACHE}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${ZQ_CCACHE}")
endif()

set(ZQ_WARNINGS -Wall -Wextra -Wpedantic -Wno-unused-parameter)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND ZQ_WARNINGS -Wshadow=local)
endif()
if(ZQ_WERROR)
    list(APPEND ZQ_WARNINGS -Werror)
endif()

# Code that never ships (tests, their helpers, the fuzz harnesses' replays) is built for a quick
# compile: no optimisation, line tables only. The product code it links keeps the build type's
# flags. Benchmarks keep them too: their baselines are part of the measurement.
set(ZQ_TEST_CODE_FLAGS -O0 -g1)
# Their programs in the plain tree are linked without debug information: most of what a link
# of the framework's objects writes is their debug information, and nothing reads it there
# (the sanitizer tree keeps line tables for its reports).
set(ZQ_TEST_CODE_LINK_FLAGS "")
if(NOT ZQ_SANITIZE AND NOT ZQ_SANITIZE_THREAD AND NOT ZQ_FUZZ)
    set(ZQ_TEST_CODE_LINK_FLAGS -Wl,--strip-debug)
endif()

# The linker: lld links the large test executables several times faster than the default.
find_program(ZQ_LLD ld.lld)
if(ZQ_LLD)
    add_link_options(-fuse-ld=lld)
endif()

if(ZQ_FUZZ)
    # Every object is instrumented so the harnesses see coverage of the code they reach. A
    # finding of the undefined-behaviour checks stops the run like a crash (libFuzzer then
    # keeps the input) instead of printing a line and going on.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
        -fno-sanitize-recover=all)
    add_link_options(-fsanitize=address,undefined)
elseif(ZQ_SANITIZE)
    # Nothing of this tree ships: enough optimisation to keep the instrumented code quick, and
    # line tables only (the sanitizers' stack traces need no more).
    add_compile_options(-O1 -g1)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
    # Test code is checked for memory errors but not for undefined behaviour: the product code
    # it drives is checked for both, and the second check doubled the tests' compile time.
    list(APPEND ZQ_TEST_CODE_FLAGS -fno-sanitize=undefined)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        # The code that adapts to the address sanitizer asks for GCC's macro, which clang 14
        # does not define.
        add_compile_definitions(__SANITIZE_ADDRESS__=1)
    endif()
elseif(ZQ_SANITIZE_THREAD)
    add_compile_options(-O1 -g1 -fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()

# Libraries resolve every symbol at link time. Not so where clang's sanitizers are linked:
# their runtime is linked into each executable (no loader work for it at each start), and a
# library's calls into it resolve only when an executable loads the library. Code that is
# loaded into any process, sanitized or not (the tests' LD_PRELOAD shims), is then built
# without the sanitizers: there is no runtime for it to call into in a plain program.
set(ZQ_LINK_NO_UNDEFINED -Wl,--no-undefined)
set(ZQ_SANITIZER_RUNTIME_IN_EXECUTABLE OFF)
if((ZQ_SANITIZE OR ZQ_SANITIZE_THREAD OR ZQ_FUZZ) AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(ZQ_LINK_NO_UNDEFINED "")
    set(ZQ_SANITIZER_RUNTIME_IN_EXECUTABLE ON)
endif()

# Every deliverable keeps its product file name, ".dylib" included.
set(ZQ_LIB_SUFFIX ".dylib")
# The staged install tree: one directory laid out like the product's install directory.
set(ZQ_STAGE_DIR "${CMAKE_BINARY_DIR}/stage" CACHE PATH "Staged install tree")

# The tests' temporary directories: one directory per build tree, in which every test gets
# its own (see tests/support/zq_test_run.cpp). Kept short: sockets live below it.
string(MD5 _zq_tree_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${_zq_tree_hash}" 0 6 _zq_tree_hash)
set(ZQ_TEST_TMP_ROOT "/tmp/zqt-${_zq_tree_hash}")
# What every test finds in its environment, and every process it starts inherits.
# QT_XCB_GL_INTEGRATION=none: Qt's X platform otherwise loads the host's GL driver for each
# window it makes, and what that driver does (and keeps: the sanitizer tree's leak check saw
# blocks of Mesa's software driver on some processors and not on others) depends on the
# machine, not on our code. The tests draw only widgets.
set(ZQ_TEST_BASE_ENVIRONMENT "ZQ_STAGE_DIR=${ZQ_STAGE_DIR}" "ZQ_BUILD_DIR=${CMAKE_BINARY_DIR}"
    "ZQ_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "TMPDIR=${ZQ_TEST_TMP_ROOT}"
    "QT_XCB_GL_INTEGRATION=none")
