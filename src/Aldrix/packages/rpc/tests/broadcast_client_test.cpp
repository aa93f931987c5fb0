// Broadcast clients against the real hub (in this process and in a child process that is
// killed and started again) and against a scripted stand-in hub that records every command.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>

#include "FrameworkUser.h"
#include "RpcTestSupport.h"
#include "packages/aldrix/CAldrix.h"
#include "packages/rpc/BroadcastManagerImpl.h"
#include "packages/rpc/BroadcastProtocol.h"
#include "packages/rpc/IBroadcast.h"

using namespace rpctest;
using Aldrix::rpc::BroadcastType;
using Aldrix::rpc::IBroadcastManager;
using Aldrix::rpc::IBroadcastMessageCenter;
using Aldrix::rpc::IBroadcastReceiver;

namespace {

Aldrix::IAldrixUser* user() {
    return zqtest::frameworkUser();
}

// How long a client made from here on waits for each of the hub's answers. A command that
// must be answered waits as long as a starved machine needs (two busy cores, the sanitizers):
// half a second was once too short for a registration with the hub in this very process.
constexpr std::chrono::milliseconds kAnswerWait{30000};
// For clients some of whose commands go unanswered, each of which sits the wait out: still
// four times the half second that once fell short, before the sanitizers' stretch.
constexpr std::chrono::milliseconds kShortAnswerWait{2000};

// Short reconnect and connect times for every client made from here on; `answerWait` (scaled
// for slow builds) bounds the wait for each answer of the hub, and with it every command whose
// answer never comes.
void shortTimings(std::chrono::milliseconds answerWait = kAnswerWait) {
    user();
    Aldrix::CAldrix* root = Aldrix::CAldrix::instance();
    root->m_broadcastOperationTimeoutMs =
        static_cast<int32_t>(zqtest::patience(answerWait).count());
    root->m_broadcastReconnectIntervalMs = 300;
    root->m_rpcConnectTimeoutTimeMS = 1000;
    manager();
}

IBroadcastManager* newClient(std::chrono::milliseconds answerWait = kAnswerWait) {
    shortTimings(answerWait);
    return zqtest::createThrough<IBroadcastManager>("rpc.IBroadcastManager");
}

// Records what it receives. Counted: a client keeps its receivers after the test's last look.
class ReceiverImpl final : public IBroadcastReceiver {
public:
    uint32_t addRef() override { return ++m_refs; }
    uint32_t release() override {
        uint32_t now = --m_refs;
        if (now == 0) {
            delete this;
        }
        return now;
    }
    Aldrix::ErrorCode queryInterface(const char*, void**) override { return 0xE0010002; }
    Aldrix::ErrorCode onMessage(BroadcastType type, const char* text) override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_got.push_back(std::to_string(type) + ":" + text);
        return 0;
    }
    std::vector<std::string> got() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_got;
    }
    size_t count() { return got().size(); }

private:
    ~ReceiverImpl() = default;
    std::atomic<uint32_t> m_refs{1};
    std::mutex m_lock;
    std::vector<std::string> m_got;
};

// The test's own reference to a new receiver.
class Receiver {
public:
    Receiver() : m_p(new ReceiverImpl()) {}
    ~Receiver() { m_p->release(); }
    ReceiverImpl* operator&() { return m_p; }
    ReceiverImpl* operator->() { return m_p; }

private:
    ReceiverImpl* m_p;
};

std::string uuidOf(const std::string& text) {
    std::smatch m;
    static const std::regex re("\"uuid\"\\s*:\\s*\"([^\"]*)\"");
    return std::regex_search(text, m, re) ? m[1].str() : std::string();
}

// A stand-in hub "BROADCAST_" + name in this process: records every frame and replies to
// commands unless told to keep quiet.
struct StandInHub {
    std::string name = uniqueName("stand");
    ServerRecorder* rec = new ServerRecorder();
    std::atomic<bool> reply{true};
    bool start() {
        rec->onReceive = [this](ISafeRpcSessionHandler* s, unsigned type, const std::string& d) {
            if (type != 0 && reply) {
                std::string r =
                    Aldrix::rpc::broadcast::withNul(Aldrix::rpc::broadcast::reply(uuidOf(d), 0));
                s->AsyncWrite(0, r.data(), r.size());
            }
        };
        return manager()->CreateRpcServer(("BROADCAST_" + name).c_str(), rec) == 0;
    }
};

}  // namespace

