// Pooled connections to the management server: each keeps one libcurl handle (and its open
// connection) per URL; idle ones are reused for their URL and taken over by another URL
// after a minute of idleness. At most 20 exist.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "CCurlEngine.h"
#include "IAldrix.h"
#include "NetData.h"

namespace gateway {

class CurlConnect {
public:
    CurlConnect();
    CurlConnect(const CurlConnect&) = delete;
    CurlConnect& operator=(const CurlConnect&) = delete;

    bool init(Aldrix::IAldrixUser* user);
    // true exactly when the request succeeded (logged otherwise).
    bool sendData(const NetDataItem& request, NetDataOut& result);
    int64_t getConnectId() const { return lConnectId; }
    std::string getLastConnectUrl();

private:
    bool m_initialized = false;
    int64_t lConnectId;
    std::shared_ptr<CCurlEngine> m_engine;

    static std::atomic<int64_t> s_lConnectId;
};

struct ConnectItem {
    explicit ConnectItem(const std::string& url);
    // Seconds since the epoch when it became idle; 0 while busy or new.
    std::atomic<int64_t> tLastUsed{0};
    std::shared_ptr<CurlConnect> connect;
};

class ConnectPool {
public:
    // Seconds since the epoch; tests pass their own clock.
    using Clock = std::function<int64_t()>;

    // The process-wide pool (real clock, the gateway's user).
    static ConnectPool* instance();

    // `user` null: the user kept by GlobalHelper.
    explicit ConnectPool(Clock clock = Clock(), Aldrix::IAldrixUser* user = nullptr);
    ConnectPool(const ConnectPool&) = delete;
    ConnectPool& operator=(const ConnectPool&) = delete;

    // The pooled send: 0 on success; 0xE0010003 when no connection could be had (the result
    // untouched); 0xE0010000 when the send failed.
    Aldrix::ErrorCode sendRequest(const NetDataItem& request, NetDataOut& result);
    // Ends every idle connection; busy ones are left alone.
    void terminateAllConnect();

    size_t busyCount();
    size_t idleCount();

private:
    std::shared_ptr<ConnectItem> _tryGetIdleConnect(const std::string& url);
    bool _moveConnectToBusy(const std::shared_ptr<ConnectItem>& entry);
    bool _moveConnectToIdle(const std::shared_ptr<ConnectItem>& entry);
    int64_t now() const;
    Aldrix::IAldrixUser* user() const;

    int32_t m_idleTimeout = 60;
    std::atomic<int32_t> m_maxConnectCnt{20};
    std::mutex m_busyLock;
    std::list<std::shared_ptr<ConnectItem>> m_busy;
    std::mutex m_idleLock;
    std::list<std::shared_ptr<ConnectItem>> m_idle;
    // Serialises counting and creating, so the pool never passes its maximum.
    std::mutex m_createLock;
    Clock m_clock;
    Aldrix::IAldrixUser* m_user;
};

}  // namespace gateway
