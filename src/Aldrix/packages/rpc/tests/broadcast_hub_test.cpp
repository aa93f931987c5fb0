// The broadcast hub against raw peers: exact replies and forwarded bytes, registration
// rules and malformed commands.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "FrameworkUser.h"
#include "RegistrationQuota.h"
#include "RpcTestSupport.h"
#include "packages/rpc/IBroadcast.h"
#include "packages/rpc/RpcPeerPolicy.h"

using namespace rpctest;
using Aldrix::rpc::IBroadcastMessageCenter;

namespace {

std::string nul(const std::string& s) {
    return s + '\0';
}

std::string reg(const std::string& uuid, const std::string& types, const char* cmd = "1") {
    return "{\"uuid\":\"" + uuid + "\",\"cmd\":\"" + cmd + "\",\"broadcastTypes\":\"" + types +
           "\"}";
}

std::string cast(const std::string& uuid, const std::string& type) {
    return "{\"uuid\":\"" + uuid + "\",\"cmd\":\"3\",\"broadcastType\":\"" + type + "\"}";
}

std::string replyOf(const std::string& uuid, const char* code = "0") {
    return nul("{\"uuid\":\"" + uuid + "\",\"code\":\"" + code + "\"}");
}

// A started hub of a fresh name in this process.
struct Hub {
    std::string name = uniqueName("hub");
    IBroadcastMessageCenter* center = nullptr;
    bool start() {
        manager();  // socket directories in the temp dir
        center = zqtest::createThrough<IBroadcastMessageCenter>("rpc.IBroadcastMessageCenter");
        return center != nullptr && center->start(zqtest::frameworkUser(), name.c_str()) == 0;
    }
    int connect() const { return rawConnect(socketDirs().rpcDir() + "BROADCAST_" + name); }
};

// Sends a command and expects exactly `expected` back as a reply frame.
void expectReply(int fd, uint32_t type, const std::string& command, const std::string& expected) {
    ASSERT_TRUE(rawWriteFrame(fd, type, nul(command)));
    uint32_t got = 99;
    std::string payload;
    ASSERT_TRUE(rawReadFrame(fd, &got, &payload));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(payload, expected);
}

}  // namespace

TEST(BroadcastHub, ForwardsTheCommandByteForByteToEveryRegisteredConnection) {
    Hub hub;
    ASSERT_TRUE(hub.start());
    int a = hub.connect();
    int b = hub.connect();
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    expectReply(a, 1, reg("ua", "1,3"), replyOf("ua"));
    expectReply(b, 1, reg("ub", "4"), replyOf("ub"));

    // b broadcasts 3: a gets the very bytes plus one NUL; b only its reply.
    const std::string command = nul(cast("c1", "3"));
    ASSERT_TRUE(rawWriteFrame(b, 3, command));
    uint32_t type = 0;
    std::string payload;
    ASSERT_TRUE(rawReadFrame(b, &type, &payload));
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(payload, replyOf("c1"));
    ASSERT_TRUE(rawReadFrame(a, &type, &payload));
    EXPECT_EQ(type, 3u);
    EXPECT_EQ(payload, command + '\0');

    // A sender registered for its type gets its own broadcast, after its reply.
    const std::string own = nul(cast("c2", "4"));
    ASSERT_TRUE(rawWriteFrame(b, 3, own));
    ASSERT_TRUE(rawReadFrame(b, &type, &payload));
    EXPECT_EQ(payload, replyOf("c2"));
    ASSERT_TRUE(rawReadFrame(b, &type, &payload));
    EXPECT_EQ(type, 3u);
    EXPECT_EQ(payload, own + '\0');

    // After an unregister a receives neither 1 nor 3; a later frame to a is its own reply.
    expectReply(a, 2, "{\"uuid\":\"un\",\"cmd\":\"2\"}", replyOf("un"));
    expectReply(b, 3, cast("c3", "1"), replyOf("c3"));
    expectReply(b, 3, cast("c4", "3"), replyOf("c4"));
    expectReply(a, 3, cast("c5", "0"), replyOf("c5"));
    ::close(a);
    // A closed connection is written to no more: b's broadcasts still work.
    expectReply(b, 1, reg("ub2", "1"), replyOf("ub2"));
    expectReply(b, 3, cast("c6", "5"), replyOf("c6"));
    ::close(b);
}

