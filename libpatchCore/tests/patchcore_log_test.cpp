// The update core's log statements compute their values only while somebody takes the line.
#include <string>
#include <vector>

#include "PatchCoreLog.h"
#include "PatchCoreTest.h"

namespace {

const char* counted(int* calls) {
    ++*calls;
    return "";
}

TEST(PatchCoreLog, StatementsComputeTheirValuesOnlyWhileTheLineIsTaken) {
    int computed = 0;
    // No observer, and a module log (if any) at its default threshold, above debug.
    PC_LOG_DEBUG << "unseen" << counted(&computed);
    EXPECT_EQ(computed, 0);
    {
        // An observer set at run time takes the next statement.
        pctest::Log log;
        PC_LOG_DEBUG << "seen " << update::PC_LEVEL_ERROR << " [" << std::hex << 255 << "]"
                     << counted(&computed);
        EXPECT_EQ(computed, 1);
        EXPECT_EQ(log.all(), std::vector<std::string>{"seen 35 [ff]"});
    }
    PC_LOG_DEBUG << "unseen again" << counted(&computed);
    EXPECT_EQ(computed, 1);
}

}  // namespace
