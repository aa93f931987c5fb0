#include "ContentModes.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ContentTestSupport.h"
#include "packages/content/ContentStorageHelper.h"

using Aldrix::content::ContentStorageHelper;

namespace contenttest {

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

// Writes names "<prefix><i>" = i (32-bit) into the class, one store per write, as the
// resolver does.
int writerMode() {
    const std::string cls = env("ZQ_CONTENT_CLASS");
    const std::string prefix = env("ZQ_CONTENT_PREFIX");
    const int count = std::atoi(env("ZQ_CONTENT_COUNT").c_str());
    for (int32_t i = 0; i < count; ++i) {
        ContentStorageHelper store(cls.c_str());
        std::string name = prefix + std::to_string(i);
        if (store.putContent(name.c_str(), Aldrix::VT_INT32, &i, sizeof(i), true) != 0) {
            return 2;
        }
    }
    return 0;
}

// Rewrites one large value in a loop until killed; announces its first write.
int spinnerMode() {
    const std::string cls = env("ZQ_CONTENT_CLASS");
    std::vector<uint8_t> big(1 << 20);
    for (uint32_t round = 0;; ++round) {
        for (size_t i = 0; i < big.size(); ++i) {
            big[i] = static_cast<uint8_t>(i + round);
        }
        ContentStorageHelper store(cls.c_str());
        std::string name = "v" + std::to_string(round % 3);
        if (store.putContent(name.c_str(), Aldrix::VT_STRING, big.data(), big.size(), true) != 0) {
            return 2;
        }
        if (round == 0) {
            zqtest::writeFile(baseDir() + "/spinner.ready", "");
        }
    }
}

}  // namespace

int runChildMode(const std::string& mode) {
    if (mode == "writer") {
        return writerMode();
    }
    if (mode == "spinner") {
        return spinnerMode();
    }
    return 99;
}

}  // namespace contenttest
