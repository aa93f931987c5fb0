// The framework started once per test binary, the user the tests call services with, and the
// fixtures built beside the tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include "FrameworkUser.h"

#include <chrono>
#include <climits>
#include <string>
#include <thread>

#include "TestSupport.h"
#include "packages/aldrix/CAldrix.h"

namespace Aldrix::os::test {

inline IAldrixUser* testUser() {
    return zqtest::frameworkUser();
}

using zqtest::createThrough;

inline std::string exePath() {
    char buf[PATH_MAX + 1] = {0};
    ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

inline std::string exeDir() {
    const std::string path = exePath();
    return path.substr(0, path.rfind('/') + 1);
}

// A copy of `from` at `to` with mode `mode` (the signature trailer travels with the bytes).
inline void copyFile(const std::string& from, const std::string& to, mode_t mode = 0755) {
    zqtest::writeFile(to, zqtest::readFile(from));
    ASSERT_EQ(::chmod(to.c_str(), mode), 0) << to;
}

inline bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

inline mode_t modeOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Waits at most `timeout` for `path` to appear.
inline bool waitForFile(const std::string& path,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return zqtest::waitFor([&] { return exists(path); }, timeout, std::chrono::milliseconds(10));
}

#define ZQ_REQUIRE_SIGNED_FIXTURES()                                               \
    do {                                                                           \
        if (!ZQ_FIXTURES_SIGNED) {                                                 \
            GTEST_SKIP() << "the build has no signing key: fixtures are unsigned"; \
        }                                                                          \
    } while (0)

}  // namespace Aldrix::os::test