TEST(BroadcastClient, CompactCommandsAreExactAndBadTypesWriteNothing) {
    StandInHub hub;
    ASSERT_TRUE(hub.start());
    IBroadcastManager* client = newClient();
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(client->init(user(), false, hub.name.c_str()), 0u);
    Receiver r;
    BroadcastType types[] = {BroadcastType(1), BroadcastType(3)};
    ASSERT_EQ(client->registerReceiver(user(), types, 2, &r), 0u);
    ASSERT_EQ(client->sendBroadcast(user(), BroadcastType(4), nullptr), 0u);
    ASSERT_EQ(client->sendBroadcast(user(), BroadcastType(4), ""), 0u);
    EXPECT_EQ(client->sendBroadcast(user(), BroadcastType(6), "x"), 0xE0010004u);
    EXPECT_EQ(client->sendBroadcast(user(), BroadcastType(-1), "x"), 0xE0010004u);
    ASSERT_EQ(client->unregisterReceiver(user(), &r), 0u);

    std::vector<Received> got = hub.rec->received();
    ASSERT_EQ(got.size(), 4u);
    const std::string u0 = uuidOf(got[0].data);
    EXPECT_EQ(u0.size(), 36u);
    EXPECT_EQ(got[0].type, 1u);
    EXPECT_EQ(got[0].data,
              "{\"uuid\":\"" + u0 + "\",\"cmd\":\"1\",\"broadcastTypes\":\"1,3\"}" + '\0');
    EXPECT_EQ(got[1].type, 3u);
    EXPECT_EQ(got[1].data, "{\"uuid\":\"" + uuidOf(got[1].data) +
                               "\",\"cmd\":\"3\",\"broadcastType\":\"4\"}" + '\0');
    EXPECT_NE(uuidOf(got[1].data), uuidOf(got[2].data));
    EXPECT_EQ(got[3].type, 2u);
    EXPECT_EQ(got[3].data, "{\"uuid\":\"" + uuidOf(got[3].data) + "\",\"cmd\":\"2\"}" + '\0');
    client->uninit(user());
    client->release();
}

TEST(BroadcastClient, MissingRepliesTimeOutAndForeignBroadcastsAreCheckedBeforeTheAck) {
    StandInHub hub;
    ASSERT_TRUE(hub.start());
    IBroadcastManager* client = newClient(kShortAnswerWait);
    ASSERT_EQ(client->init(user(), false, hub.name.c_str()), 0u);
    Receiver r;
    BroadcastType two = BroadcastType(2);
    ASSERT_EQ(client->registerReceiver(user(), &two, 1, &r), 0u);

    hub.reply = false;
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(client->sendBroadcast(user(), BroadcastType(1), "late"), 0xE0010016u);
    EXPECT_GE(std::chrono::steady_clock::now() - begin,
              zqtest::patience(kShortAnswerWait) * 9 / 10);
    // The late reply comes now and is ignored; the next command works.
    ISafeRpcSessionHandler* s = hub.rec->accepted().at(0);
    std::string late = Aldrix::rpc::broadcast::withNul(
        Aldrix::rpc::broadcast::reply(uuidOf(hub.rec->received().back().data), 0));
    s->AsyncWrite(0, late.data(), late.size());
    hub.reply = true;
    EXPECT_EQ(client->sendBroadcast(user(), BroadcastType(1), "ok"), 0u);
    // A command over the frame limit never leaves and ends as a time-out.
    std::string huge(2100000, 'h');
    EXPECT_EQ(client->sendBroadcast(user(), BroadcastType(1), huge.c_str()), 0xE0010016u);

    // Forwarded broadcasts: type 7 and a broken one are dropped without an ack; "cmd" 9 is
    // delivered (and acknowledged).
    size_t before = hub.rec->received().size();
    auto send = [&](const std::string& json) {
        std::string p = json + '\0' + '\0';
        s->AsyncWrite(3, p.data(), p.size());
    };
    send("{\"uuid\":\"f7\",\"cmd\":\"3\",\"broadcastType\":\"7\"}");
    send("{\"uuid\":\"fx\",\"cmd\":3,\"broadcastType\":\"2\"}");
    send("{\"uuid\":\"fd\",\"cmd\":\"3\",\"broadcastType\":\"2\",\"detail\":\"@@@\"}");
    send("{\"uuid\":\"f9\",\"cmd\":\"9\",\"broadcastType\":\"2\",\"detail\":\"aGk=\"}");
    ASSERT_TRUE(hub.rec->waitUntil([&] { return hub.rec->received().size() >= before + 2; }));
    std::vector<Received> got = hub.rec->received();
    ASSERT_EQ(got.size(), before + 2);
    EXPECT_EQ(got[before].type, 0u);
    EXPECT_EQ(got[before].data, "{\"uuid\":\"fd\",\"code\":\"0\"}" + std::string(1, '\0'));
    EXPECT_EQ(got[before + 1].data, "{\"uuid\":\"f9\",\"code\":\"0\"}" + std::string(1, '\0'));
    ASSERT_TRUE(zqtest::waitFor([&] { return r->count() == 2; }));
    EXPECT_EQ(r->got(), (std::vector<std::string>{"2:", "2:hi"}));
    client->uninit(user());
    client->release();
}

