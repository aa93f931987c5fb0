// Shared pieces of the RPC tests: socket directories in a temp dir, recording callbacks,
// the framework log capture and an echo server in a child process.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "packages/rpc/ISafeRpc.h"

namespace rpctest {

using Aldrix::ErrorCode;
using Aldrix::rpc::ISafeRpcClientCallback;
using Aldrix::rpc::ISafeRpcServerCallback;
using Aldrix::rpc::ISafeRpcSessionHandler;

// The process's socket directories: "<tmp>/exe/" stands for the executable's directory,
// "<tmp>/fb/" for the fallback. Made once per process, removed at its end.
struct SocketDirs {
    zqtest::TempDir tmp;
    std::string exeDir;
    std::string fallbackDir;
    std::string rpcDir() const { return exeDir + "data/rpc/"; }
};
const SocketDirs& socketDirs();

// A server name used by no other test of this process.
std::string uniqueName(const std::string& stem);

struct Received {
    ISafeRpcSessionHandler* session;
    unsigned type;
    std::string data;
};

// Records what a server reports. Never freed: a server's callback lives as long as the
// process.
class ServerRecorder : public ISafeRpcServerCallback {
public:
    void OnAccept(ISafeRpcSessionHandler* session) override;
    void OnReceiveData(ISafeRpcSessionHandler* session, unsigned type, const void* data,
                       unsigned long length) override;
    void OnCloseSession(ISafeRpcSessionHandler* session, ErrorCode error) override;

    bool waitUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::vector<std::string> events();  // "accept", "recv:<type>:<length>", "close:<code>"
    std::vector<Received> received();
    std::vector<ISafeRpcSessionHandler*> accepted();
    size_t closes();

    std::function<void(ISafeRpcSessionHandler*)> onAccept;
    std::function<void(ISafeRpcSessionHandler*, unsigned, const std::string&)> onReceive;

private:
    // Under the lock: a waiter that returns may destroy the recorder at once.
    void notifyChanged() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_changed.notify_all();
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
    std::vector<Received> m_received;
    std::vector<ISafeRpcSessionHandler*> m_accepted;
    size_t m_closes = 0;
};

// Records what a client connection reports; keeps a reference on its session until closed.
class ClientRecorder final : public ISafeRpcClientCallback {
public:
    ~ClientRecorder();
    void OnConnect(ISafeRpcSessionHandler* session) override;
    void OnReceiveData(unsigned type, const void* data, unsigned long length) override;
    void OnClose(ErrorCode error) override;

    bool waitUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::vector<std::string> events();
    std::vector<Received> received();
    size_t closes();
    ISafeRpcSessionHandler* session();

    std::function<void(ISafeRpcSessionHandler*)> onConnect;
    std::function<void(unsigned, const std::string&)> onReceive;

private:
    // Under the lock: a waiter that returns may destroy the recorder at once.
    void notifyChanged() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_changed.notify_all();
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
    std::vector<Received> m_received;
    ISafeRpcSessionHandler* m_session = nullptr;
    size_t m_closes = 0;
};

// The manager of this process.
Aldrix::rpc::ISafeRpcManager* manager();

// The framework logger bound to a temp dir: what it has written so far.
class LogCapture {
public:
    static LogCapture& get();
    bool bind();
    std::string text();
    bool waitForLine(const std::string& part,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    LogCapture();
    zqtest::TempDir m_tmp;
    bool m_bound = false;
};

// A raw socket connected to `path`; -1 on failure.
int rawConnect(const std::string& path);
// Whole reads and writes on a raw socket.
bool rawWrite(int fd, const void* data, size_t size);
bool rawRead(int fd, void* data, size_t size);
// True when the peer closes within the time-out (nothing else arrives first).
bool rawWaitClosed(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Reads one frame from a raw socket (false on a time-out or the end of the stream).
bool rawReadFrame(int fd, uint32_t* type, std::string* payload);
// Sends one frame from a raw socket.
bool rawWriteFrame(int fd, uint32_t type, const std::string& payload);
// A frame header as the wire carries it.
std::string header(uint32_t marker0, uint32_t marker1, uint32_t type, uint32_t length);

// The user the tests act as when they need a peer other than root: nobody.
inline constexpr uint32_t kNobody = 65534;

// A child process (forked) running `body` as nobody; the body's result is its exit status.
// Needs root. Both sides wait on each other through two pipes: the child calls toParent()
// and fromParent(), the test toChild() and fromChild(); every wait has a time-out.
class NobodyPeer {
public:
    explicit NobodyPeer(const std::function<int(NobodyPeer&)>& body);
    ~NobodyPeer();
    NobodyPeer(const NobodyPeer&) = delete;
    NobodyPeer& operator=(const NobodyPeer&) = delete;

    bool toParent();
    bool fromParent(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    bool toChild();
    bool fromChild(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // The child's exit status; -1 when it had to be killed or could not start.
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));

private:
    pid_t m_pid = -1;
    int m_up[2] = {-1, -1};    // child to parent
    int m_down[2] = {-1, -1};  // parent to child
};

// Threads of this process now.
size_t threadCount();

// An echo server of `name` in a child process (the test binary run again), or with `hub` a
// broadcast hub "BROADCAST_" + name started through the package; killed by stop() or on
// destruction.
class ChildServer {
public:
    explicit ChildServer(const std::string& name, bool hub = false);
    ~ChildServer();
    bool start();  // true once the child listens
    void stop();   // SIGKILL and reap
    pid_t pid() const { return m_pid; }

private:
    std::string m_name;
    bool m_hub;
    pid_t m_pid = -1;
};

// Runs the child mode when this process was started as a ChildServer (called first thing).
void runChildModeIfAsked();

}  // namespace rpctest