TEST(BroadcastHub, RegistrationStopsAtTheFirstBadTypeAndBadCommandsGetTheRightAnswer) {
    ASSERT_TRUE(LogCapture::get().bind());
    Hub hub;
    ASSERT_TRUE(hub.start());
    int a = hub.connect();
    int b = hub.connect();
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    expectReply(a, 1, reg("r1", "1,9,3"), replyOf("r1"));
    EXPECT_TRUE(LogCapture::get().waitForLine("注册命令[" + reg("r1", "1,9,3") +
                                              "]，广播消息类型[9]不合法，将直接忽略！"));
    // Registered twice for 1 (again through "1,,"): every broadcast of 1 arrives twice.
    expectReply(a, 1, reg("r2", ",1,,"), replyOf("r2"));
    expectReply(a, 1, reg("r3", "-1"), replyOf("r3"));
    expectReply(a, 1, reg("r4", ""), replyOf("r4"));
    // The wrong "cmd" for the frame type: the error code; nothing registered.
    expectReply(a, 1, reg("r5", "3", "2"), replyOf("r5", "-536805364"));
    // Not JSON, an unknown frame type and a command without uuid: no reply at all, so the
    // next frame is the reply to the next good command.
    ASSERT_TRUE(rawWriteFrame(a, 1, nul("not json")));
    ASSERT_TRUE(rawWriteFrame(a, 7, nul(reg("r6", "2"))));
    ASSERT_TRUE(rawWriteFrame(a, 1, nul("{\"cmd\":\"1\",\"broadcastTypes\":\"2\"}")));
    ASSERT_TRUE(rawWriteFrame(a, 1, nul("{\"uuid\":7,\"cmd\":\"1\",\"broadcastTypes\":\"2\"}")));
    expectReply(a, 1, "{\"uuid\":\"r7\",\"cmd\":\"1\",\"broadcastTypes\":5}",
                replyOf("r7", "-536805364"));
    EXPECT_TRUE(
        LogCapture::get().waitForLine("Unknown InnerCommand[7]，BroadcastMessageCenter无法处理！"));
    EXPECT_TRUE(LogCapture::get().waitForLine("注册命令[not json]格式非法，将直接忽略！"));

    // Broadcasts of 1 reach a twice, of 3 never.
    expectReply(b, 3, cast("b3", "3"), replyOf("b3"));
    const std::string one = nul(cast("b1", "1"));
    expectReply(b, 3, cast("b1", "1"), replyOf("b1"));
    for (int i = 0; i < 2; ++i) {
        uint32_t type = 0;
        std::string payload;
        ASSERT_TRUE(rawReadFrame(a, &type, &payload));
        EXPECT_EQ(type, 3u);
        EXPECT_EQ(payload, one + '\0');
    }
    expectReply(a, 3, cast("last", "2"), replyOf("last"));
    ::close(a);
    ::close(b);
}

// Each registration is an entry the hub keeps until the connection closes: one connection
// holds at most its share, a command over it is refused whole, and an unregister gives the
// share back. Another connection has a share of its own.
TEST(BroadcastHub, AConnectionHoldsAtMostItsShareOfRegistrations) {
    Hub hub;
    ASSERT_TRUE(hub.start());
    int a = hub.connect();
    int b = hub.connect();
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    const size_t share =
        Aldrix::rpc::RegistrationQuota<Aldrix::rpc::ISafeRpcSessionHandler*>::kPerConnection;
    std::string many = "1";
    for (size_t i = 2; i < share; ++i) {
        many += ",1";
    }
    const std::string tooLarge = std::to_string(static_cast<int32_t>(Aldrix::ERR_TOO_LARGE));
    expectReply(a, 1, reg("m1", many), replyOf("m1"));
    expectReply(a, 1, reg("m2", "3,2"), replyOf("m2", tooLarge.c_str()));
    expectReply(a, 1, reg("m3", "2"), replyOf("m3"));
    expectReply(a, 1, reg("m4", "4"), replyOf("m4", tooLarge.c_str()));
    expectReply(b, 1, reg("b1", "4"), replyOf("b1"));

    // Nothing of a refused command was kept: a hears 2 (registered in full) but not 3.
    expectReply(b, 3, cast("c3", "3"), replyOf("c3"));
    expectReply(b, 3, cast("c2", "2"), replyOf("c2"));
    uint32_t type = 0;
    std::string payload;
    ASSERT_TRUE(rawReadFrame(a, &type, &payload));
    EXPECT_EQ(type, 3u);
    EXPECT_EQ(payload, nul(cast("c2", "2")) + '\0');

    expectReply(a, 2, "{\"uuid\":\"un\",\"cmd\":\"2\"}", replyOf("un"));
    expectReply(a, 1, reg("m5", "4"), replyOf("m5"));
    ::close(a);
    ::close(b);
}