TEST(BroadcastClient, TextsRoundTripThroughTheHubAroundTheLineRule) {
    shortTimings();
    IBroadcastMessageCenter* center =
        zqtest::createThrough<IBroadcastMessageCenter>("rpc.IBroadcastMessageCenter");
    const std::string name = uniqueName("texts");
    ASSERT_EQ(center->start(user(), name.c_str()), 0u);
    IBroadcastManager* a = zqtest::createThrough<IBroadcastManager>("rpc.IBroadcastManager");
    IBroadcastManager* b = zqtest::createThrough<IBroadcastManager>("rpc.IBroadcastManager");
    ASSERT_EQ(a->init(user(), true, name.c_str()), 0u);
    ASSERT_EQ(b->init(user(), false, name.c_str()), 0u);
    Receiver r;
    BroadcastType five = BroadcastType(5);
    ASSERT_EQ(a->registerReceiver(user(), &five, 1, &r), 0u);
    std::vector<std::string> texts = {
        "x", std::string(56, 'a'), std::string(57, 'b'), std::string(58, 'c'), "状态 \"quoted\"\n",
        ""};
    for (const std::string& t : texts) {
        ASSERT_EQ(b->sendBroadcast(user(), five, t.c_str()), 0u);
    }
    ASSERT_TRUE(zqtest::waitFor([&] { return r->count() == texts.size(); }));
    std::vector<std::string> got = r->got();
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(got[i], "5:" + texts[i]);
    }
    // The detail is Base64 of the text and its NUL, 76 columns a line.
    std::string styled = Aldrix::rpc::broadcast::broadcastCommandWithDetail("u", 5, texts[3]);
    Aldrix::rpc::broadcast::Command c = Aldrix::rpc::broadcast::parse(styled.data(), styled.size());
    ASSERT_TRUE(c.hasDetail);
    EXPECT_EQ(c.detail.find("\r\n"), 76u);
    EXPECT_EQ(Aldrix::rpc::broadcast::decodeDetail(c.detail), texts[3]);
    a->uninit(user());
    b->uninit(user());
    a->release();
    b->release();
}

