// For a program of the sanitizer tree that uses libraries which keep memory for the life of
// the process: ZQ_KNOWN_LIBRARY_LEAKS("leak:libfontconfig.so\n") names them to the leak check.
//
// To match a suppression the leak check symbolizes each frame of a kept block's stack before
// the library's own, which starts llvm-symbolizer and has it read the whole program's symbols:
// a third of the CPU time of a Qt test that passes. Such programs report their frames as
// module and offset instead; scripts/run-tests.sh symbolizes a failed run's log afterwards.
//
// ZQ_KNOWN_LEAKS_BY_NAME("leak:QThread::QThread\n") names a known leak by a function on its
// stack instead, for one that its library does not tell apart; the leak check then pays for
// the symbols.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define ZQ_KNOWN_LEAKS_BY_NAME(suppressions)                                                      \
    extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() { \
        return suppressions;                                                                      \
    }
#define ZQ_KNOWN_LIBRARY_LEAKS(suppressions)                                                 \
    ZQ_KNOWN_LEAKS_BY_NAME(suppressions)                                                     \
    extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() { \
        return "symbolize=0";                                                                \
    }
#else
#define ZQ_KNOWN_LEAKS_BY_NAME(suppressions)
#define ZQ_KNOWN_LIBRARY_LEAKS(suppressions)
#endif
