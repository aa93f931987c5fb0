// The build's main configuration as staged processes read it, with one change for tests: their
// broadcast operations wait kHubPatienceMs for the hub instead of the product's one second. The
// hub answers from a thread of the test process or of the staged daemon, and a loaded
// sanitizer run may keep that thread from a core for longer than a second: a registration
// whose reply came late was logged as failed, though the hub took it.
#pragma once

#include <regex>
#include <stdexcept>
#include <string>

#include "DataFilePack.h"
#include "TestSupport.h"

namespace zqtest {

constexpr int kHubPatienceMs = 30000;

// The packed file, made once per test process from the source tree's configuration.
inline const std::string& patientMainConfig() {
    static TempDir s_dir;
    static const std::string s_path = [] {
        const std::string source = sourceMainConfig();
        const std::string text = std::regex_replace(
            source, std::regex("name=\"broadcastOperationTimeoutMs\" value=\"[^\"]*\""),
            "name=\"broadcastOperationTimeoutMs\" value=\"" + std::to_string(kHubPatienceMs) +
                "\"");
        if (text == source) {
            throw std::runtime_error("config/libAldrix.xml names no broadcastOperationTimeoutMs");
        }
        const std::string out = s_dir.file("libAldrix.xml");
        packDataFile(s_dir.file("libAldrix.plain.xml"), text, out, 1);
        return out;
    }();
    return s_path;
}

}  // namespace zqtest