TEST(BroadcastClient, ReceiversRunAsOftenAsRegisteredAndComeBackAfterAHubRestart) {
    // A command sent before a client sees that the hub died goes unanswered.
    shortTimings(kShortAnswerWait);
    const std::string name = uniqueName("restart");
    ChildServer hub(name, true);
    ASSERT_TRUE(hub.start());
    IBroadcastManager* a = newClient(kShortAnswerWait);
    IBroadcastManager* sender = newClient(kShortAnswerWait);
    IBroadcastManager* plain = newClient(kShortAnswerWait);
    ASSERT_EQ(a->init(user(), true, name.c_str()), 0u);
    ASSERT_EQ(sender->init(user(), true, name.c_str()), 0u);
    ASSERT_EQ(plain->init(user(), false, name.c_str()), 0u);
    Receiver one;
    Receiver twice;
    BroadcastType t3 = BroadcastType(3);
    BroadcastType t1 = BroadcastType(1);
    ASSERT_EQ(a->registerReceiver(user(), &t3, 1, &one), 0u);
    ASSERT_EQ(a->registerReceiver(user(), &t3, 1, &twice), 0u);
    ASSERT_EQ(a->registerReceiver(user(), &t3, 1, &twice), 0u);
    ASSERT_EQ(a->registerReceiver(user(), &t1, 1, &one), 0u);
    // Hears only what tells the test that `a` is back with the restarted hub.
    Receiver probe;
    BroadcastType t5 = BroadcastType(5);
    ASSERT_EQ(a->registerReceiver(user(), &t5, 1, &probe), 0u);

    ASSERT_EQ(sender->sendBroadcast(user(), t3, "w"), 0u);
    ASSERT_TRUE(zqtest::waitFor([&] { return twice->count() == 2 && one->count() == 1; }));

    hub.stop();
    for (IBroadcastManager* c : {plain, a}) {
        ASSERT_TRUE(
            zqtest::waitFor([&] { return c->sendBroadcast(user(), t1, "") == 0xE0011021u; }));
    }
    // Without a connection: an auto-reconnecting client records and answers 0, the other
    // refuses and records nothing.
    Receiver later;
    BroadcastType t4 = BroadcastType(4);
    EXPECT_EQ(a->registerReceiver(user(), &t4, 1, &later), 0u);
    EXPECT_EQ(plain->registerReceiver(user(), &t4, 1, &later), 0xE0011021u);

    ChildServer again(name, true);
    ASSERT_TRUE(again.start());
    // Within about one interval both come back and announce every type once. `a` announces
    // all of its types in one command, so once its probe hears, the new hub knows its other
    // receivers too: the sender may have come back first and would have broadcast to nobody.
    ASSERT_TRUE(zqtest::waitFor(
        [&] { return sender->sendBroadcast(user(), t5, "p") == 0 && probe->count() > 0; }));
    ASSERT_EQ(sender->sendBroadcast(user(), t3, "v"), 0u);
    ASSERT_TRUE(zqtest::waitFor([&] { return twice->count() >= 4; }));
    ASSERT_EQ(sender->sendBroadcast(user(), t4, "now"), 0u);
    ASSERT_TRUE(zqtest::waitFor([&] { return later->count() == 1; }));
    ASSERT_EQ(sender->sendBroadcast(user(), t1, "end"), 0u);
    ASSERT_TRUE(zqtest::waitFor([&] { return one->count() == 3; }));
    EXPECT_EQ(twice->got(), (std::vector<std::string>{"3:w", "3:w", "3:v", "3:v"}));
    EXPECT_EQ(one->got(), (std::vector<std::string>{"3:w", "3:v", "1:end"}));
    EXPECT_EQ(plain->sendBroadcast(user(), t1, ""), 0xE0011021u);
    for (IBroadcastManager* c : {a, sender, plain}) {
        c->uninit(user());
        c->release();
    }
}

TEST(BroadcastClient, StateChecksAndTheConnectTimeOutRule) {
    IBroadcastManager* client = newClient();
    Receiver r;
    BroadcastType t = BroadcastType(1);
    EXPECT_EQ(client->sendBroadcast(user(), t, "x"), 0xE0010017u);
    EXPECT_EQ(client->registerReceiver(user(), &t, 1, &r), 0xE0010017u);
    EXPECT_EQ(client->registerReceiver(user(), &t, 0, &r), 0xE0010004u);
    EXPECT_EQ(client->init(nullptr, false, "x"), 0xE0010004u);
    // Nobody serves the name: the 1-second connect time-out of the configuration.
    EXPECT_EQ(client->init(user(), false, uniqueName("nobody").c_str()), 0xE0010016u);
    EXPECT_EQ(client->sendBroadcast(user(), t, "x"), 0xE0010017u);
    size_t n = 0;
    EXPECT_EQ(client->getBundleValueCount(n), 0xE0010000u);
    EXPECT_EQ(Aldrix::rpc::BroadcastManagerImpl::connectTimeoutSeconds(500), 3u);
    EXPECT_EQ(Aldrix::rpc::BroadcastManagerImpl::connectTimeoutSeconds(2500), 2u);
    EXPECT_EQ(Aldrix::rpc::BroadcastManagerImpl::connectTimeoutSeconds(3000), 3u);
    client->release();
}

TEST(RpcPackage, BroadcastObjectsAreNewPerCreation) {
    auto* a = zqtest::createThrough<IBroadcastManager>("rpc.IBroadcastManager");
    auto* b = zqtest::createThrough<IBroadcastManager>("rpc.IBroadcastManager");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(zqtest::createThrough<IBroadcastManager>("rpc.INoSuchThing"), nullptr);
    void* p = nullptr;
    EXPECT_EQ(a->queryInterface("rpc.IBroadcastManager", &p), 0u);
    static_cast<IBroadcastManager*>(p)->release();
    EXPECT_EQ(a->queryInterface("IBroadcastMessageCenter", &p), 0xE0010002u);
    a->release();
    b->release();
}
