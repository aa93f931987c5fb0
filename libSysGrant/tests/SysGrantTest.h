// The permission relay's objects in one test process: the framework started once, its
// sockets in a temporary tree, the package's table created through the test user,
// a clock that records the reconnect pauses, and a stand-in of the permission server that
// keeps every record it receives.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "AldrixGuid.h"
#include "packages/rpc/ISafeRpc.h"
#include "packages/time/ITime.h"

namespace sysgranttest {

// Binds the framework's sockets and the package once per process. (The package logs through
// a libAldrix it finds loaded; this process has the framework's objects instead, so its lines
// are checked where a staged process runs it.)
void setUpProcess();

Aldrix::AldrixGuid guid(uint32_t n);

// A clock whose pauses are counted and take a few milliseconds, so a reconnect loop neither
// waits 5 s nor spins.
class CountingClock : public Aldrix::time::ITime {
public:
    Aldrix::ErrorCode sleepForMilliseconds(Aldrix::IAldrixUser*, uint32_t ms) override;
    uint32_t addRef() override { return 1; }
    uint32_t release() override { return 1; }
    Aldrix::ErrorCode queryInterface(const char*, void**) override { return 0xE0010002; }

    size_t pauses();
    uint32_t lastPause();

private:
    std::mutex m_lock;
    size_t m_pauses = 0;
    uint32_t m_last = 0;
};

// What a client reaches as "com.pipe.ISysGrantServer": every record and every session.
class CaptureServer : public Aldrix::rpc::ISafeRpcServerCallback {
public:
    // Opens the server in this process; the RPC manager's answer.
    Aldrix::ErrorCode start();

    void OnAccept(Aldrix::rpc::ISafeRpcSessionHandler* session) override;
    void OnReceiveData(Aldrix::rpc::ISafeRpcSessionHandler* session, unsigned type,
                       const void* data, unsigned long length) override;
    void OnCloseSession(Aldrix::rpc::ISafeRpcSessionHandler* session,
                        Aldrix::ErrorCode error) override;

    // Waits (10 s at most) until `count` records came; all of them.
    bool waitRecords(size_t count);
    std::vector<std::string> records();
    // Waits until no session is open and at least `closed` sessions ended.
    bool waitSessionsClosed(size_t closed);
    size_t openSessions();
    // Ends every open session from this side, as a server that goes away.
    void dropSessions();

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_records;
    std::set<Aldrix::rpc::ISafeRpcSessionHandler*> m_open;
    size_t m_closed = 0;
};

// A client connection of the test that sends whatever bytes it is given.
class RawPeer final : public Aldrix::rpc::ISafeRpcClientCallback {
public:
    ~RawPeer();
    bool connect(const char* name);
    bool send(const std::string& bytes);
    // Ends the connection and waits until the close callback ran.
    void close();

    void OnConnect(Aldrix::rpc::ISafeRpcSessionHandler* session) override;
    void OnReceiveData(unsigned, const void*, unsigned long) override {}
    void OnClose(Aldrix::ErrorCode) override;

private:
    std::mutex m_lock;
    std::condition_variable m_closed;
    Aldrix::rpc::ISafeRpcSessionHandler* m_session = nullptr;
    bool m_ended = false;
};

// A wire record built by hand: the client's layout with any field overridden.
std::string wireRecord(int32_t type, const Aldrix::AldrixGuid& g, int32_t action,
                       const std::string& name);

}  // namespace sysgranttest
