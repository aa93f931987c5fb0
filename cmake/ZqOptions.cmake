# Build options, warnings, sanitizers and compiler cache for every target.

option(ZQ_BUILD_TESTS "Build the unit and integration tests" ON)
option(ZQ_BUILD_BENCH "Build the benchmarks" OFF)
option(ZQ_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(ZQ_WERROR "Treat warnings as errors" ON)
option(ZQ_FUZZ "Build the fuzz harnesses with libFuzzer (clang only)" OFF)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
    set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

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

if(ZQ_FUZZ)
    # Every object is instrumented so the harnesses see coverage of the code they reach.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
elseif(ZQ_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

# Every deliverable keeps its product file name, ".dylib" included.
set(ZQ_LIB_SUFFIX ".dylib")
# The staged install tree: one directory laid out like the product's install directory.
set(ZQ_STAGE_DIR "${CMAKE_BINARY_DIR}/stage" CACHE PATH "Staged install tree")
