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
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
    std::vector<Received> m_received;
    std::vector<ISafeRpcSessionHandler*> m_accepted;
    size_t m_closes = 0;
};

// Records what a client connection reports; keeps a reference on its session until closed.
class ClientRecorder : public ISafeRpcClientCallback {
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
// A frame header as the wire carries it.
std::string header(uint32_t marker0, uint32_t marker1, uint32_t type, uint32_t length);

// An echo server of `name` in a child process (the test binary run again); killed by
// stop() or on destruction.
class ChildServer {
public:
    explicit ChildServer(const std::string& name);
    ~ChildServer();
    bool start();  // true once the child listens
    void stop();   // SIGKILL and reap
    pid_t pid() const { return m_pid; }

private:
    std::string m_name;
    pid_t m_pid = -1;
};

// Runs the child mode when this process was started as a ChildServer (called first thing).
void runChildModeIfAsked();

}  // namespace rpctest
