// Broadcasts 4 and 5 at the gateway's core: the status queue, its posting thread's looks
// (posts through a recording poster, pauses through a recording sleeper) and the responder's
// and core's object surface.
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "BaseGatewayCore.h"
#include "GatewayEnvironment.h"
#include "GatewayFixture.h"

namespace {

using Aldrix::ErrorCode;
using gateway::BaseGatewayCore;

struct PostLog {
    std::mutex lock;
    std::vector<std::string> posted;
    std::vector<ErrorCode> answers;  // consumed front first; empty = 0
    bool enqueueWhilePosting = false;
};
PostLog& postLog() {
    static PostLog s_log;
    return s_log;
}

ErrorCode recordingPoster(const char* text) {
    PostLog& log = postLog();
    bool enqueue = false;
    ErrorCode answer = 0;
    {
        std::lock_guard<std::mutex> lock(log.lock);
        log.posted.emplace_back(text);
        if (!log.answers.empty()) {
            answer = log.answers.front();
            log.answers.erase(log.answers.begin());
        }
        enqueue = log.enqueueWhilePosting;
    }
    if (enqueue) {
        // A broadcast arriving during a transfer must not wait for it.
        BaseGatewayCore::instance()->_handleBroadCastAgentStatusChange("{\"during\":1}");
    }
    return answer;
}

class AgentStatus : public ::testing::Test {
protected:
    void SetUp() override {
        seams.statusPoster = &recordingPoster;
        resetGateway();
        std::lock_guard<std::mutex> lock(postLog().lock);
        postLog().posted.clear();
        postLog().answers.clear();
        postLog().enqueueWhilePosting = false;
    }
    void TearDown() override { gateway::GatewayEnvironment::process().reset(); }
    // The gateway as a new process finds it, posting through the recorder.
    void resetGateway() { gateway::GatewayEnvironment::process().reset(seams); }
    static std::vector<std::string> posted() {
        std::lock_guard<std::mutex> lock(postLog().lock);
        return postLog().posted;
    }
    static void answers(std::vector<ErrorCode> a) {
        std::lock_guard<std::mutex> lock(postLog().lock);
        postLog().answers = std::move(a);
    }
    static ErrorCode broadcast(int type, const char* text) {
        return BaseGatewayCore::instance()->broadcastReceiver()->onMessage(
            static_cast<Aldrix::rpc::BroadcastType>(type), text);
    }