TEST(BroadcastHub, StartsOnceAndNeverStops) {
    Hub hub;
    ASSERT_TRUE(hub.start());
    EXPECT_EQ(hub.center->start(zqtest::frameworkUser(), "other"), 0u);
    EXPECT_EQ(hub.center->start(nullptr, "other"), 0xE0010004u);
    EXPECT_EQ(hub.center->stop(zqtest::frameworkUser()), 0xE0010001u);
    // A second hub of the same name in this process: the server name is in use.
    auto* second = zqtest::createThrough<IBroadcastMessageCenter>("rpc.IBroadcastMessageCenter");
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, hub.center);
    EXPECT_EQ(second->start(zqtest::frameworkUser(), hub.name.c_str()), 0xE0011020u);
    second->release();
    int fd = hub.connect();
    ASSERT_GE(fd, 0);
    expectReply(fd, 1, reg("s1", "2"), replyOf("s1"));
    ::close(fd);
}

// Only root may send through the hub: a broadcast stops workers, asks for heartbeats or
// becomes the agent's status at the server. Another admitted user may register and listen;
// its broadcast is answered with a refusal and reaches nobody.
TEST(BroadcastHub, OnlyRootMaySendAndEveryoneAdmittedMayListen) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a peer as nobody";
    }
    ASSERT_TRUE(LogCapture::get().bind());
    Hub hub;
    Aldrix::rpc::RpcPeerPolicy withNobody;
    withNobody.extraUsers = {kNobody};
    Aldrix::rpc::setPeerPolicy("BROADCAST_" + hub.name, withNobody);
    ASSERT_TRUE(hub.start());
    ASSERT_EQ(::chmod(socketDirs().tmp.path().c_str(), 0755), 0);
    const int root = hub.connect();
    ASSERT_GE(root, 0);
    expectReply(root, 1, reg("ra", "3,5"), replyOf("ra"));

    const std::string path = socketDirs().rpcDir() + "BROADCAST_" + hub.name;
    const std::string refused = std::to_string(static_cast<int32_t>(Aldrix::ERR_NOT_PERMITTED));
    const std::string garbage = "garbage of " + hub.name;
    NobodyPeer peer([&](NobodyPeer& me) {
        const int fd = rawConnect(path);
        uint32_t type = 99;
        std::string payload;
        if (fd < 0 || !rawWriteFrame(fd, 1, nul(reg("rn", "3"))) ||
            !rawReadFrame(fd, &type, &payload) || payload != replyOf("rn")) {
            return 3;
        }
        for (const char* t : {"3", "5"}) {
            const std::string uuid = std::string("cn") + t;
            if (!rawWriteFrame(fd, 3, nul(cast(uuid, t))) || !rawReadFrame(fd, &type, &payload) ||
                type != 0 || payload != replyOf(uuid, refused.c_str())) {
                return 4;
            }
        }
        // Malformed commands and frames of no known type, as fast as it likes: no answer, and
        // no line (its refusal used the minute's one). The next good command's answer shows
        // they were all read.
        for (int i = 0; i < 50; ++i) {
            if (!rawWriteFrame(fd, 1, nul(garbage)) || !rawWriteFrame(fd, 9, nul(garbage))) {
                return 7;
            }
        }
        if (!rawWriteFrame(fd, 1, nul(reg("rz", "5"))) || !rawReadFrame(fd, &type, &payload) ||
            payload != replyOf("rz")) {
            return 8;
        }
        if (!me.toParent() || !me.fromParent()) {
            return 5;
        }
        // Root's broadcast reaches it like any listener.
        return rawReadFrame(fd, &type, &payload) && type == 3 &&
                       payload == nul(cast("cr", "3")) + '\0'
                   ? 0
                   : 6;
    });
    ASSERT_TRUE(peer.fromChild()) << peer.wait();
    // Root's malformed command is written about; once its line is there, any line about
    // nobody's would be too.
    const std::string marker = "marker of " + hub.name;
    ASSERT_TRUE(rawWriteFrame(root, 1, nul(marker)));
    EXPECT_TRUE(LogCapture::get().waitForLine("注册命令[" + marker + "]格式非法，将直接忽略！"));
    EXPECT_EQ(LogCapture::get().text().find(garbage), std::string::npos);
    EXPECT_EQ(LogCapture::get().text().find("Unknown InnerCommand[9]"), std::string::npos);
    // Root broadcasts 3: the first frame it gets is its own reply, so nothing of nobody's
    // broadcasts came before; then its own broadcast.
    const std::string command = nul(cast("cr", "3"));
    ASSERT_TRUE(rawWriteFrame(root, 3, command));
    uint32_t type = 99;
    std::string payload;
    ASSERT_TRUE(rawReadFrame(root, &type, &payload));
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(payload, replyOf("cr"));
    ASSERT_TRUE(rawReadFrame(root, &type, &payload));
    EXPECT_EQ(type, 3u);
    EXPECT_EQ(payload, command + '\0');
    ASSERT_TRUE(peer.toChild());
    EXPECT_EQ(peer.wait(), 0);
    EXPECT_TRUE(LogCapture::get().waitForLine("来自非root进程，uid[65534]，不予转发！"));
    ::close(root);
    Aldrix::rpc::clearPeerPolicies();
}
