// Cabinet extraction of outside bytes: any file handed over as a cabinet, with a neighbouring
// member of its set beside it, is extracted or refused without a crash; whatever either names,
// nothing is written outside the target directory, no link planted there or beside the
// cabinets is written through, and no link is made. The first two bytes (little-endian) tell
// how many of the rest are the cabinet; what follows is its neighbour "next.cab".
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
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
    const std::string neighbour = dir + "/next.cab";
    const std::string linked = dir + "/link.cab";
    const std::string target = dir + "/out";
    const std::string sentinel = dir + "/sentinel";
    const std::string outside = dir + "/outside";
    size_t first = size;
    if (size >= 2) {
        first = std::min<size_t>(size - 2, static_cast<size_t>(data[0]) | data[1] << 8);
        data += 2;
        size -= 2;
    }
    std::error_code ec;
    {
        std::ofstream(cabinet, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(first));
        std::ofstream(neighbour, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(data + first),
                   static_cast<std::streamsize>(size - first));
        std::ofstream(sentinel, std::ios::trunc) << "keep";
        fs::create_directories(outside);
        std::ofstream(outside + "/keep", std::ios::trunc) << "keep";
        // A set member that is a link to somewhere else, and links planted in the target.
        fs::create_symlink(outside + "/keep", linked, ec);
        fs::create_directories(target);
        fs::create_directory_symlink(outside, target + "/link", ec);
        fs::create_symlink(outside + "/keep", target + "/keep", ec);
    }
    char name[1025] = {};
    Aldrix::compress::extractCabinet(cabinet.c_str(), target.c_str(), name, sizeof(name));
    if (name[sizeof(name) - 1] != '\0') {
        std::abort();
    }
    // Only what the harness placed may exist in the working directory.
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string p = e.path().string();
        if (p != cabinet && p != neighbour && p != linked && p != target && p != sentinel &&
            p != outside) {
            std::abort();
        }
    }
    for (const std::string& kept : {sentinel, outside + "/keep"}) {
        std::ifstream in(kept);
        std::string text;
        in >> text;
        if (text != "keep") {
            std::abort();
        }
    }
    for (const auto& e : fs::directory_iterator(outside, ec)) {
        if (e.path().string() != outside + "/keep") {
            std::abort();
        }
    }
    // No link made by the extraction: the planted ones are links still, or gone.
    for (auto it = fs::recursive_directory_iterator(target, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string p = it->path().string();
        if (fs::is_symlink(it->symlink_status()) && p != target + "/link" &&
            p != target + "/keep") {
            std::abort();
        }
    }
    fs::remove_all(target, ec);
    return 0;
}