    gateway::GatewaySeams seams;
};

TEST_F(AgentStatus, TextsArePostedInArrivalOrderThreeSecondsApartThenIdleLooksTwentySeconds) {
    gwtest::LogLines logs;
    BaseGatewayCore* core = BaseGatewayCore::instance();
    EXPECT_EQ(broadcast(5, "{\"s\":\"A\"}"), 0u);
    EXPECT_EQ(broadcast(5, "{\"s\":\"B\"}"), 0u);
    EXPECT_EQ(core->agentStatusQueue().size(), 2u);
    EXPECT_EQ(logs.containing("收到agent状态变更广播[{\"s\":\"A\"}]").size(), 1u);

    EXPECT_EQ(core->_agentStatusPostOnce(), 3000u);
    EXPECT_EQ(core->_agentStatusPostOnce(), 3000u);
    EXPECT_EQ(core->_agentStatusPostOnce(), 20000u);
    EXPECT_EQ(posted(), (std::vector<std::string>{"{\"s\":\"A\"}", "{\"s\":\"B\"}"}));
    EXPECT_TRUE(core->agentStatusQueue().empty());
    EXPECT_EQ(logs.containing("agentStatus上报[{\"s\":\"A\"}]，结果[0x0]").size(), 1u);
}

TEST_F(AgentStatus, FailedHeadStaysFirstAndLaterTextsWaitBehindIt) {
    BaseGatewayCore* core = BaseGatewayCore::instance();
    broadcast(5, "{\"s\":\"A\"}");
    broadcast(5, "{\"s\":\"B\"}");
    answers({0xE0010000, 0xE0010000, 0});
    EXPECT_EQ(core->_agentStatusPostOnce(), 20000u);
    EXPECT_EQ(core->_agentStatusPostOnce(), 20000u);
    EXPECT_EQ(core->agentStatusQueue().front(), "{\"s\":\"A\"}");
    EXPECT_EQ(core->_agentStatusPostOnce(), 3000u);
    EXPECT_EQ(core->_agentStatusPostOnce(), 3000u);
    EXPECT_EQ(posted(), (std::vector<std::string>{"{\"s\":\"A\"}", "{\"s\":\"A\"}", "{\"s\":\"A\"}",
                                                  "{\"s\":\"B\"}"}));
    EXPECT_TRUE(core->agentStatusQueue().empty());
}

TEST_F(AgentStatus, HeadThatCanNeverMakeABodyIsDroppedWithALogLine) {
    gwtest::LogLines logs;
    BaseGatewayCore* core = BaseGatewayCore::instance();
    broadcast(5, "not json");
    broadcast(5, "{\"s\":\"B\"}");
    answers({0xE0010004});
    EXPECT_EQ(core->_agentStatusPostOnce(), 20000u);
    EXPECT_EQ(core->agentStatusQueue(), (std::list<std::string>{"{\"s\":\"B\"}"}));
    EXPECT_EQ(logs.containing("agentStatus[not json]无法生成上报数据，已丢弃").size(), 1u);
    EXPECT_EQ(core->_agentStatusPostOnce(), 3000u);
    EXPECT_EQ(posted().back(), "{\"s\":\"B\"}");
}

TEST_F(AgentStatus, BroadcastDuringAPostIsQueuedBehindTheTextBeingPosted) {
    BaseGatewayCore* core = BaseGatewayCore::instance();
    broadcast(5, "{\"s\":\"A\"}");
    {
        std::lock_guard<std::mutex> lock(postLog().lock);
        postLog().enqueueWhilePosting = true;
    }
    EXPECT_EQ(core->_agentStatusPostOnce(), 3000u);
    EXPECT_EQ(core->agentStatusQueue(), (std::list<std::string>{"{\"during\":1}"}));
}

// While the server is away statuses pile up: past 64 of them, or 4 MiB, the oldest go, each
// with a line that counts them, and a drop during a post never costs another status.
TEST_F(AgentStatus, TheQueueKeepsItsBoundByDroppingTheOldest) {
    gwtest::LogLines logs;
    BaseGatewayCore* core = BaseGatewayCore::instance();
    auto text = [](int n) { return "{\"n\":" + std::to_string(n) + "}"; };
    for (int n = 0; n < 100; ++n) {
        broadcast(5, text(n).c_str());
    }
    std::list<std::string> queue = core->agentStatusQueue();
    ASSERT_EQ(queue.size(), 64u);
    EXPECT_EQ(queue.front(), text(36));
    EXPECT_EQ(queue.back(), text(99));
    EXPECT_EQ(logs.containing("agentStatus队列已满，丢弃最早的一条状态，累计已丢弃[36]条").size(),
              1u);

    // The head being posted is the one a broadcast during the post pushes out.
    {
        std::lock_guard<std::mutex> lock(postLog().lock);
        postLog().enqueueWhilePosting = true;
    }
    EXPECT_EQ(core->_agentStatusPostOnce(), 3000u);
    queue = core->agentStatusQueue();
    ASSERT_EQ(queue.size(), 64u);
    EXPECT_EQ(queue.front(), text(37));
    EXPECT_EQ(queue.back(), "{\"during\":1}");

    // Large statuses: the bytes bound the queue too.
    resetGateway();
    const std::string big(3 << 19, 'x');  // 1.5 MiB
    for (char tag : {'a', 'b', 'c'}) {
        broadcast(5, (std::string(1, tag) + big).c_str());
    }
    queue = core->agentStatusQueue();
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue.front()[0], 'b');
}

