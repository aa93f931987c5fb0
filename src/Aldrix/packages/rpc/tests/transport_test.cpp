// Socket paths, listening sockets, connects and exact-length transfers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "RpcTestSupport.h"
#include "system/blockedipc.h"

using namespace rpctest;
using std::chrono::milliseconds;
using std::chrono::steady_clock;
using sys::systemobj::BlockedIPC;

namespace {

// A name of `total` path bytes under "data/rpc/" (or `dir` when given).
std::string nameOfPathLength(size_t total, const std::string& dir) {
    return std::string(total - dir.size(), 'n');
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

bool isSocket(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

TEST(SocketTransport, PathRuleUsesDataRpcThenTheFallbackThenFails) {
    const SocketDirs& dirs = socketDirs();
    ASSERT_TRUE(LogCapture::get().bind());

    // 103 bytes fit under data/rpc/.
    std::string fits = nameOfPathLength(103, dirs.rpcDir());
    ASSERT_EQ(BlockedIPC::ServerInit(fits.c_str()), 0u);
    EXPECT_TRUE(isSocket(dirs.rpcDir() + fits));
    EXPECT_EQ(modeOf(dirs.rpcDir()), 0755u);
    EXPECT_EQ(modeOf(dirs.rpcDir() + fits), 0600u);

    // 104 bytes go to the fallback directory, made private.
    std::string over = nameOfPathLength(104, dirs.rpcDir());
    ASSERT_EQ(BlockedIPC::ServerInit(over.c_str()), 0u);
    EXPECT_FALSE(std::filesystem::exists(dirs.rpcDir() + over));
    EXPECT_TRUE(isSocket(dirs.fallbackDir + over));
    EXPECT_EQ(modeOf(dirs.fallbackDir), 0755u);
    EXPECT_TRUE(LogCapture::get().waitForLine("Socket路径[" + dirs.rpcDir() + over +
                                              "]超出限制，将尝试在tmp目录创建！"));

    // 104 bytes in the fallback too: nothing is opened.
    std::string tooLong = nameOfPathLength(104, dirs.fallbackDir);
    Aldrix::FileHandle fd;
    sockaddr_un address{};
    EXPECT_EQ(sys::systemobj::_initBlockedIPC(tooLong.c_str(), fd, address), 0xE001002Du);
    EXPECT_FALSE(fd.valid());
    EXPECT_EQ(BlockedIPC::ServerInit(tooLong.c_str()), 0xE001002Du);
    EXPECT_TRUE(LogCapture::get().waitForLine("Socket路径[" + dirs.rpcDir() + tooLong));
    EXPECT_TRUE(LogCapture::get().waitForLine("Socket路径仍然超出限制，创建Socket失败！"));
    // The longest name that fits the fallback still works.
    std::string lastFit = nameOfPathLength(103, dirs.fallbackDir);
    EXPECT_EQ(BlockedIPC::ServerInit(lastFit.c_str()), 0u);
}

TEST(SocketTransport, AnUnsafeFallbackDirectoryIsRefused) {
    zqtest::TempDir tmp;
    std::string exeDir = tmp.file("e/");
    std::filesystem::create_directories(exeDir);
    struct Restore {
        ~Restore() {
            sys::systemobj::setSocketDirectories(socketDirs().exeDir, socketDirs().fallbackDir);
        }
    } restore;
    std::string realDir = tmp.file("shared");
    ASSERT_EQ(::mkdir(realDir.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(realDir.c_str(), 0777), 0);
    ASSERT_EQ(::symlink(realDir.c_str(), tmp.file("link").c_str()), 0);
    for (const std::string& fallback : {realDir + "/", tmp.file("link/")}) {
        sys::systemobj::setSocketDirectories(exeDir, fallback);
        std::string name = nameOfPathLength(104, exeDir + "data/rpc/");
        EXPECT_EQ(BlockedIPC::ServerInit(name.c_str()), 0xE0010013u) << fallback;
        EXPECT_FALSE(std::filesystem::exists(realDir + "/" + name));
    }
}

TEST(SocketTransport, OnlyAStaleSocketIsReplacedAndServerInitBindsOnce) {
    const SocketDirs& dirs = socketDirs();
    // A socket file left by an ended process.
    std::string stale = uniqueName("stale");
    {
        Aldrix::FileHandle fd;
        sockaddr_un address{};
        ASSERT_EQ(sys::systemobj::_initBlockedIPC(stale.c_str(), fd, address), 0u);
        ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    }
    ASSERT_TRUE(isSocket(dirs.rpcDir() + stale));
    ASSERT_EQ(BlockedIPC::ServerInit(stale.c_str()), 0u);
    struct stat first {};
    ASSERT_EQ(::lstat((dirs.rpcDir() + stale).c_str(), &first), 0);
    int fd = rawConnect(dirs.rpcDir() + stale);
    EXPECT_GE(fd, 0);
    ::close(fd);
    // A second set-up in this process binds nothing new.
    ASSERT_EQ(BlockedIPC::ServerInit(stale.c_str()), 0u);
    struct stat second {};
    ASSERT_EQ(::lstat((dirs.rpcDir() + stale).c_str(), &second), 0);
    EXPECT_EQ(first.st_ino, second.st_ino);

    // A directory tree or a link at the socket path stays as it is; the entry can be set
    // up again once the path is free.
    std::string tree = uniqueName("tree");
    std::filesystem::create_directories(dirs.rpcDir() + tree + "/inner");
    EXPECT_EQ(BlockedIPC::ServerInit(tree.c_str()), static_cast<ErrorCode>(EEXIST));
    EXPECT_TRUE(std::filesystem::exists(dirs.rpcDir() + tree + "/inner"));
    std::string target = socketDirs().tmp.file("target-" + tree);
    zqtest::writeFile(target, "keep");
    std::string link = uniqueName("link");
    ASSERT_EQ(::symlink(target.c_str(), (dirs.rpcDir() + link).c_str()), 0);
    EXPECT_EQ(BlockedIPC::ServerInit(link.c_str()), static_cast<ErrorCode>(EEXIST));
    EXPECT_EQ(zqtest::readFile(target), "keep");
    std::filesystem::remove_all(dirs.rpcDir() + tree);
    EXPECT_EQ(BlockedIPC::ServerInit(tree.c_str()), 0u);
    EXPECT_TRUE(isSocket(dirs.rpcDir() + tree));
}

TEST(SocketTransport, AcceptWithoutListeningSocketFailsAtOnce) {
    socketDirs();
    BlockedIPC ipc;
    EXPECT_EQ(ipc.serverCreate(uniqueName("never").c_str()), 0xE0010017u);
}

TEST(SocketTransport, ConnectTimeOutsAndLateServers) {
    socketDirs();
    std::string name = uniqueName("late");
    {
        BlockedIPC ipc;
        EXPECT_EQ(ipc.clientConnect(name.c_str(), 0), static_cast<ErrorCode>(ENOENT));
    }
    {
        BlockedIPC ipc;
        auto begin = steady_clock::now();
        EXPECT_EQ(ipc.clientConnect(name.c_str(), 2), 0xE0010016u);
        auto took = steady_clock::now() - begin;
        EXPECT_GE(took, milliseconds(1900));
        EXPECT_LT(took, milliseconds(4000));
    }
    // A client that starts before its server connects soon after the server listens.
    ErrorCode rc = 1;
    steady_clock::time_point connected;
    std::thread client([&] {
        BlockedIPC ipc;
        rc = ipc.clientConnect(name.c_str(), 5);
        connected = steady_clock::now();
        if (rc == 0) {
            EXPECT_EQ(ipc.getPid(), ::getpid());
        }
    });
    std::this_thread::sleep_for(milliseconds(300));
    ASSERT_EQ(BlockedIPC::ServerInit(name.c_str()), 0u);
    auto listening = steady_clock::now();
    client.join();
    EXPECT_EQ(rc, 0u);
    EXPECT_LT(connected - listening, milliseconds(1000));
}

TEST(SocketTransport, ExactReadsAndWritesSeeThePeerGo) {
    socketDirs();
    std::string name = uniqueName("rw");
    ASSERT_EQ(BlockedIPC::ServerInit(name.c_str()), 0u);
    BlockedIPC client;
    ASSERT_EQ(client.clientConnect(name.c_str(), 0), 0u);
    BlockedIPC server;
    ASSERT_EQ(server.serverCreate(name.c_str()), 0u);
    EXPECT_EQ(server.getPid(), ::getpid());
    EXPECT_EQ(server.peer().uid, static_cast<int64_t>(::geteuid()));

    char data[56] = {};
    std::memset(data, 7, sizeof(data));
    ASSERT_EQ(client.write(data, 20), 20);
    char buffer[56];
    ASSERT_EQ(server.read(buffer, 20), 20);
    EXPECT_EQ(server.read(buffer, 0), 0);
    // A peer that goes after 20 of 56 bytes: read answers 0.
    ASSERT_EQ(client.write(data, 20), 20);
    client.close();
    EXPECT_EQ(server.read(buffer, 56), 0);
    // Writing to a peer that has gone fails with EPIPE and raises no signal.
    ErrorCode err = 0;
    int64_t r = 0;
    for (int i = 0; i < 3 && r >= 0; ++i) {
        r = server.write(data, sizeof(data), &err);
    }
    EXPECT_LT(r, 0);
    EXPECT_EQ(err, static_cast<ErrorCode>(EPIPE));
}
