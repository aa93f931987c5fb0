// Helpers of the engine tests: fixtures made by the real archive tools, and the process-wide
// engine loader.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "packages/compress/7zip/C7zlibImpl.h"

namespace Aldrix {
namespace compress {
namespace test {

inline C7zlibImpl& loader() {
    return *static_single_instance<C7zlibImpl>::get();
}

// The absolute path of a program on PATH ("" when absent).
inline std::string toolPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) {
            end = dirs.size();
        }
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return "";
}

// Runs an archive tool in `workDir`; the test fails when it does not succeed.
inline void runTool(std::vector<std::string> argv, const std::string& workDir) {
    std::string program = toolPath(argv[0]);
    ASSERT_FALSE(program.empty()) << argv[0] << " is not installed";
    argv[0] = program;
    zqtest::ProcessResult r = zqtest::runProcess(argv, std::chrono::seconds(60), workDir);
    ASSERT_FALSE(r.timedOut) << argv[0];
    ASSERT_EQ(r.exitCode, 0) << argv[0] << ": " << r.output;
}

// A zip of two small text files, made by the zip tool in `dir`.
inline std::string makeSampleZip(const std::string& dir) {
    zqtest::writeFile(dir + "/a.txt", "alpha alpha alpha\n");
    zqtest::writeFile(dir + "/b.txt", "bravo\n");
    runTool({"zip", "-q", "sample.zip", "a.txt", "b.txt"}, dir);
    return dir + "/sample.zip";
}

inline std::string selfDirectory() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

}  // namespace test
}  // namespace compress
}  // namespace Aldrix
