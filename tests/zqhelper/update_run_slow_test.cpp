// The update requests' back-off with the product's clock: ten tries against a server that
// answers 500, each try 2 s later than the gap before it.
#include <string>
#include <vector>

#include "UpdateRunTree.h"

namespace {

using namespace updrun;

class UpdateRunSlow : public UpdateRunTree {};

TEST_F(UpdateRunSlow, TenTriesWithRealGapsOfTwoSecondsMoreEachTime) {
    stage();
    Json::Value failing;
    failing["status"] = 500;
    failing["body"] = "{}";
    failing["repeat"] = 10;
    ASSERT_TRUE(server().queueReply("/api/updateCheck", failing));
    Json::Value s = scenario();
    s["realClock"] = true;
    const RunResult r = run({"-update"}, s);
    EXPECT_EQ(r.status, 11) << r.log;
    const std::vector<Json::Value> checks = posts("updateCheck");
    ASSERT_EQ(checks.size(), 10u);
    for (size_t k = 1; k < checks.size(); ++k) {
        const double gap = checks[k]["time"].asDouble() - checks[k - 1]["time"].asDouble();
        const double asked = 2.0 * static_cast<double>(k);
        EXPECT_GE(gap, asked - 0.2) << "before try " << k + 1;
        EXPECT_LT(gap, asked + 3.0) << "before try " << k + 1;
    }
}

}  // namespace
