// The staged daemon with the real gateway, its install talking to the suite's HTTPS stand-in.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "GatewayFixture.h"
#include "StagedDaemon.h"

namespace gwhost {

// Stages the daemon with the staged gateway in `dir` (its program in `exe`), the install
// pointed at the stand-in with the gateway settings `configs`; the stand-in is reset to its
// default answers first. Call it through ASSERT_NO_FATAL_FAILURE.
inline void stageGatewayDaemon(const zqtest::TempDir& dir,
                               const std::vector<std::pair<std::string, std::string>>& configs,
                               std::string* exe) {
    zqtest::HttpsStandin& server = gwtest::standin();
    ASSERT_GT(server.port("https"), 0);
    ASSERT_TRUE(server.reset());
    *exe = stageDaemon(dir, zqtest::testPath("ZQ_STAGED_CLOUDGATE"));
    ASSERT_TRUE(gwtest::stageGatewayInstall(dir.path(), server, configs));
}

}  // namespace gwhost
