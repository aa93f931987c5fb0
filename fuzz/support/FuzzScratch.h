// The scratch directory of a harness's process: made in $TMPDIR (else /tmp) on first use,
// removed with its contents when the process exits (the replay and libFuzzer both end through
// exit()).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace zqfuzz {

inline const std::string& scratchDir(const char* name) {
    // Never destroyed, so the exit handler can still read it.
    static const std::string* dir = [name] {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") +
                           "/zqfuzz-" + name + "-XXXXXX";
        if (::mkdtemp(tmpl.data()) == nullptr) {
            std::abort();
        }
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratchDir(""), ec);
        });
        return new std::string(tmpl);
    }();
    return *dir;
}

}  // namespace zqfuzz
