// The gateway's log statements compute their values only while somebody takes the line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GatewayFixture.h"
#include "GatewayLog.h"

namespace {

const char* counted(int* calls) {
    ++*calls;
    return "";
}

TEST(GatewayLog, StatementsComputeTheirValuesOnlyWhileTheLineIsTaken) {
    int computed = 0;
    // No observer, and no module log that takes diagnose lines.
    GW_LOG_DIAGNOSE << "unseen" << counted(&computed);
    EXPECT_EQ(computed, 0);
    {
        // An observer set at run time takes the next statement.
        gwtest::LogLines logs;
        GW_LOG_DIAGNOSE << "seen " << gateway::GW_LEVEL_ERROR << " ["
                        << static_cast<const char*>(nullptr) << "] " << std::hex << 255
                        << counted(&computed);
        EXPECT_EQ(computed, 1);
        EXPECT_EQ(logs.all(), std::vector<std::string>{"seen 35 [] ff"});
    }
    bool elseTaken = false;
    if (computed == 1)
        GW_LOG_DIAGNOSE << "unseen again" << counted(&computed);
    else
        elseTaken = true;
    EXPECT_EQ(computed, 1);
    EXPECT_FALSE(elseTaken);
}

}  // namespace
