// Cabinet extraction of outside bytes: any file handed over as a cabinet is extracted or
// refused without a crash, and nothing is written outside the target directory.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "packages/compress/cab/CabExtractDriver.h"
#include "support/FuzzScratch.h"

namespace {

namespace fs = std::filesystem;

// One working directory per process: the input file, the target below it, and a sentinel
// beside the target that must survive every input.
const std::string& workDir() {
    // Never destroyed, so the exit handler can still read it.
    return zqfuzz::scratchDir("cab");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& dir = workDir();
    const std::string cabinet = dir + "/input.cab";
    const std::string target = dir + "/out";
    const std::string sentinel = dir + "/sentinel";
    {
        std::ofstream(cabinet, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        std::ofstream(sentinel, std::ios::trunc) << "keep";
    }
    char name[1025] = {};
    Aldrix::compress::extractCabinet(cabinet.c_str(), target.c_str(), name, sizeof(name));
    if (name[sizeof(name) - 1] != '\0') {
        std::abort();
    }
    // Only the target, the input and the sentinel may exist in the working directory.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string p = e.path().string();
        if (p != cabinet && p != target && p != sentinel) {
            std::abort();
        }
    }
    std::ifstream in(sentinel);
    std::string text;
    in >> text;
    if (text != "keep") {
        std::abort();
    }
    fs::remove_all(target, ec);
    return 0;
}
