/*
 * Helpers that let a test play either end of the permission relay. CaptureServer takes the
 * server's name and stores what arrives, RawPeer sends arbitrary bytes as a client, and
 * CountingClock shortens the reconnect pause. RPC callbacks change the state under each object's
 * m_lock and signal a condition variable, on which the test's waiting calls sleep for at most 10
 * seconds.
 */
#include "SysGrantTest.h"

#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "CSysGrantImpl.h"
#include "FrameworkUser.h"
#include "ISysGrant.h"
#include "SysGrantRecord.h"
#include "TestSupport.h"
#include "system/blockedipc.h"

namespace sysgranttest {

namespace {

Aldrix::rpc::ISafeRpcManager* rpc() {
    static auto* s_rpc = zqtest::createThrough<Aldrix::rpc::ISafeRpcManager>("rpc.ISafeRpcManager");
    return s_rpc;
}

}  // namespace

void setUpProcess() {
    // The static initialiser runs the setup once, however often tests call this. The directory
    // object is static too, so the socket paths outlive the call, and they are set before init.
    static const bool s_done = [] {
        static zqtest::TempDir s_dir;
        const std::string exe = s_dir.file("exe/");
        const std::string fallback = s_dir.file("fb/");
        std::filesystem::create_directories(exe);
        std::filesystem::create_directories(fallback);
        ::chmod(fallback.c_str(), 0700);
        sys::systemobj::setSocketDirectories(exe, fallback);
        return SysGrant::CSysGrantImpl::instance()->init(zqtest::frameworkUser()) == 0;
    }();
    (void)s_done;
}

Aldrix::AldrixGuid guid(uint32_t n) {
    Aldrix::AldrixGuid g;
    // Only data1 depends on n, so different n give different GUIDs: guid(1) starts with
    // 0xA1B2C3D5.
    g.data1 = 0xA1B2C3D4u + n;
    g.data2 = 0x1122;
    g.data3 = 0x3344;
    for (int i = 0; i < 8; ++i) {
        g.data4[i] = static_cast<uint8_t>(0x50 + i);
    }
    return g;
}

Aldrix::ErrorCode CountingClock::sleepForMilliseconds(Aldrix::IAldrixUser*, uint32_t ms) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_pauses;
        m_last = ms;
    }
    // Sleeps after the lock is released, so pauses() and lastPause() do not wait for it. The
    // requested time is recorded, not slept.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 0;
}

size_t CountingClock::pauses() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_pauses;
}

uint32_t CountingClock::lastPause() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_last;
}

Aldrix::ErrorCode CaptureServer::start() {
    return rpc()->CreateRpcServer(SysGrant::kSysGrantServerName, this);
}

void CaptureServer::OnAccept(Aldrix::rpc::ISafeRpcSessionHandler* session) {
    std::lock_guard<std::mutex> hold(m_lock);
    // The reference keeps the pointer usable for dropSessions until OnCloseSession removes it from
    // the set and releases it.
    session->addRef();
    m_open.insert(session);
    m_changed.notify_all();
}

void CaptureServer::OnReceiveData(Aldrix::rpc::ISafeRpcSessionHandler*, unsigned, const void* data,
                                  unsigned long length) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_records.emplace_back(static_cast<const char*>(data), length);
    m_changed.notify_all();
}

void CaptureServer::OnCloseSession(Aldrix::rpc::ISafeRpcSessionHandler* session,
                                   Aldrix::ErrorCode) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_open.erase(session) != 0) {
        session->release();
    }
    ++m_closed;
    m_changed.notify_all();
}

bool CaptureServer::waitRecords(size_t count) {
    std::unique_lock<std::mutex> hold(m_lock);
    // The count covers all records since the object was made, as none are removed: after two
    // records, the next one is awaited with 3. Records that came before the call count at once.
    return m_changed.wait_for(hold, std::chrono::seconds(10),
                              [&] { return m_records.size() >= count; });
}

std::vector<std::string> CaptureServer::records() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_records;
}

bool CaptureServer::waitSessionsClosed(size_t closed) {
    std::unique_lock<std::mutex> hold(m_lock);
    return m_changed.wait_for(hold, std::chrono::seconds(10),
                              [&] { return m_open.empty() && m_closed >= closed; });
}

size_t CaptureServer::openSessions() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_open.size();
}

void CaptureServer::dropSessions() {
    std::lock_guard<std::mutex> hold(m_lock);
    for (auto* session : m_open) {
        // Sessions stay in m_open here; OnCloseSession takes them out. It needs the same lock, so
        // it must not run inside AsyncClose on this thread.
        session->AsyncClose();
    }
}

RawPeer::~RawPeer() {
    close();
}

bool RawPeer::connect(const char* name) {
    return rpc()->ConnectToRpcServer(name, this, 5) == 0;
}

void RawPeer::OnConnect(Aldrix::rpc::ISafeRpcSessionHandler* session) {
    std::lock_guard<std::mutex> hold(m_lock);
    session->addRef();
    m_session = session;
}

void RawPeer::OnClose(Aldrix::ErrorCode) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_session != nullptr) {
        m_session->release();
        m_session = nullptr;
    }
    // Set even when no session was kept, and not reset afterwards, so each connection needs a
    // RawPeer of its own.
    m_ended = true;
    m_closed.notify_all();
}

bool RawPeer::send(const std::string& bytes) {
    std::lock_guard<std::mutex> hold(m_lock);
    // The bytes go out unchanged, so malformed records can be sent. False also when there is no
    // session.
    return m_session != nullptr && m_session->AsyncWrite(0, bytes.data(), bytes.size());
}

void RawPeer::close() {
    std::unique_lock<std::mutex> hold(m_lock);
    if (m_session == nullptr) {
        return;
    }
    m_session->AsyncClose();
    // Waiting releases the lock, which OnClose needs to set m_ended.
    m_closed.wait_for(hold, std::chrono::seconds(10), [&] { return m_ended; });
}

std::string wireRecord(int32_t type, const Aldrix::AldrixGuid& g, int32_t action,
                       const std::string& name) {
    // Passing c_str() cuts the name at its first NUL, so a longer tail has to be added to the
    // returned bytes by hand.
    const std::vector<uint8_t> record = SysGrant::makeRecord(type, g, action, name.c_str());
    return std::string(record.begin(), record.end());
}

}  // namespace sysgranttest