TEST_F(AgentStatus, BroadcastFourAsksForAHeartbeatAndOtherTypesChangeNothing) {
    gwtest::LogLines logs;
    BaseGatewayCore* core = BaseGatewayCore::instance();
    for (int type : {0, 1, 2, 3, 6, -1}) {
        EXPECT_EQ(broadcast(type, "{\"x\":1}"), 0u) << type;
    }
    EXPECT_FALSE(core->heartbeatNowFlag());
    EXPECT_TRUE(core->agentStatusQueue().empty());
    EXPECT_EQ(broadcast(4, ""), 0u);
    EXPECT_TRUE(core->heartbeatNowFlag());
    EXPECT_TRUE(core->agentStatusQueue().empty());
    EXPECT_EQ(logs.containing("收到心跳请求广播，即将进行一次心跳！").size(), 1u);
    // An empty status text is queued as it is.
    EXPECT_EQ(broadcast(5, ""), 0u);
    EXPECT_EQ(core->agentStatusQueue(), (std::list<std::string>{""}));
}

TEST_F(AgentStatus, ResponderCountsAndCoreIsASingleton) {
    BaseGatewayCore* core = BaseGatewayCore::instance();
    Aldrix::rpc::IBroadcastReceiver* r = core->broadcastReceiver();
    const uint32_t base = r->addRef();
    void* p = nullptr;
    for (const char* id : {"IBroadcastReceiver", "rpc.IBroadcastReceiver", "IAldrixUnknown",
                           "aldrix.IAldrixUnknown"}) {
        p = nullptr;
        EXPECT_EQ(r->queryInterface(id, &p), 0u) << id;
        EXPECT_EQ(p, static_cast<void*>(r));
    }
    EXPECT_EQ(r->addRef(), base + 5);
    EXPECT_EQ(r->queryInterface("IAccess", &p), 0xE0010002u);
    for (int i = 0; i < 6; ++i) {
        r->release();
    }

    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(core->addRef(), 20000u);
        EXPECT_EQ(core->release(), 20000u);
    }
    for (const char* id :
         {"IAccess", "\"gateway\".IAccess", "IAldrixUnknown", "aldrix.IAldrixUnknown"}) {
        p = nullptr;
        EXPECT_EQ(core->queryInterface(id, &p), 0u) << id;
        EXPECT_EQ(p, static_cast<void*>(core));
    }
    EXPECT_EQ(core->queryInterface("IBroadcastReceiver", &p), 0xE0010002u);
    EXPECT_EQ(core->queryInterface("gateway.IAccess", &p), 0xE0010002u);
}

}  // namespace

namespace {

// The status thread's pauses, until the fourth one, which never ends.
struct Pauses {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<unsigned long> seen;
};
Pauses& pauses() {
    static Pauses* s_pauses = new Pauses();
    return *s_pauses;
}
void recordingSleeper(unsigned long milliseconds) {
    Pauses& p = pauses();
    std::unique_lock<std::mutex> lock(p.lock);
    p.seen.push_back(milliseconds);
    p.changed.notify_all();
    if (p.seen.size() >= 4) {
        // The thread is detached and ends with the process.
        p.changed.wait(lock, [] { return false; });
    }
}

TEST_F(AgentStatus, ThreadWaitsThreeSecondsFirstThenPacesByTheResult) {
    BaseGatewayCore* core = BaseGatewayCore::instance();
    broadcast(5, "{\"s\":\"A\"}");
    broadcast(5, "{\"s\":\"B\"}");
    seams.statusSleeper = &recordingSleeper;
    gateway::GatewayEnvironment::process().use(seams);
    std::thread(&BaseGatewayCore::agentStatusPostThread, core).detach();
    Pauses& p = pauses();
    std::unique_lock<std::mutex> lock(p.lock);
    ASSERT_TRUE(
        p.changed.wait_for(lock, std::chrono::seconds(30), [&] { return p.seen.size() >= 4; }));
    EXPECT_EQ(p.seen, (std::vector<unsigned long>{3000, 3000, 3000, 20000}));
    EXPECT_EQ(posted(), (std::vector<std::string>{"{\"s\":\"A\"}", "{\"s\":\"B\"}"}));
}

}  // namespace
